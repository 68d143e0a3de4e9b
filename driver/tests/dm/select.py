# Run by /usr/bin/python3 (Debian's, with python3-pyodbc): the rows of the
# people table and one name by a parameter, text fetched as SQL_C_WCHAR.
import sys

import pyodbc

connection = pyodbc.connect(sys.argv[1])
connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
connection.setdecoding(pyodbc.SQL_WCHAR, encoding="utf-16le")
connection.setencoding(encoding="utf-16le")
cursor = connection.cursor()
for row in cursor.execute("SELECT id, name FROM people"):
    print("row %d|%s" % (row[0], row[1]))
print("accented %s" % cursor.execute("SELECT name FROM accented").fetchone()[0])
print("param %s" % cursor.execute("SELECT name FROM people WHERE id = ?", 2).fetchone()[0])
cursor.close()
connection.close()
