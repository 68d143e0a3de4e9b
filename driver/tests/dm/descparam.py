# Run by /usr/bin/python3 (Debian's, with python3-pyodbc) against the SQLite
# test server with parameter description on: pyodbc describes a parameter
# whose value is None (it cannot tell its type from the value) and, with
# fast_executemany, every parameter of the statement. Prints what reads
# back, one line a row.
import sys

import pyodbc


def show(cursor, sql):
    for row in cursor.execute(sql):
        print("|".join("<null>" if v is None else str(v) for v in row))


def main():
    connection = pyodbc.connect(sys.argv[1], autocommit=True)
    cursor = connection.cursor()
    cursor.execute("CREATE TABLE d (i INTEGER, s VARCHAR(32))")
    # None for the text: its type comes from SQLDescribeParam.
    cursor.execute("INSERT INTO d VALUES (?, ?)", 1, None)
    cursor.execute("INSERT INTO d VALUES (?, ?)", 2, "two")
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO d VALUES (?, ?)", [(3, "three"), (4, None)])
    cursor.fast_executemany = False
    show(cursor, "SELECT i, s FROM d ORDER BY i")
    show(cursor, "SELECT COUNT(*) FROM d WHERE s IS NULL")
    connection.close()


main()
