/* The application code page: the IANA number (MIBenum) of an application's
 * narrow text, from its connection string, else from the ODBC ini text, else
 * 4 (ISO-8859-1); the maps between in-house, IBM and IANA numbers and the
 * ICU converter name of an IANA number. */
#ifndef TARNW_FOUNDATION_UCNVAPCP_H
#define TARNW_FOUNDATION_UCNVAPCP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of every function here for a missing value. */
#define UCNV_NOT_FOUND INT32_MIN
/* Marks a missing key in the ini lookups. */
#define UCNV_INI_ABSENT (-666666)

typedef struct UcnvIdRow {
  int32_t key;
  int32_t value;
} UcnvIdRow;

typedef struct UcnvNameRow {
  int32_t key;
  const char *name;
} UcnvNameRow;

extern const UcnvIdRow OrmilToIANATable[];
extern const int32_t OrmilToIANATableSize;
extern const UcnvIdRow IBMtoIANATable[];
extern const int32_t IBMtoIANATableSize;
extern const UcnvIdRow IANAtoIBMTable[];
extern const int32_t IANAtoIBMTableSize;

/* A negative length means a terminated string. A found data-source name is
 * left in *dsnName (when dsnName is not null) for ucnv_free. */
int32_t ucnvGetAppCodePage(const char *connect, int32_t length, char **dsnName);
int32_t ucnvGetAppCodePageW(const uint16_t *connect, int32_t length, uint16_t **dsnName);
int32_t ucnvAnsiIANAAppCodePage(const char *connect, int32_t length, char **dsnName);
int32_t ucnvUnicodeIANAAppCodePage(const uint16_t *connect, int32_t length, uint16_t **dsnName);
int32_t ucnvGetAppCodePageFromDSN(const char *dsnName);

int32_t ucnvOrmilToIANA(int32_t number);
int32_t ucnvIBMToIANA(int32_t number);
int32_t ucnvIANAToIBM(int32_t number);
const char *ucnvIANAidToICUname(int32_t ianaNumber);
const char *ucnvMapToName(int32_t key, const UcnvNameRow *table, int32_t rows);
int32_t ucnvMapToIANAID(int32_t key, const UcnvIdRow *table, int32_t rows);

int ucnvEquals(const uint16_t *first, const uint16_t *end, const char *upper, const char *lower);
int32_t ucnvGetNumericValue(const uint16_t **cursor, const uint16_t *end);

void ucnv_free(void *block);

#ifdef __cplusplus
}
#endif

#endif
