-- Seed of the differential tests (driver/tests/dm/diff_runner.py): the test
-- server makes its file from this script and the SQLite ODBC driver gets a
-- file made from the same script, so both drivers read the same data.
-- Values stay within what SQLite stores exactly: DECIMAL is kept as a
-- double, so no decimal has more than 15 significant digits.
CREATE TABLE alltypes (
  id INTEGER PRIMARY KEY,
  i INT,
  si SMALLINT,
  ti TINYINT,
  bi BIGINT,
  r REAL,
  d DOUBLE,
  dec DECIMAL(18,4),
  c CHAR(8),
  vc VARCHAR(32),
  dt DATE,
  tm TIME,
  ts TIMESTAMP
);
INSERT INTO alltypes VALUES (1, 42, 7, 3, 9000000000, 2.5, 10.25, 1234.5, 'abc', 'hello',
                             '2024-01-02', '03:04:05', '2024-01-02 03:04:05');
INSERT INTO alltypes VALUES (2, -2147483648, -32768, 0, -9223372036854775808, -0.5, -1e10,
                             -0.0001, 'x', '', '1999-12-31', '23:59:59', '1999-12-31 23:59:59');
INSERT INTO alltypes VALUES (3, 2147483647, 32767, 127, 9223372036854775807, 0, 0,
                             0, 'full', 'quote''s', '2000-02-29', '00:00:00', '2000-02-29 00:00:00');
INSERT INTO alltypes VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL, NULL, NULL);

CREATE TABLE decimals (id INTEGER PRIMARY KEY, v DECIMAL(18,4));
INSERT INTO decimals VALUES (1, 12345678901.2345);
INSERT INTO decimals VALUES (2, -0.0001);
INSERT INTO decimals VALUES (3, 99999999999.9999);
INSERT INTO decimals VALUES (4, 1234.5);
INSERT INTO decimals VALUES (5, NULL);

CREATE TABLE doubles (id INTEGER PRIMARY KEY, v DOUBLE);
INSERT INTO doubles VALUES (1, 1.0 / 3);
INSERT INTO doubles VALUES (2, 10003.25);
INSERT INTO doubles VALUES (3, 1.7976931348623157e308);
INSERT INTO doubles VALUES (4, -1.7976931348623157e308);
INSERT INTO doubles VALUES (5, 2.2250738585072014e-308);
INSERT INTO doubles VALUES (6, 4.9406564584124654e-324);
INSERT INTO doubles VALUES (7, 0.1);
INSERT INTO doubles VALUES (8, 123456789012345680);
INSERT INTO doubles VALUES (9, NULL);

CREATE TABLE stamps (id INTEGER PRIMARY KEY, ts TIMESTAMP);
INSERT INTO stamps VALUES (1, '2024-05-06 07:08:09');
INSERT INTO stamps VALUES (2, '2024-05-06 07:08:09.123');
INSERT INTO stamps VALUES (3, '2024-05-06 07:08:09.123456');
INSERT INTO stamps VALUES (4, '2024-05-06 07:08:09.123456789');
INSERT INTO stamps VALUES (5, '1970-01-01 00:00:00.000001');
INSERT INTO stamps VALUES (6, NULL);

-- Non-ASCII text as UTF-8; rows 1 to 3 are also ISO-8859-1 characters.
CREATE TABLE texts (id INTEGER PRIMARY KEY, t VARCHAR(32));
INSERT INTO texts VALUES (1, 'Grüße');
INSERT INTO texts VALUES (2, 'Ångström café');
INSERT INTO texts VALUES (3, 'ÿ×÷');
INSERT INTO texts VALUES (4, '€ 日本 😀');
