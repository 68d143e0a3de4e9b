-- Sample data of the SQLite back end (profiles/sqlite.ini): four typed
-- columns with NULLs, a table with a constraint and one with long values.
CREATE TABLE sample (
  id INTEGER PRIMARY KEY,
  amount DOUBLE,
  label VARCHAR(32),
  created TIMESTAMP
);
INSERT INTO sample VALUES (1, 10.5, 'alpha', '2024-01-02 03:04:05');
INSERT INTO sample VALUES (2, NULL, 'beta', '2024-02-03 04:05:06.5');
INSERT INTO sample VALUES (3, -7.25, NULL, '2024-03-04 05:06:07');
INSERT INTO sample VALUES (4, 0, 'delta', NULL);

CREATE TABLE person (
  id INT NOT NULL PRIMARY KEY,
  name VARCHAR(32) NOT NULL UNIQUE,
  born DATE,
  score SMALLINT,
  rank TINYINT,
  balance DECIMAL(10,2),
  total BIGINT
);
INSERT INTO person VALUES (1, 'ann', '1990-05-06', 12, 3, 1234.5, 9000000000);
INSERT INTO person VALUES (2, 'bob', NULL, NULL, NULL, NULL, NULL);

CREATE TABLE document (
  id INTEGER PRIMARY KEY,
  body CLOB,
  image BLOB
);
