-- The table of the fetch benchmark (profiles/bench.ini): 1 000 000 rows of
-- four typed columns, made in one statement by a recursive query.
CREATE TABLE fetchbench (
  id INTEGER PRIMARY KEY,
  amount DOUBLE,
  label VARCHAR(32),
  created TIMESTAMP
);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO fetchbench
  SELECT i, i * 0.25, 'row ' || i, datetime(1704067200 + i, 'unixepoch') FROM n;
