# Security-mechanism layer: what its units and tests need beyond the layer.
