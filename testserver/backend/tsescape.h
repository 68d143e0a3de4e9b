// ODBC escape sequences written in SQLite's SQL: the server takes statement
// texts in the ODBC form and its SQLite back end runs them in its own.
// Test code.
#ifndef TARNW_TESTSERVER_BACKEND_TSESCAPE_H
#define TARNW_TESTSERVER_BACKEND_TSESCAPE_H

#include <string>

namespace twts {

// Writes sql into *native with every escape (the brace form and the long
// form "--(*vendor(Microsoft),product(ODBC) ... *)--") in SQLite's form: date,
// time and timestamp literals, the scalar functions SQLite can express,
// outer joins, the LIKE escape character and procedure calls (a call runs
// as a SELECT of the function). A text with an escape gets numbered
// parameter markers (?1, ?2, ... in the order of the text), so that a
// function whose SQLite form uses an argument twice or in another order
// still binds the application's values; a text without one is copied as it
// is. true, or false with "[SSSSS]text" in *failure: 42000 for an escape
// that is malformed or unknown, 22007 for a literal that is no date or time,
// HYC00 (naming the function or the escape) for what SQLite cannot express.
bool translateEscapes(const std::string &sql, std::string *native, std::string *failure);

}  // namespace twts

#endif
