// Parameter description: SQLDescribeParam and the framework's body of the
// hook doDescrParam (both members of BaseStatement, declared in basestmt.h).
// SQLDescribeParam refuses a statement with nothing prepared (HY010) and a
// parameter number outside 1 .. markers + current-of-cursor keys (07009);
// the hook then fills the outputs the application gave, and a success
// marks the parameters as described.
#ifndef TARNW_ODBC_STATEMENT_BASEDESCPARAM_H
#define TARNW_ODBC_STATEMENT_BASEDESCPARAM_H

#endif
