# Run by /usr/bin/python3 (Debian's, with python3-pyodbc) against the SQLite
# profile: escapes with and without parameters, a refused escape, and
# "Grüße" in and out of a table by an application whose narrow text is
# ISO-8859-1 (the default application code page). Prints one line a check.
import sys

import pyodbc

connection = pyodbc.connect(sys.argv[1], autocommit=True)
cursor = connection.cursor()
checks = [
    ("SELECT {fn UCASE(label)}, {fn CONCAT(label, '!')} FROM sample WHERE id = 1", ()),
    ("SELECT {fn UCASE(?)}, {fn LOCATE(?, ?)}", ("ab", "ta", "beta")),
    ("SELECT id FROM sample WHERE created = {ts '2024-01-02 03:04:05'}", ()),
    ("SELECT s.id, p.name FROM {oj sample s LEFT OUTER JOIN person p ON s.id = p.id} "
     "WHERE s.id < 3 ORDER BY s.id", ()),
    ("{call upper(?)}", ("yz",)),
]
for sql, params in checks:
    print("rows %s" % [tuple(r) for r in cursor.execute(sql, *params).fetchall()])
try:
    cursor.execute("SELECT {fn SOUNDEX(label)} FROM sample")
    print("refused no")
except pyodbc.Error as e:
    print("refused %s %s" % (e.args[0], "SOUNDEX" in e.args[1]))

connection.setencoding(encoding="latin-1")
connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
cursor.execute("CREATE TABLE IF NOT EXISTS pygreet (id INTEGER, t VARCHAR(20))")
cursor.execute("INSERT INTO pygreet VALUES (1, 'Gr\u00fc\u00dfe')")
# pyodbc sizes a narrow parameter by its encoded bytes; the column's own
# size leaves room for the text in the server's code page.
cursor.setinputsizes([(pyodbc.SQL_VARCHAR, 20, 0)])
cursor.execute("INSERT INTO pygreet VALUES (2, ?)", "Gr\u00fc\u00dfe")
for row in cursor.execute("SELECT t, hex(t) FROM pygreet ORDER BY id"):
    print("greet %s %s" % (ascii(row[0]), row[1]))
cursor.close()
connection.close()
