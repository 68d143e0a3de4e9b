# Run by /usr/bin/python3 (Debian's, with python3-pyodbc) against the SQLite
# test server with the default application code page (ISO-8859-1): pyodbc
# passes statement text and catalog names as wide text. Prints what reads
# back, one line a value list; the scenario is the second argument.
import sys

import pyodbc

EMOJI = "\U0001F600"


def line(values):
    print("|".join("<null>" if v is None else str(v) for v in values))


def statements(cursor):
    # SQLExecDirectW without parameters.
    line(cursor.execute("SELECT '%s', hex('%s')" % (EMOJI, EMOJI)).fetchone())
    # SQLPrepareW: the markers stand after characters of several bytes, and
    # a "?" inside a literal is none.
    line(cursor.execute("SELECT '%s?\u00e9' || ?, hex(?)" % EMOJI, "\u0436", EMOJI).fetchone())


def catalog(cursor):
    # SQLColumnsW. (pyodbc's tables() passes its names as narrow UTF-8, which
    # the default application code page reads otherwise.)
    table, column = "t" + EMOJI, "c\u00e9" + EMOJI
    cursor.execute('CREATE TABLE "%s" ("%s" INTEGER)' % (table, column))
    for row in cursor.columns(table=table):
        line((row.table_name, row.column_name))


connection = pyodbc.connect(sys.argv[1], autocommit=True)
{"statements": statements, "catalog": catalog}[sys.argv[2]](connection.cursor())
connection.close()
