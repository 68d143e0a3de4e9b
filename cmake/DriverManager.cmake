# The driver manager the framework, the driver and the programs that call
# the driver manager are built for (TARNW_DRIVER_MANAGER):
#   unixodbc  the headers and libodbc of the system (2-byte SQLWCHAR, UTF-16);
#   iodbc     iODBC's headers from the unpacked libiodbc2-dev package under
#             TARNW_IODBC_DEV (its development package conflicts with
#             unixodbc-dev: test.sh unpacks it, tools/deps.sh) and the
#             installed libiodbc.so.2 (4-byte SQLWCHAR, wchar_t).
# Sets ODBC_INCLUDE_DIR (the framework's headers) and TARNW_DM_LIBRARY (what a
# program over the driver manager links).
set(TARNW_DRIVER_MANAGER unixodbc CACHE STRING "Driver manager to build for: unixodbc or iodbc")
set_property(CACHE TARNW_DRIVER_MANAGER PROPERTY STRINGS unixodbc iodbc)

if(TARNW_DRIVER_MANAGER STREQUAL "iodbc")
  set(TARNW_IODBC_DEV ${PROJECT_BINARY_DIR}/iodbc-dev CACHE PATH
      "Where the libiodbc2-dev package is unpacked (dpkg-deb -x)")
  find_path(ODBC_INCLUDE_DIR sqltypes.h PATHS ${TARNW_IODBC_DEV}/usr/include/iodbc
            NO_DEFAULT_PATH REQUIRED)
  find_library(TARNW_DM_LIBRARY NAMES libiodbc.so.2 iodbc REQUIRED)
  find_program(TARNW_IODBCTEST iodbctest REQUIRED)
  # The manager's headers are searched before the system's (unixODBC's sql.h
  # in /usr/include), and as system headers.
  include_directories(BEFORE SYSTEM ${ODBC_INCLUDE_DIR})
elseif(TARNW_DRIVER_MANAGER STREQUAL "unixodbc")
  find_path(ODBC_INCLUDE_DIR sql.h REQUIRED)
  set(TARNW_DM_LIBRARY odbc)
else()
  message(FATAL_ERROR "TARNW_DRIVER_MANAGER: unixodbc or iodbc, not ${TARNW_DRIVER_MANAGER}")
endif()
