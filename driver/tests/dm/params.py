# Run by /usr/bin/python3 (Debian's, with python3-pyodbc) against the SQLite
# test server: one scenario of parameter arrays or long parameters, named by
# the second argument; prints what reads back, one line a row.
import datetime
import decimal
import sys

import pyodbc


def text_of(value):
    if value is None:
        return "<null>"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def show(cursor, sql):
    for row in cursor.execute(sql):
        print("|".join(text_of(v) for v in row))


def three_columns(cursor, count):
    cursor.execute("CREATE TABLE t (i INTEGER, s VARCHAR(32), d DOUBLE)")
    rows = [(k, "text %d %s" % (k, "x" * (k % 20)), k + 0.25) for k in range(1, count + 1)]
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
    show(cursor, "SELECT i, s, d FROM t ORDER BY i")


def four_columns(cursor, count):
    cursor.execute("CREATE TABLE f (i INTEGER, d DOUBLE, s VARCHAR(32), ts TIMESTAMP)")
    start = datetime.datetime(2024, 1, 2, 3, 4, 5)
    rows = [(k, k / 4.0, "label %d" % k, start + datetime.timedelta(seconds=k))
            for k in range(1, count + 1)]
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO f VALUES (?, ?, ?, ?)", rows)
    show(cursor, "SELECT COUNT(*), SUM(i), MIN(s), MAX(s) FROM f")
    show(cursor, "SELECT i, d, s, ts || '' FROM f WHERE i IN (1, 499, 1000) ORDER BY i")


def long_values(cursor):
    text = "".join(chr(ord("a") + k % 26) for k in range(40000))
    data = bytes(k % 251 for k in range(100000))
    cursor.execute("CREATE TABLE l (t TEXT, b BLOB)")
    cursor.execute("INSERT INTO l VALUES (?, ?)", text, data)
    # Read back in small pieces (the values themselves exceed a reply of
    # the test server) and compared whole on the server.
    show(cursor, "SELECT length(t), substr(t, 1, 5), substr(t, -5), length(b), "
                 "hex(substr(b, 1, 4)), hex(substr(b, -4)) FROM l")
    print(cursor.execute("SELECT COUNT(*) FROM l WHERE t = ? AND b = ?", text, data).fetchone()[0])


def put_data(connection, cursor):
    # Values longer than maxwrite go as data at execution, in pieces of at
    # most maxwrite bytes through SQLPutData.
    connection.maxwrite = 1000
    text = "".join(chr(ord("a") + k % 26) for k in range(40000)) + "\u00e9\u20ac"
    data = bytes(k % 251 for k in range(100000))
    cursor.execute("CREATE TABLE p (t TEXT, b BLOB)")
    cursor.execute("INSERT INTO p VALUES (?, ?)", text, data)
    show(cursor, "SELECT length(t), substr(t, 1, 5), substr(t, -5), length(b), "
                 "hex(substr(b, 1, 4)), hex(substr(b, -4)) FROM p")
    print(cursor.execute("SELECT COUNT(*) FROM p WHERE t = ? AND b = ?", text, data).fetchone()[0])


# Rows whose parameters pyodbc binds with other types and sizes than the
# rows before: a NULL where a double was and a double after a NULL, longer
# text after shorter, decimals of other precisions and scales.
REBOUND_ROWS = [
    (1, None, None, decimal.Decimal("12345678901.2345")),
    (2, 2.5, "short", decimal.Decimal("-0.0001")),
    (3, None, "a much longer text than before", None),
    (4, -0.125, None, decimal.Decimal("1234.5")),
    (5, 1e300, "x", decimal.Decimal("99999999999.9999")),
]


def rebound(cursor):
    cursor.execute("CREATE TABLE r (i INTEGER, d DOUBLE, s VARCHAR(32), n DECIMAL(18,4))")
    cursor.fast_executemany = False
    cursor.executemany("INSERT INTO r VALUES (?, ?, ?, ?)", REBOUND_ROWS)
    show(cursor, "SELECT i, d, s, n FROM r ORDER BY i")


connection = pyodbc.connect(sys.argv[1])
cursor = connection.cursor()
scenario = sys.argv[2]
if scenario == "three":
    three_columns(cursor, 3)
elif scenario == "hundred":
    three_columns(cursor, 100)
elif scenario == "thousand":
    four_columns(cursor, 1000)
elif scenario == "long":
    long_values(cursor)
elif scenario == "rebound":
    rebound(cursor)
elif scenario == "putdata":
    put_data(connection, cursor)
cursor.close()
connection.close()
