"""Values an application hands pyodbc come back as they went, through the
driver and the test server's SQLite back end: doubles to the last bit,
DECIMAL(18,4) described with its precision, 1 MB of text and of bytes both
ways, a text of two SELECTs giving two result sets. Prints one line per
check, "ok <name>" or "FAIL <name>: <detail>".

usage: appvalues.py <connection string>
"""
import sys

import pyodbc

MEGABYTE = 1 << 20
DOUBLES = [1 / 3, 10003.25, 0.1, 2.0 ** -1074, 1.7976931348623157e308, -123456789.98765433]


def check(name, good, detail=""):
    print(("ok " if good else "FAIL ") + name + ("" if good else ": " + detail))


def main():
    connection = pyodbc.connect(sys.argv[1], autocommit=True)
    cur = connection.cursor()

    cur.execute("CREATE TABLE doubles (id INTEGER, x DOUBLE)")
    for i, x in enumerate(DOUBLES):
        cur.execute("INSERT INTO doubles VALUES (?, ?)", i, x)
    back = [row[0] for row in cur.execute("SELECT x FROM doubles ORDER BY id")]
    for sent, got in zip(DOUBLES, back):
        check("double %r" % sent, got == sent, "came back as %r" % got)
    check("double count", len(back) == len(DOUBLES), repr(back))

    cur.execute("CREATE TABLE money (amount DECIMAL(18,4))")
    cur.execute("INSERT INTO money VALUES (?)", "-98765.4321")
    cur.execute("SELECT amount FROM money")
    description = cur.description[0]
    check("decimal precision", description[4] == 18 and description[5] == 4, repr(description))
    amount = cur.fetchone()[0]
    check("decimal value", str(amount) == "-98765.4321", repr(amount))

    text = "".join(chr(ord("a") + i % 26) for i in range(MEGABYTE))
    data = bytes(i % 251 for i in range(MEGABYTE))
    cur.execute("CREATE TABLE big (t TEXT, b BLOB)")
    # Bound as long types: the ordinary types' road for long values is
    # another matter.
    cur.setinputsizes([(pyodbc.SQL_WLONGVARCHAR, 0, 0), (pyodbc.SQL_LONGVARBINARY, 0, 0)])
    cur.execute("INSERT INTO big VALUES (?, ?)", text, data)
    cur.setinputsizes(None)
    row = cur.execute("SELECT t, b FROM big").fetchone()
    check("long text", row[0] == text, "%d characters came back" % len(row[0] or ""))
    check("long binary", bytes(row[1]) == data, "%d bytes came back" % len(row[1] or b""))

    cur.execute("SELECT 1 AS a; SELECT 'two' AS b")
    first = [list(row) for row in cur.fetchall()]
    more = cur.nextset()
    second = [list(row) for row in cur.fetchall()] if more else None
    after = cur.nextset()
    got = [first, more, second, after]
    check("several result sets", got == [[[1]], True, [["two"]], False], repr(got))
    connection.close()


main()
