# Differential tests: one table of application scenarios, each run through
# unixODBC against this driver (and the test server over a SQLite file) and
# against the SQLite ODBC driver over a file made from the same seed script;
# the runner compares what the application sees: values, types, row counts,
# statuses and SQLSTATE classes.
#
# Run by /usr/bin/python3 (Debian's, with python3-pyodbc), from
# diff_test.cpp, which starts the server and registers both drivers:
#
#   diff_runner.py list                      group, name and pending marker ("-")
#                                            of every scenario
#   diff_runner.py run [--include-pending] NAME...
#   diff_runner.py seed SCRIPT FILE          a SQLite file from a seed script
#
# Environment: TARNW_DIFF_TARNFIELD and TARNW_DIFF_REFERENCE (connection
# strings), TARNW_DIFF_CLIENT (the C client, diff_client.cpp).
#
# Each driver runs in a child process of its own ("side"), so that a crash
# is an outcome to compare, not the end of the run. A scenario's expected
# differences name the facet, the reason and, where the reference's
# fault can be accounted for, an adjustment applied to both sides before
# they are compared; "pending" names a fault of this driver being mended
# elsewhere: the runner skips the scenario and says why.
import decimal
import datetime
import hashlib
import json
import os
import sqlite3
import subprocess
import sys
import threading
import time

TARNFIELD = "tarnfield"
REFERENCE = "reference"
RESULT_PREFIX = "RESULT "
# Values longer than this are compared by length and digest.
SHORT_VALUE = 80
LONG_VALUE_BYTES = 1024 * 1024
ARRAY_ROWS = 100
CANCEL_DELAY_SECONDS = 0.5
# The query the cancel interrupts: counts without end.
ENDLESS_QUERY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                 "SELECT count(*) FROM c")
# A side that has not answered by then is stopped and reported.
SIDE_TIMEOUT_SECONDS = 60


# ---------------------------------------------------------------- values

def canon(value):
    """A JSON-able, exact form of a fetched value, its Python type named."""
    if value is None:
        return None
    if isinstance(value, bool):
        return "bool:%d" % value
    if isinstance(value, int):
        return "int:%d" % value
    if isinstance(value, float):
        return "float:%r" % value
    if isinstance(value, decimal.Decimal):
        return "dec:%s" % value
    if isinstance(value, datetime.datetime):
        return "timestamp:%s" % value.isoformat(sep=" ")
    if isinstance(value, datetime.date):
        return "date:%s" % value.isoformat()
    if isinstance(value, datetime.time):
        return "time:%s" % value.isoformat()
    if isinstance(value, str):
        if len(value) <= SHORT_VALUE:
            return "str:%s" % value
        return "str:len=%d sha1=%s" % (len(value), hashlib.sha1(value.encode("utf-8")).hexdigest())
    if isinstance(value, (bytes, bytearray)):
        if len(value) <= SHORT_VALUE:
            return "bin:%s" % bytes(value).hex()
        return "bin:len=%d sha1=%s" % (len(value), hashlib.sha1(bytes(value)).hexdigest())
    return "%s:%r" % (type(value).__name__, value)


def fetch(cursor):
    """values, types and sizes of the cursor's result set."""
    rows = cursor.fetchall()
    return {
        "values": [[canon(v) for v in row] for row in rows],
        "types": [d[1].__name__ for d in cursor.description],
        "sizes": [[d[4], d[5]] for d in cursor.description],
    }


def state_class(error):
    """The SQLSTATE class of a pyodbc error ("--" when there is none)."""
    state = error.args[0] if error.args and isinstance(error.args[0], str) else ""
    return state[:2] if len(state) == 5 else "--"


def attempt(function, whole_state=False):
    """The function's result, or the SQLSTATE class (or the whole SQLSTATE)
    of its failure."""
    import pyodbc
    try:
        return function()
    except pyodbc.Error as error:
        state = error.args[0] if error.args and isinstance(error.args[0], str) else ""
        return "error " + (state if whole_state else state_class(error))


# ---------------------------------------------------------------- a side

class Side:
    """What one driver's run of a scenario has: its connections and the C
    client."""

    def __init__(self, driver, setup):
        self.driver = driver
        self.base = os.environ["TARNW_DIFF_TARNFIELD" if driver == TARNFIELD else "TARNW_DIFF_REFERENCE"]
        # The scenario's set-up runs on the first connection the action
        # opens, so that it does not depend on one connection's work
        # reaching the next (the transactions scenario tests that).
        self.setup = list(setup)

    def take_setup(self):
        statements = []
        for sql in self.setup:
            statements += ["DROP TABLE IF EXISTS %s" % sql.split()[2], sql]
        self.setup = []
        return statements

    def connect(self, autocommit=True, latin1=False):
        import pyodbc
        text = self.base
        if self.driver == TARNFIELD:
            # The application code page: narrow text in and out.
            text += ";IANAAppCodePage=%d" % (4 if latin1 else 106)
        connection = pyodbc.connect(text, autocommit=autocommit)
        # The reference driver's narrow text is UTF-8 only: under a Latin-1
        # application it is still UTF-8 (see the text scenarios).
        narrow = "latin-1" if latin1 and self.driver == TARNFIELD else "utf-8"
        connection.setdecoding(pyodbc.SQL_CHAR, encoding=narrow)
        if latin1:
            connection.setencoding(encoding=narrow, ctype=pyodbc.SQL_CHAR)
        cursor = connection.cursor()
        for sql in self.take_setup():
            cursor.execute(sql)
        cursor.close()
        return connection

    def client(self, mode, table):
        """The C client's lines for this driver."""
        text = self.base + (";IANAAppCodePage=106" if self.driver == TARNFIELD else "")
        done = subprocess.run([os.environ["TARNW_DIFF_CLIENT"], text, mode, table] + self.take_setup(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=SIDE_TIMEOUT_SECONDS)
        lines = done.stdout.decode("utf-8", "replace").splitlines()
        if done.returncode != 0:
            lines.append("exit %d" % done.returncode)
        return lines


# ---------------------------------------------------------------- actions
# Each takes a Side and returns {facet: value}; setup SQL has run.

def select(sql, params=(), latin1=False):
    def action(side):
        with side.connect(latin1=latin1) as c:
            return fetch(c.cursor().execute(sql, *params))
    return action


def round_trip(table, columns, rows, read=None):
    """Inserts rows with parameters, each on a statement of its own (the
    rebinding scenario re-executes one statement), reads them back."""
    marks = ", ".join("?" * len(columns))
    insert = "INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(columns), marks)
    read = read or "SELECT %s FROM %s ORDER BY 1" % (", ".join(columns), table)

    def action(side):
        with side.connect() as c:
            counts = []
            for row in rows:
                counts.append(attempt(lambda: c.cursor().execute(insert, *row).rowcount))
            result = fetch(c.cursor().execute(read))
            result["rowcounts"] = counts
            return result
    return action


def expected_rows(rows):
    return [[canon(v) for v in row] for row in rows]


def text_both_ways(table, texts, latin1):
    """Text as a literal in the statement and as a parameter, read back as
    the application sees it and as the bytes SQLite holds."""
    def action(side):
        with side.connect(latin1=latin1) as c:
            cursor = c.cursor()
            counts = []
            for i, t in enumerate(texts):
                literal = "INSERT INTO %s VALUES (%d, '%s')" % (table, 2 * i + 1, t.replace("'", "''"))
                counts.append(attempt(lambda: cursor.execute(literal).rowcount))
                counts.append(attempt(lambda: c.cursor().execute(
                    "INSERT INTO %s VALUES (?, ?)" % table, 2 * i + 2, t).rowcount))
            result = fetch(cursor.execute("SELECT id, t, hex(t) FROM %s ORDER BY id" % table))
            result["rowcounts"] = counts
            return result
    return action


def long_value(table, value):
    """A 1 MB value as a parameter, read back whole; the length SQLite holds."""
    def action(side):
        with side.connect() as c:
            cursor = c.cursor()
            count = attempt(lambda: cursor.execute("INSERT INTO %s VALUES (1, ?)" % table, value).rowcount)
            result = fetch(cursor.execute("SELECT v, length(v), typeof(v) FROM %s" % table))
            result["rowcounts"] = [count]
            return result
    return action


def rebinding(table, rows):
    """One statement executed again and again while the parameters' types,
    sizes and NULLs change from row to row (pyodbc binds anew each time)."""
    def action(side):
        with side.connect() as c:
            cursor = c.cursor()
            insert = "INSERT INTO %s VALUES (?, ?, ?, ?)" % table
            counts = [attempt(lambda: cursor.execute(insert, *row).rowcount) for row in rows]
            result = fetch(cursor.execute("SELECT * FROM %s ORDER BY id" % table))
            result["rowcounts"] = counts
            return result
    return action


def array_rows(count):
    """Rows of (INTEGER, VARCHAR(32), DOUBLE, VARBINARY(16)) with NULLs and
    lengths that vary from row to row."""
    rows = []
    for i in range(count):
        name = None if i % 7 == 3 else "n%d" % i + "x" * (i % 30)
        amount = None if i % 5 == 2 else i * 0.5 - 10
        data = None if i % 6 == 4 else bytes(range(i % 17))
        rows.append((i + 1, name, amount, data))
    return rows


def executemany(table, rows, fast):
    def action(side):
        with side.connect() as c:
            cursor = c.cursor()
            cursor.fast_executemany = fast
            outcome = attempt(lambda: cursor.executemany(
                "INSERT INTO %s (id, name, amount, data) VALUES (?, ?, ?, ?)" % table, rows) or "ok")
            result = fetch(cursor.execute("SELECT id, name, amount, data FROM %s ORDER BY id" % table))
            result["statuses"] = [outcome]
            return result
    return action


def client(mode, table):
    def action(side):
        return {"values": side.client(mode, table)}
    return action


def transactions(table):
    """Explicit transactions on one connection as a second one sees them:
    uncommitted rows stay invisible, a commit shows them, a rollback and a
    disconnect without commit drop them."""
    def action(side):
        side.connect().close()  # the set-up, committed
        seen = []

        def count():
            with side.connect() as other:
                cursor = other.cursor()
                n = cursor.execute("SELECT count(*) FROM %s" % table).fetchone()[0]
                cursor.close()
                seen.append(n)
        work = side.connect(autocommit=False)
        cursor = work.cursor()
        cursor.execute("INSERT INTO %s VALUES (1)" % table)
        count()
        work.commit()
        count()
        cursor.execute("INSERT INTO %s VALUES (2)" % table)
        work.rollback()
        count()
        cursor.execute("INSERT INTO %s VALUES (3)" % table)
        cursor.close()
        work.close()
        count()
        return {"values": seen}
    return action


def statements(sqls, latin1=False):
    """Each statement's first row, or the SQLSTATE class of its failure."""
    def action(side):
        with side.connect(latin1=latin1) as c:
            results = []
            for sql in sqls:
                def one():
                    cursor = c.cursor()
                    cursor.execute(sql)
                    row = cursor.fetchone() if cursor.description else None
                    cursor.close()
                    return [canon(v) for v in row] if row else "no rows"
                results.append(attempt(one))
            return {"values": results}
    return action


def escape_now(side):
    """{fn NOW()} can only be compared by its type and that it is recent."""
    with side.connect() as c:
        cursor = c.cursor()
        result = attempt(lambda: cursor.execute("SELECT {fn NOW()}").fetchone()[0])
        if isinstance(result, str):
            # The test server describes expressions as text: read the
            # timestamp back from it.
            try:
                result = datetime.datetime.fromisoformat(result)
            except ValueError:
                pass
        if isinstance(result, datetime.datetime):
            result = "recent" if abs((datetime.datetime.now() - result).days) < 2 else canon(result)
        elif not isinstance(result, str):
            result = canon(result)
        return {"values": [result]}


def cancel(side):
    """SQLCancel from a second thread while the statement runs."""
    with side.connect() as c:
        cursor = c.cursor()
        timer = threading.Timer(CANCEL_DELAY_SECONDS, cursor.cancel)
        timer.start()
        outcome = attempt(lambda: cursor.execute(ENDLESS_QUERY).fetchone()[0], whole_state=True)
        timer.join()
        after = attempt(lambda: cursor.execute("SELECT 1").fetchone()[0])
        return {"statuses": [outcome if isinstance(outcome, str) else "finished", canon(after)]}


def row_counts(table):
    sqls = [
        "INSERT INTO %s VALUES (1, 'a'), (2, 'b'), (3, 'c')" % table,
        "UPDATE %s SET v = 'x' WHERE id >= 2" % table,
        "UPDATE %s SET v = 'y' WHERE id > 99" % table,
        "DELETE FROM %s WHERE id = 1" % table,
        "SELECT * FROM %s" % table,
        "DELETE FROM %s" % table,
    ]

    def action(side):
        with side.connect() as c:
            cursor = c.cursor()
            return {"rowcounts": [attempt(lambda: cursor.execute(sql).rowcount) for sql in sqls]}
    return action


def result_sets(sql):
    def action(side):
        with side.connect() as c:
            cursor = c.cursor()
            sets = []
            outcome = attempt(lambda: cursor.execute(sql) and "ok")
            while outcome == "ok":
                sets.append(fetch(cursor)["values"] if cursor.description else cursor.rowcount)
                outcome = attempt(lambda: "ok" if cursor.nextset() else "end")
            return {"values": sets, "statuses": [outcome]}
    return action


# ---------------------------------------------------------------- the table

class Diff:
    """An expected difference of the reference driver: the facet, why, and
    an adjustment of canonical values (both sides) that accounts for it, or
    None when the facet cannot be compared at all ("all": the reference
    side is not compared; the oracle still judges this driver)."""

    def __init__(self, facet, reason, adjust=None):
        self.facet, self.reason, self.adjust = facet, reason, adjust


class Scenario:
    def __init__(self, group, name, action, compare, setup=(), oracle=None, expected=(), pending=None):
        self.group, self.name, self.action, self.compare = group, name, action, compare
        self.setup, self.oracle, self.expected, self.pending = list(setup), oracle, list(expected), pending


def cells(function):
    """An adjustment applied to every canonical cell of a result."""
    def walk(value):
        if isinstance(value, list):
            return [walk(v) for v in value]
        return function(value)
    return walk


def decimal_as_number(cell):
    # The reference answers DECIMAL as text: compare the number.
    if isinstance(cell, str) and cell.split(":", 1)[0] in ("dec", "str"):
        try:
            return "number:%s" % decimal.Decimal(cell.split(":", 1)[1]).normalize()
        except decimal.InvalidOperation:
            return cell
    return cell


def unpadded(cell):
    if isinstance(cell, str) and cell.startswith("str:"):
        return cell.rstrip(" ")
    return cell


def both(*adjustments):
    def adjust(value):
        for a in adjustments:
            value = a(value)
        return value
    return adjust


def double_15_digits(cell):
    # Through 15 digits of text and back, as the reference does: the
    # largest doubles become infinite.
    if isinstance(cell, str) and cell.startswith("float:"):
        return "float:%r" % float("%.15g" % float(cell[len("float:"):]))
    return cell


def milliseconds(cell):
    # 2024-05-06 07:08:09.123456 -> 2024-05-06 07:08:09.123
    if isinstance(cell, str) and cell.startswith("timestamp:") and "." in cell:
        head, fraction = cell.split(".")
        return "%s.%s" % (head, fraction[:3]) if fraction[:3] != "000" else head
    return cell


def type_decimal_as_number(name):
    return "number" if name in ("Decimal", "str") else name


# The reference driver's own faults and the differences of design, each
# named where a scenario expects it.
DECIMALS_AS_TEXT = ("the reference driver describes DECIMAL(p,s) with scale 0 and fetches it as "
                    "text: compared as numbers")
DOUBLES_15 = ("the reference driver carries doubles through text of 15 significant digits "
              "(the largest become infinite): compared after the same rounding")
MILLISECONDS = ("the reference driver keeps timestamp parameters to milliseconds: "
                "compared at milliseconds")
ARRAY_CRASH = ("the reference driver crashes on parameter arrays (SQL_ATTR_PARAMSET_SIZE > 1): "
               "this driver is judged against the rows put in")
CHAR_PADDED = ("CHAR(n) is fixed-length: this driver answers it padded to n, the reference "
               "returns what SQLite stores: compared without trailing blanks")
REF_ESCAPES = ("the reference driver passes {fn ...} and {escape ...} to SQLite untranslated, "
               "which lacks UCASE, CONCAT and NOW: this driver is judged against the values")
REF_HY000 = ("the reference driver answers every SQLite failure with HY000: this driver is "
             "judged against the classes")
REF_CANCEL = ("the reference driver answers a cancelled statement with HY000 (SQLite's "
              "\"interrupted\"), not HY008: this driver is judged against HY008")
REF_SELECT_COUNT = ("SQLRowCount after a SELECT is left to the driver; the reference answers 0, "
                    "this driver -1: compared without it")
REF_UTF8_ONLY = ("the reference driver has no application code page; its narrow text "
                 "is always UTF-8, so its side runs the same texts as UTF-8")
REF_NON_BMP = ("the reference driver's wide statement text fails on characters beyond the "
               "BMP (a literal with U+1F600): this driver is judged against the texts put in")
REF_NO_BATCH = ("the reference driver refuses a batch of several statements: this driver is "
                "judged against the two result sets")

CHAR_LENGTH = 8  # the column c, CHAR(8)
TYPED = ["id", "i", "si", "ti", "bi", "r", "d", "dec", "c", "vc", "dt", "tm", "ts"]
TYPED_ROWS = [
    (1, 42, 7, 3, 9000000000, 2.5, 10.25, decimal.Decimal("1234.5000"), "abc", "hello",
     datetime.date(2024, 1, 2), datetime.time(3, 4, 5), datetime.datetime(2024, 1, 2, 3, 4, 5)),
    (2, -2147483648, -32768, 0, -9223372036854775808, -0.5, -1e10, decimal.Decimal("-0.0001"),
     "x", "", datetime.date(1999, 12, 31), datetime.time(23, 59, 59),
     datetime.datetime(1999, 12, 31, 23, 59, 59)),
    (4, None, None, None, None, None, None, None, None, None, None, None, None),
]
TYPED_TABLE = ("CREATE TABLE {t} (id INTEGER PRIMARY KEY, i INT, si SMALLINT, ti TINYINT, bi BIGINT, "
               "r REAL, d DOUBLE, dec DECIMAL(18,4), c CHAR(8), vc VARCHAR(32), dt DATE, tm TIME, "
               "ts TIMESTAMP)")
DOUBLES = [1.0 / 3, 10003.25, 1.7976931348623157e308, -1.7976931348623157e308,
           2.2250738585072014e-308, 5e-324, 0.1, -0.0, 123456789012345680.0]
# SQLite keeps a double with an integral value as an integer: -0.0 reads
# back as 0.0 whichever driver stored it.
DOUBLES_STORED = DOUBLES[:7] + [0.0] + DOUBLES[8:]
STAMPS = [datetime.datetime(2024, 5, 6, 7, 8, 9, 123456), datetime.datetime(2024, 5, 6, 7, 8, 9, 123000),
          datetime.datetime(1970, 1, 1, 0, 0, 0, 1), datetime.datetime(2024, 5, 6, 7, 8, 9)]
LATIN1_TEXTS = ["Grüße", "Ångström café", "ÿ×÷"]
# Beyond ISO-8859-1: longer in UTF-8 than twice their length in UTF-16
# units, and one beyond the BMP.
WIDE_TEXTS = ["€", "日本", "€ 日本 😀"]
LONG_TEXT = "".join(chr(ord("a") + i % 26) for i in range(LONG_VALUE_BYTES))
LONG_BINARY = bytes(i % 251 for i in range(LONG_VALUE_BYTES))
ARRAY = array_rows(ARRAY_ROWS)
SHORT_ARRAY = array_rows(3)
# Rows whose parameters pyodbc binds with other types and sizes than the
# rows before: a longer text, a NULL for the double, a longer binary.
REBOUND_ROWS = [(4, "a longer name than before", None, bytes(range(16))), (5, None, 2.5, None)]
ARRAY_TABLE = "CREATE TABLE {t} (id INTEGER PRIMARY KEY, name VARCHAR(32), amount DOUBLE, data VARBINARY(16))"

# The rows the C client's array leaves (diff_client.cpp, kArray).
CLIENT_ROWS = [
    "row | 1 | a | 1.5 | 00",
    "row | 2 |  | -0.25 | ",
    "row | 3 | \\N | \\N | 202122232425262728292A2B2C2D2E2F",
    "row | 4 | 0123456789012345678901234567890 | 1.0000000000000001e+300 | \\N",
    "row | 5 | Grüße | 0.10000000000000001 | 40414243444546",
    "row | 6 | tail | \\N | 505152",
]


def client_oracle(statuses, rows, prepared=False):
    return (["prepare ok -"] if prepared else []) + ["execute %s" % statuses[0], statuses[1],
                                                     "processed 6", "select ok -"] + rows + ["end no-data"]


# Escapes both drivers translate for SQLite; those the reference passes on
# untranslated (SQLite has no UCASE, CONCAT, NOW nor "{escape}").
ESCAPES_SHARED = [
    "SELECT {d '2024-01-02'}",
    "SELECT {t '03:04:05'}",
    "SELECT {ts '2024-01-02 03:04:05'}",
    "SELECT {fn LENGTH('abcd')}",
    "SELECT a.id, t.id FROM {oj alltypes a LEFT OUTER JOIN texts t ON a.id = t.id + 2} ORDER BY a.id",
]
ESCAPES_OWN = [
    "SELECT {fn UCASE('abc')}",
    "SELECT {fn CONCAT('ab', 'cd')}",
    "SELECT count(*) FROM texts WHERE t LIKE '%\\_%' {escape '\\'}",
    "SELECT count(*) FROM texts WHERE t LIKE 'Gr%' {escape '\\'}",
]
ERRORS = [
    "SELEC 1",
    "SELECT * FROM no_such_table",
    "SELECT no_such_column FROM alltypes",
    "INSERT INTO alltypes (id) VALUES (1)",
    "INSERT INTO strict_t (id) VALUES (1)",
]


def S(*args, **kwargs):
    return Scenario(*args, **kwargs)


SCENARIOS = [
    # -- types
    S("types", "common-types-with-nulls", select("SELECT * FROM alltypes ORDER BY id"),
      ("values", "types"),
      expected=[Diff("values", DECIMALS_AS_TEXT + "; " + CHAR_PADDED,
                     cells(both(decimal_as_number, unpadded))),
                Diff("types", DECIMALS_AS_TEXT, cells(type_decimal_as_number))]),
    S("types", "common-types-as-parameters", round_trip("typed_p", TYPED, TYPED_ROWS),
      ("values", "types", "rowcounts"), setup=[TYPED_TABLE.format(t="typed_p")],
      oracle={"values": [[v.ljust(len("str:") + CHAR_LENGTH) if i == TYPED.index("c") and v else v
                          for i, v in enumerate(row)] for row in expected_rows(TYPED_ROWS)],
              "rowcounts": [1, 1, 1]},
      expected=[Diff("values", DECIMALS_AS_TEXT + "; " + CHAR_PADDED,
                     cells(both(decimal_as_number, unpadded))),
                Diff("types", DECIMALS_AS_TEXT, cells(type_decimal_as_number))]),
    S("types", "decimal-18-4", select("SELECT v FROM decimals ORDER BY id"), ("values", "types", "sizes"),
      oracle={"values": [["dec:12345678901.2345"], ["dec:-0.0001"], ["dec:99999999999.9999"],
                         ["dec:1234.5000"], [None]], "sizes": [[18, 4]]},
      expected=[Diff("values", DECIMALS_AS_TEXT, cells(decimal_as_number)),
                Diff("types", DECIMALS_AS_TEXT, cells(type_decimal_as_number)),
                Diff("sizes", DECIMALS_AS_TEXT)]),
    S("types", "decimal-18-4-as-parameters",
      round_trip("decimal_p", ["id", "v"], [(1, decimal.Decimal("12345678901.2345")),
                                          (2, decimal.Decimal("-0.0001")), (3, None)]),
      ("values", "types", "rowcounts"), setup=["CREATE TABLE decimal_p (id INTEGER PRIMARY KEY, v DECIMAL(18,4))"],
      oracle={"values": [["int:1", "dec:12345678901.2345"], ["int:2", "dec:-0.0001"], ["int:3", None]]},
      expected=[Diff("values", DECIMALS_AS_TEXT, cells(decimal_as_number)),
                Diff("types", DECIMALS_AS_TEXT, cells(type_decimal_as_number))]),
    S("types", "double-extremes", select("SELECT v FROM doubles ORDER BY id"), ("values", "types"),
      oracle={"values": [[canon(v)] for v in DOUBLES[:7] + [DOUBLES[8]]] + [[None]]},
      expected=[Diff("values", DOUBLES_15, cells(double_15_digits))]),
    S("types", "double-extremes-as-parameters",
      round_trip("double_p", ["id", "v"], list(enumerate(DOUBLES))), ("values", "types", "rowcounts"),
      setup=["CREATE TABLE double_p (id INTEGER PRIMARY KEY, v DOUBLE)"],
      oracle={"values": [["int:%d" % i, canon(v)] for i, v in enumerate(DOUBLES_STORED)]},
      expected=[Diff("values", DOUBLES_15, cells(double_15_digits))]),
    S("types", "timestamp-fractions", select("SELECT ts FROM stamps ORDER BY id"), ("values", "types"),
      oracle={"values": [["timestamp:2024-05-06 07:08:09"], ["timestamp:2024-05-06 07:08:09.123000"],
                         ["timestamp:2024-05-06 07:08:09.123456"], ["timestamp:2024-05-06 07:08:09.123456"],
                         ["timestamp:1970-01-01 00:00:00.000001"], [None]]}),
    S("types", "timestamp-fractions-as-parameters",
      round_trip("stamp_p", ["id", "ts"], list(enumerate(STAMPS)), "SELECT id, ts FROM stamp_p ORDER BY id"),
      ("values", "types", "rowcounts"), setup=["CREATE TABLE stamp_p (id INTEGER PRIMARY KEY, ts TIMESTAMP)"],
      oracle={"values": [["int:%d" % i, canon(v)] for i, v in enumerate(STAMPS)]},
      expected=[Diff("values", MILLISECONDS, cells(milliseconds))]),
    S("types", "timestamp-nanoseconds-c-client", client("timestamps", "stamp_c"), ("values",),
      setup=["CREATE TABLE stamp_c (id INTEGER PRIMARY KEY, ts TIMESTAMP)"],
      oracle={"values": ["insert 19/0 ok -", "insert 23/3 ok -", "insert 26/6 ok -", "insert 29/9 ok -",
                         "select ok -",
                         "row | 1 | 2024-05-06 07:08:09 | 2024-05-06 07:08:09 fraction 000000000",
                         "row | 2 | 2024-05-06 07:08:09.123 | 2024-05-06 07:08:09 fraction 123000000",
                         "row | 3 | 2024-05-06 07:08:09.123456 | 2024-05-06 07:08:09 fraction 123456000",
                         "row | 4 | 2024-05-06 07:08:09.123456789 | 2024-05-06 07:08:09 fraction 123456789",
                         "end no-data"]},
      expected=[Diff("values", MILLISECONDS + " (and it stores its own text form): this driver is "
                     "judged against the timestamps put in")]),
    # -- text
    S("text", "non-ascii-utf8", text_both_ways("text_u", LATIN1_TEXTS, latin1=False),
      ("values", "types", "rowcounts"), setup=["CREATE TABLE text_u (id INTEGER PRIMARY KEY, t VARCHAR(32))"]),
    S("text", "non-ascii-utf8-beyond-latin1", text_both_ways("text_w", WIDE_TEXTS, latin1=False),
      ("values", "types", "rowcounts"), setup=["CREATE TABLE text_w (id INTEGER PRIMARY KEY, t VARCHAR(32))"],
      oracle={"values": [["int:%d" % (2 * i + k + 1), "str:" + t, "str:" + t.encode("utf-8").hex().upper()]
                         for i, t in enumerate(WIDE_TEXTS) for k in (0, 1)],
              "rowcounts": [1] * 2 * len(WIDE_TEXTS)},
      expected=[Diff("values", REF_NON_BMP), Diff("rowcounts", REF_NON_BMP)]),
    S("text", "non-ascii-seeded-utf8", select("SELECT t, hex(t) FROM texts ORDER BY id"), ("values", "types")),
    S("text", "non-ascii-latin1", text_both_ways("text_l", LATIN1_TEXTS, latin1=True),
      ("values", "types", "rowcounts"), setup=["CREATE TABLE text_l (id INTEGER PRIMARY KEY, t VARCHAR(32))"],
      oracle={"values": [["int:%d" % (2 * i + k + 1), "str:" + t, "str:" + t.encode("utf-8").hex().upper()]
                         for i, t in enumerate(LATIN1_TEXTS) for k in (0, 1)]},
      expected=[Diff("none", REF_UTF8_ONLY)]),
    S("text", "non-ascii-seeded-latin1",
      select("SELECT t FROM texts WHERE id <= 3 ORDER BY id", latin1=True), ("values", "types"),
      oracle={"values": [["str:" + t] for t in LATIN1_TEXTS]},
      expected=[Diff("none", REF_UTF8_ONLY)]),
    S("long", "text-1mb-both-ways", long_value("long_t", LONG_TEXT), ("values", "types", "rowcounts"),
      setup=["CREATE TABLE long_t (id INTEGER PRIMARY KEY, v TEXT)"],
      oracle={"values": [[canon(LONG_TEXT), "int:%d" % LONG_VALUE_BYTES, "str:text"]]}),
    S("long", "binary-1mb-both-ways", long_value("long_b", LONG_BINARY), ("values", "types", "rowcounts"),
      setup=["CREATE TABLE long_b (id INTEGER PRIMARY KEY, v BLOB)"],
      oracle={"values": [[canon(LONG_BINARY), "int:%d" % LONG_VALUE_BYTES, "str:blob"]]}),
    # -- parameters bound anew, parameter arrays
    S("arrays", "re-execute-with-new-bindings", rebinding("rebound", SHORT_ARRAY + REBOUND_ROWS),
      ("values", "types", "rowcounts"), setup=[ARRAY_TABLE.format(t="rebound")],
      oracle={"values": expected_rows(SHORT_ARRAY + REBOUND_ROWS),
              "rowcounts": [1] * (len(SHORT_ARRAY) + len(REBOUND_ROWS))}),
    S("arrays", "executemany-3-rows", executemany("array_s3", SHORT_ARRAY, fast=False),
      ("values", "types", "statuses"), setup=[ARRAY_TABLE.format(t="array_s3")],
      oracle={"values": expected_rows(SHORT_ARRAY)}),
    S("arrays", "executemany-100-rows", executemany("array_s100", ARRAY, fast=False),
      ("values", "types", "statuses"), setup=[ARRAY_TABLE.format(t="array_s100")],
      oracle={"values": expected_rows(ARRAY)}),
    S("arrays", "fast-executemany-3-rows", executemany("array_f3", SHORT_ARRAY, fast=True),
      ("values", "types", "statuses"), setup=[ARRAY_TABLE.format(t="array_f3")],
      oracle={"values": expected_rows(SHORT_ARRAY)}, expected=[Diff("all", ARRAY_CRASH)]),
    S("arrays", "fast-executemany-100-rows", executemany("array_f100", ARRAY, fast=True),
      ("values", "types", "statuses"), setup=[ARRAY_TABLE.format(t="array_f100")],
      oracle={"values": expected_rows(ARRAY)}, expected=[Diff("all", ARRAY_CRASH)]),
    S("arrays", "c-client-row-wise", client("rowwise", "array_cr"), ("values",),
      setup=[ARRAY_TABLE.format(t="array_cr")],
      oracle={"values": client_oracle(["ok -", "statuses 0 0 0 0 0 0"], CLIENT_ROWS)},
      expected=[Diff("all", ARRAY_CRASH)]),
    S("arrays", "c-client-column-wise", client("columnwise", "array_cc"), ("values",),
      setup=[ARRAY_TABLE.format(t="array_cc")],
      oracle={"values": client_oracle(["ok -", "statuses 0 0 0 0 0 0"], CLIENT_ROWS, prepared=True)},
      expected=[Diff("all", ARRAY_CRASH)]),
    S("arrays", "c-client-failing-set", client("failing-set", "array_cf"), ("values",),
      setup=[ARRAY_TABLE.format(t="array_cf")],
      oracle={"values": client_oracle(["info HY", "statuses 0 0 0 5 0 0"],
                                      CLIENT_ROWS[:3] + CLIENT_ROWS[4:])},
      expected=[Diff("all", ARRAY_CRASH)]),
    # -- transactions, statements
    S("transactions", "two-connections", transactions("tx"), ("values",),
      setup=["CREATE TABLE tx (id INTEGER PRIMARY KEY)"], oracle={"values": [0, 1, 1, 1]}),
    S("statements", "escapes-literals-and-joins", statements(ESCAPES_SHARED), ("values",),
      oracle={"values": [["str:2024-01-02"], ["str:03:04:05"], ["str:2024-01-02 03:04:05"], ["int:4"],
                         ["int:1", None]]}),
    S("statements", "escapes-functions-and-like", statements(ESCAPES_OWN), ("values",),
      oracle={"values": [["str:ABC"], ["str:abcd"], ["int:0"], ["int:1"]]},
      expected=[Diff("values", REF_ESCAPES)]),
    S("statements", "escape-now", escape_now, ("values",), oracle={"values": ["recent"]},
      expected=[Diff("values", REF_ESCAPES)]),
    S("statements", "errors-sqlstate-class", statements(ERRORS), ("values",),
      setup=["CREATE TABLE strict_t (id INTEGER PRIMARY KEY, name VARCHAR(8) NOT NULL)"],
      oracle={"values": ["error 42", "error 42", "error 42", "error 23", "error 23"]},
      expected=[Diff("values", REF_HY000)]),
    S("statements", "cancel", cancel, ("statuses",), oracle={"statuses": ["error HY008", "int:1"]},
      expected=[Diff("statuses", REF_CANCEL)]),
    S("statements", "row-counts", row_counts("counted"), ("rowcounts",),
      setup=["CREATE TABLE counted (id INTEGER PRIMARY KEY, v VARCHAR(8))"],
      oracle={"rowcounts": [3, 2, 0, 1, -1, 2]},
      expected=[Diff("rowcounts", REF_SELECT_COUNT, lambda counts: counts[:4] + counts[5:])]),
    S("statements", "several-result-sets", result_sets("SELECT 1 AS a; SELECT 'two' AS b"),
      ("values", "statuses"), oracle={"values": [[["int:1"]], [["str:two"]]], "statuses": ["end"]},
      expected=[Diff("all", REF_NO_BATCH)]),
]


# ---------------------------------------------------------------- running

def find(name):
    for s in SCENARIOS:
        if s.name == name:
            return s
    raise SystemExit("no scenario %s" % name)


def run_side(name, driver):
    """In the child: set-up and action on one driver; prints the result."""
    import pyodbc
    scenario = find(name)
    try:
        result = scenario.action(Side(driver, scenario.setup))
    except pyodbc.Error as error:
        result = {"failure": "%s: %s" % (type(error).__name__, error)}
    print(RESULT_PREFIX + json.dumps(result), flush=True)


def side(name, driver):
    """The parent's view of one side: its result, or how it ended."""
    try:
        done = subprocess.run([sys.executable, __file__, "side", name, driver], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=SIDE_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return {"failure": "no answer within %d s" % SIDE_TIMEOUT_SECONDS}, ""
    output = done.stdout.decode("utf-8", "replace")
    for line in output.splitlines():
        if line.startswith(RESULT_PREFIX):
            return json.loads(line[len(RESULT_PREFIX):]), output
    ending = "signal %d" % -done.returncode if done.returncode < 0 else "exit %d" % done.returncode
    return {"failure": "ended with %s" % ending}, output


def shorten(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) < 2000 else text[:2000] + "..."


def judge(scenario, results, outputs):
    """Prints the comparison; the number of failures."""
    failures = 0
    expected = {d.facet: d for d in scenario.expected}
    tarn, ref = results[TARNFIELD], results[REFERENCE]

    def fail(message):
        nonlocal failures
        failures += 1
        print("FAIL %s: %s" % (scenario.name, message))

    if "failure" in tarn:
        fail("this driver: %s\n%s" % (tarn["failure"], outputs[TARNFIELD][-4000:]))
        return failures
    for facet, want in (scenario.oracle or {}).items():
        if tarn.get(facet) != want:
            fail("this driver's %s\n  got    %s\n  wanted %s" % (facet, shorten(tarn.get(facet)), shorten(want)))
    if "all" in expected or "none" in expected:
        d = expected.get("all") or expected.get("none")
        print("expected difference %s (reference not compared): %s" % (scenario.name, d.reason))
        if "failure" in ref:
            print("  the reference: %s" % ref["failure"])
        return failures
    if "failure" in ref:
        fail("the reference driver: %s\n%s" % (ref["failure"], outputs[REFERENCE][-4000:]))
        return failures
    for facet in scenario.compare:
        t, r = tarn.get(facet), ref.get(facet)
        d = expected.get(facet)
        if d is not None:
            print("expected difference %s %s: %s" % (scenario.name, facet, d.reason))
            if d.adjust is None:
                continue
            if t == r:
                print("  (not seen: both agree)")
            t, r = d.adjust(t), d.adjust(r)
        if t != r:
            fail("%s differ\n  this driver %s\n  reference   %s" % (facet, shorten(t), shorten(r)))
    return failures


def run(names, include_pending):
    failures = 0
    for name in names:
        scenario = find(name)
        if scenario.pending and not include_pending:
            print("PENDING %s (%s): skipped until the fault is mended" % (name, scenario.pending))
            continue
        results, outputs = {}, {}
        for driver in (TARNFIELD, REFERENCE):
            results[driver], outputs[driver] = side(name, driver)
        n = judge(scenario, results, outputs)
        print("%s %s" % ("FAILED" if n else "PASSED", name))
        failures += n
    return failures


def seed(script, path):
    if os.path.exists(path):
        os.unlink(path)
    with open(script, encoding="utf-8") as f:
        text = f.read()
    connection = sqlite3.connect(path)
    connection.executescript(text)
    connection.commit()
    connection.close()


def main(argv):
    if argv[:1] == ["list"]:
        for s in SCENARIOS:
            print("%s %s %s" % (s.group, s.name, s.pending or "-"))
        return 0
    if argv[:1] == ["seed"] and len(argv) == 3:
        seed(argv[1], argv[2])
        return 0
    if argv[:1] == ["side"] and len(argv) == 3:
        run_side(argv[1], argv[2])
        return 0
    if argv[:1] == ["run"]:
        names = [a for a in argv[1:] if not a.startswith("--")]
        return 1 if run(names or [s.name for s in SCENARIOS], "--include-pending" in argv) else 0
    print(__doc__ or "usage: diff_runner.py list | run [--include-pending] NAME... | seed SCRIPT FILE")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
