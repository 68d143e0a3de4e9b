# The catalog functions through pyodbc (their wide forms under unixODBC) on
# the stock SQLite profile: tables, columns, statistics, primary and foreign
# keys, type information, and the type information pyodbc asks for itself
# to bind a timestamp parameter. Prints "ok <name>" or "FAIL <name>".
import datetime
import sys

import pyodbc


def check(name, good, detail=""):
    print(("ok " if good else "FAIL ") + name + ("" if good else ": " + str(detail)))


def main():
    connection = pyodbc.connect(sys.argv[1], autocommit=True)
    cursor = connection.cursor()
    cursor.execute("CREATE TABLE owner (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL UNIQUE)")
    cursor.execute("CREATE TABLE pet (id INTEGER PRIMARY KEY, owner_id INTEGER REFERENCES owner"
                   " ON DELETE CASCADE, born TIMESTAMP)")
    tables = [(r.table_name, r.table_type) for r in cursor.tables(tableType="TABLE")]
    check("tables", ("sample", "TABLE") in tables and ("pet", "TABLE") in tables, tables)
    check("tables pattern", [r.table_name for r in cursor.tables(table="pe%")] == ["person", "pet"],
          [r.table_name for r in cursor.tables(table="pe%")])
    columns = [(r.column_name, r.data_type, r.type_name, r.column_size, r.nullable,
                r.ordinal_position) for r in cursor.columns(table="pet")]
    check("columns", columns == [("id", 4, "INTEGER", 10, 0, 1), ("owner_id", 4, "INTEGER", 10, 1, 2),
                                 ("born", 93, "TIMESTAMP", 26, 1, 3)], columns)
    stats = [(r.non_unique, r.index_name, r.type, r.column_name)
             for r in cursor.statistics("owner", unique=True)]
    check("statistics", stats == [(None, None, 0, None), (False, "sqlite_autoindex_owner_1", 3, "name")]
          or stats == [(None, None, 0, None), (0, "sqlite_autoindex_owner_1", 3, "name")], stats)
    keys = [(r.column_name, r.key_seq) for r in cursor.primaryKeys("owner")]
    check("primary keys", keys == [("id", 1)], keys)
    foreign = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.delete_rule,
                r.update_rule) for r in cursor.foreignKeys(foreignTable="pet")]
    check("foreign keys", foreign == [("owner", "id", "pet", "owner_id", 0, 3)], foreign)
    types = [(r.type_name, r.data_type, r.column_size) for r in cursor.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)]
    check("type information", types == [("TIMESTAMP", 93, 26)], types)
    every = cursor.getTypeInfo().fetchall()
    check("every type", len(every) >= 10 and all(r.type_name for r in every), len(every))
    # pyodbc sizes a datetime parameter by the timestamp type's size: the
    # fraction survives.
    stamp = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)
    cursor.execute("INSERT INTO pet VALUES (1, NULL, ?)", stamp)
    back = cursor.execute("SELECT born FROM pet WHERE id = 1").fetchone()[0]
    check("timestamp parameter", back == stamp, back)
    connection.close()


main()
