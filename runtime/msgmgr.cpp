/*
 * Turns a module id and that module's own message number into text. MSGMGR_Message_Get asks the C
 * library for system errors; for other modules it maps the number to a global one through the
 * interval table, looks that up in a message catalogue opened on first use, and formats it with
 * the caller's arguments. Once its arguments are accepted, a failing call still leaves a readable
 * text in dest, so the result tells whether it is the real message.
 */
#include "runtime/msgmgr.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"

// Indexed by module id, in step with the MOD_* values and with gMSGMGR_MsgIntervalArr, so an entry
// can't be added or moved in one table alone.
const char *const gMSGMGR_ModuleNameArr[MSGMGR_MODULE_COUNT] = {
    "Unknown module 0",
    "Operating System",
    "Memory Manager",
    "Conversion Library",
    "Context Library",
    "Stream Library",
    "Collection Library",
    "List Library",
    "String Library",
    "State Synchroniser",
    "Process Library",
    "Session Logging",
    "Shared Library Manager",
    "Operator Logging",
    "File Manager",
    "Encryption Module",
    "Resource Manager",
    "Buffer Manager",
    "Product Library",
    "Message Manager",
    "Thread Pooler",
    "Tarnfield Common Library",
    "C Runtime Library",
    "Supervisor Service",
    "Supervisor Service",
    "Completion Code",
    "TimerQueue",
    "Unused Module 27",
    "Unused Module 28",
    "Unused Module 29",
    "Unused Module 30",
    "Unused Module 31",
    "Unused Module 32",
    "Unused Module 33",
    "Unused Module 34",
    "Unused Module 35",
    "Unused Module 36",
    "Unused Module 37",
    "Unused Module 38",
    "Unused Module 39",
    "Unused Module 40",
    "Unused Module 41",
    "Unused Module 42",
    "Unused Module 43",
    "Unused Module 44",
    "Unused Module 45",
    "Unused Module 46",
    "Unused Module 47",
    "Unused Module 48",
    "Unused Module 49",
    "Generic Socket Library",
    "Session Protocol",
    "Session Manager",
    "TCP/IP",
    "Transport Manager",
    "Server Core",
    "Server Administrator",
    "Socket Server",
    "Module 58",
    "Module 59",
    "Module 60",
    "Module 61",
    "Module 62",
    "Module 63",
    "Client Core",
    "Module 65",
    "Packet Library",
    "Session Protocol Data Unit Manager",
    "Authentication Context Management",
    "VELCOR GSS",
    "XML Parser",
    "DES Encryption",
    "Module 72",
    "Module 73",
    "User Access",
    "Windows Network Management (Lmerr.h)",
    "Unix Network Management (Netdb.h)",
    "Module 77",
    "Module 78",
    "Module 79",
    "Module 80",
    "Module 81",
    "Module 82",
    "Byteswap encryption",
    "Module 84",
    "Module 85",
    "Module 86",
    "Module 87",
    "Module 88",
    "Module 89",
    "Module 90",
    "Module 91",
    "Module 92",
    "Module 93",
    "Module 94",
};

// An interval with equal ends holds no number, so these rows never match a search and reject every
// number of their module.
#define UNUSED_ROW \
  { 999, 999 }
// Each row excludes its low end and includes its high end, and a global number is low plus the
// module's own number. Module 7 has {100, 110}, so its number 3 is global 103; 110 is still its
// own and 111 belongs to module 8. Rows must not overlap, or owningModule would give the earlier
// one.
const MSGMGR_MsgInterval gMSGMGR_MsgIntervalArr[MSGMGR_MODULE_COUNT] = {
    {0, 0},
    {0, 0},
    {0, 10},
    {10, 50},
    {50, 70},
    {70, 90},
    {90, 100},
    {100, 110},
    {110, 120},
    {120, 140},
    {140, 160},
    {160, 190},
    {190, 200},
    {200, 220},
    {220, 250},
    {250, 260},
    {260, 300},
    {300, 320},
    {320, 330},
    {330, 340},
    {340, 350},
    {350, 450},
    {450, 450},
    {450, 450},
    {450, 450},
    {450, 450},
    {450, 470},
    /* 27..49 */
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    UNUSED_ROW,
    /* 50.. */
    {1500, 1550},
    {1550, 2000},
    {2000, 2500},
    {2500, 2600},
    {2600, 3000},
    {3000, 3100},
    {3100, 3200},
    {3200, 3300},
    {3300, 3400},
    {3400, 3500},
    {3500, 3600},
    {3600, 3700},
    {3700, 3800},
    {3800, 4300},
    {5000, 5500},
    {5500, 5700},
    {5700, 5800},
    {5800, 5900},
    {5900, 5999},
    {6500, 6700},
    {6700, 6750},
    {6750, 6800},
    {6800, 6850},
    {6850, 7150},
    {7150, 7300},
    {7300, 7350},
    {7350, 7360},
    {7360, 7390},
    {7390, 7490},
    {7490, 7520},
    {7520, 7620},
    {7620, 7720},
    {7720, 7820},
    {7820, 7830},
    {7830, 7880},
    {7880, 8080},
    {8080, 8280},
    {8280, 8380},
    {8380, 8410},
    {8410, 8425},
    {8425, 8450},
    {8450, 8475},
    {8475, 8485},
    {8485, 9500},
    {9500, 10000},
};
#undef UNUSED_ROW

const int32_t gMSGMGR_LangId_Win32Mapping[3] = {0, 2057, 1043};

// Both texts take the message number, module and language id in this order, matching the one
// snprintf call in MSGMGR_Message_Get that fills either of them.
const char *const gMSGMGR_DefaultMsg[2] = {
    "No message found for message number %d (module = %d, language id = %d).",
    "Geen boodschap gevonden voor boodschap nummer %d (module = %d, taalnummer = %d).",
};

const char *const gMSGMGR_RscOpenFailedMsg[2] = {
    "Cannot open message resource.",
    "Kan bestand met boodschappen niet openen.",
};

namespace {

// Room for the open failure's text with the catalogue's path.
const size_t kNamedFailureRoom = 1200;

// Allowance cap of one conversion's width, so that the sum stays in range.
const int64_t kWidthClamp = 1000000;

void report(ERRLIB_ErrorStack *stack, int32_t id, const char *function, int32_t line, int32_t a,
            int32_t b) {
  char params[48];
  snprintf(params, sizeof params, "%d, %d", a, b);
  ERRLIB_Push(stack, SEV_ERROR, MOD_MSGMGR, id, nullptr, function, line, params);
}

// Guards the table indexing. Id 0 passes here, but its empty interval then makes every positive
// number too large.
bool validModule(int32_t moduleId) { return moduleId >= 0 && moduleId < MSGMGR_MODULE_COUNT; }

// Global number of a module's own number: 0, or the error id (the out value
// is set for error 2 too).
int32_t globalNumber(int32_t moduleId, int32_t moduleMsgNr, int32_t *out) {
  if (!validModule(moduleId)) return MSGMGR_ERR_NO_MODULE;
  if (moduleMsgNr <= 0) return MSGMGR_ERR_NUMBER_TOO_SMALL;
  const MSGMGR_MsgInterval &row = gMSGMGR_MsgIntervalArr[moduleId];
  // Added in 64 bits so that a huge own number cannot wrap round into a valid interval.
  int64_t global = (int64_t)row.low + moduleMsgNr;
  *out = global > INT32_MAX ? INT32_MAX : (int32_t)global;
  // Module 7 with number 12 gives 112, above its high end of 110; the caller gets the error
  // together with 112, a number in module 8's interval.
  return global <= row.high ? 0 : MSGMGR_ERR_NUMBER_TOO_LARGE;
}

// First row with low < number <= high, or -1.
int32_t owningModule(int32_t globalMsgNr) {
  for (int32_t m = 0; m < MSGMGR_MODULE_COUNT; m++) {
    const MSGMGR_MsgInterval &row = gMSGMGR_MsgIntervalArr[m];
    if (row.low < globalMsgNr && globalMsgNr <= row.high) return m;
  }
  return -1;
}

// Copies text into dest cut to capacity - 1 and terminated; the text's length.
size_t copyCut(char *dest, int32_t capacity, const char *text) {
  size_t len = strlen(text);
  size_t n = len < (size_t)capacity ? len : (size_t)capacity - 1;
  memmove(dest, text, n);
  dest[n] = '\0';
  return len;
}

// The C library's formatter in the C locale, whatever the host set.
void formatInCLocale(char *dest, size_t size, const char *msgTemplate, va_list *args) {
  if (GLIB_vsnprintf_CLocale(dest, size, msgTemplate, *args) < 0) dest[0] = '\0';
}

int32_t clampSize(int64_t n) { return n > INT32_MAX ? INT32_MAX : (int32_t)n; }

}  // namespace

// Only stores a copy of the path; a missing catalogue shows up at the first message that needs it,
// not here.
int32_t MSGMGR_Create(MSGMGR_Handle **manager, const char *path, ERRLIB_ErrorStack *stack) {
  if (manager == nullptr || path == nullptr) return 1;
  MSGMGR_Handle *m = (MSGMGR_Handle *)MMFLAT_NewClear((int32_t)sizeof(MSGMGR_Handle), MM_AT(stack));
  if (m == nullptr) return 1;
  m->path = MMFLAT_StrDup(path, MM_AT(stack));
  if (m->path == nullptr) {
    MMFLAT_Free(m, MM_AT(stack));
    return 1;
  }
  // The value catopen returns on failure, so the field does not look like an open catalogue.
  m->catalogue = (nl_catd)-1;
  m->opened = 0;
  m->openFailed = 0;
  *manager = m;
  return 0;
}

int32_t MSGMGR_Destroy(MSGMGR_Handle *manager, ERRLIB_ErrorStack *stack) {
  if (manager == nullptr) return 1;
  // The catalogue is closed only if some message opened it; closing the -1 placeholder would be an
  // error.
  if (manager->opened) catclose(manager->catalogue);
  MMFLAT_Free(manager->path, MM_AT(stack));
  MMFLAT_Free(manager, MM_AT(stack));
  return 0;
}

int32_t MSGMGR_TwMsgNr_Generate(int32_t moduleId, int32_t moduleMsgNr, int32_t *globalMsgNr,
                                ERRLIB_ErrorStack *stack) {
  int32_t global = 0;
  int32_t err = globalNumber(moduleId, moduleMsgNr, &global);
  // A number above the interval still yields its computed global number although the call returns
  // 1. The other two errors leave the output untouched.
  if (err != MSGMGR_ERR_NO_MODULE && err != MSGMGR_ERR_NUMBER_TOO_SMALL && globalMsgNr)
    *globalMsgNr = global;
  if (err == 0) return 0;
  report(stack, err, "MSGMGR_TwMsgNr_Generate", __LINE__, moduleId, moduleMsgNr);
  return 1;
}

int32_t MSGMGR_ModuleId_Extract(int32_t globalMsgNr, int32_t *moduleId, ERRLIB_ErrorStack *stack) {
  int32_t m = owningModule(globalMsgNr);
  if (m < 0) {
    report(stack, MSGMGR_ERR_NO_MODULE, "MSGMGR_ModuleId_Extract", __LINE__, globalMsgNr, 0);
    return 1;
  }
  if (moduleId) *moduleId = m;
  return 0;
}

int32_t MSGMGR_ModuleMsgNr_Extract(int32_t globalMsgNr, int32_t *moduleMsgNr,
                                   ERRLIB_ErrorStack *stack) {
  int32_t m = owningModule(globalMsgNr);
  if (m < 0) {
    report(stack, MSGMGR_ERR_NO_MODULE, "MSGMGR_ModuleMsgNr_Extract", __LINE__, globalMsgNr, 0);
    return 1;
  }
  if (moduleMsgNr) *moduleMsgNr = globalMsgNr - gMSGMGR_MsgIntervalArr[m].low;
  return 0;
}

const char *MSGMGR_ModuleName_Get(int32_t moduleId, const char *defaultName) {
  // Id 0 is refused here although the table has a row for it, so an unknown module gets the
  // caller's default name.
  if (moduleId < 1 || moduleId >= MSGMGR_MODULE_COUNT) return defaultName;
  return gMSGMGR_ModuleNameArr[moduleId];
}

const MSGMGR_MsgInterval *MSGMGR_MsgInterval_Get(int32_t moduleId) {
  if (moduleId < 1 || moduleId >= MSGMGR_MODULE_COUNT) return nullptr;
  return &gMSGMGR_MsgIntervalArr[moduleId];
}

int32_t MSGMGR_LangId_Win32Mapping_Get(int32_t languageId) {
  if (languageId == MSGMGR_LANG_ENGLISH || languageId == MSGMGR_LANG_DUTCH)
    return gMSGMGR_LangId_Win32Mapping[languageId];
  return 0;
}

// Estimates the buffer a formatted message needs: the template's length with terminator, plus an
// allowance for each conversion. The conversion's own characters stay counted, so "%d files" gives
// 8 + 1 + 10 = 19. A null args means the template is used as plain text and only its length
// counts.
int32_t MSGMGR_MessageSize_Calculate(int32_t *size, const char *msgTemplate, ERRLIB_ErrorStack *,
                                     va_list *args) {
  if (size == nullptr || msgTemplate == nullptr) return 1;
  int64_t total = (int64_t)strlen(msgTemplate) + 1;
  if (args == nullptr) {
    *size = clampSize(total);
    return 0;
  }
  va_list ap;
  // Reads a copy, so the caller's list is still at its first argument when the message is
  // formatted.
  va_copy(ap, *args);
  for (const char *p = msgTemplate; *p != '\0'; p++) {
    if (*p != '%') continue;
    // A doubled percent sign takes no argument, and its characters are already in the total.
    if (p[1] == '%') {
      p++;
      continue;
    }
    // Digits (width and precision run together), flags and length letters,
    // up to the conversion letter.
    int64_t width = 0;
    bool hasWidth = false;
    int longs = 0;
    bool longDouble = false;
    const char *q = p + 1;
    for (; *q != '\0'; q++) {
      if (*q >= '0' && *q <= '9') {
        // A dot does not reset the number, so "%10.2f" reads as 102 and gets an allowance of 102.
        width = width * 10 + (*q - '0');
        if (width > kWidthClamp) width = kWidthClamp;
        hasWidth = true;
      } else if (*q == '*') {
        // A star takes its own int from the list. It must be read even when its value is not used,
        // or each later argument would be read from the wrong place.
        int w = va_arg(ap, int);
        if (w > 0) {
          width = w > kWidthClamp ? kWidthClamp : w;
          hasWidth = true;
        }
      } else if (*q == 'l') {
        longs++;
      } else if (*q == 'L') {
        longDouble = true;
      } else if (strchr("-+ #.hqjzt", *q) == nullptr) {
        break;
      }
    }
    int64_t allowance = 0;
    switch (*q) {
      case 'c':
        // The type read must be the one the caller passed after promotion, since va_arg advances
        // by that type. The same holds for the length checks in the cases below.
        if (longs)
          (void)va_arg(ap, wint_t);
        else
          (void)va_arg(ap, int);
        allowance = width > 1 ? width : 1;
        break;
      case 'd':
      case 'i':
      case 'u':
        if (longs)
          (void)va_arg(ap, long);
        else
          (void)va_arg(ap, int);
        allowance = width > 10 ? width : (longs ? 20 : 10);
        break;
      case 'x':
      case 'X':
      case 'o':
        if (longs)
          (void)va_arg(ap, unsigned long);
        else
          (void)va_arg(ap, unsigned int);
        // Octal needs more digits than hexadecimal; a long more than an int.
        allowance = width > 8 ? width : (*q == 'o' ? (longs ? 23 : 12) : (longs ? 16 : 8));
        break;
      case 'f':
      case 'g':
      case 'e':
      case 'E':
      case 'G':
        if (longDouble)
          (void)va_arg(ap, long double);
        else
          (void)va_arg(ap, double);
        allowance = width > 23 ? width : 24;
        break;
      case 's':
        if (longs) {
          const wchar_t *w = va_arg(ap, const wchar_t *);
          // A null string counts as 6 characters, the length of the "(null)" that the C library
          // prints for it.
          allowance = hasWidth ? width : (int64_t)(w ? wcslen(w) : 6);
        } else {
          const char *s = va_arg(ap, const char *);
          allowance = hasWidth ? width : (int64_t)(s ? strlen(s) : 6);
        }
        break;
      default:
        // Not a conversion these templates use: no argument is taken.
        break;
    }
    total += allowance;
    // The template ended inside a conversion; going on would step past its terminator.
    if (*q == '\0') break;
    // Continues at the conversion letter, which the loop's own increment then skips.
    p = q;
  }
  va_end(ap);
  *size = clampSize(total);
  return 0;
}

// Fills dest with at most *capacity bytes, terminator included. A message that had to be cut still
// counts as success, with *capacity raised to report the larger size.
int32_t MSGMGR_Message_Get(MSGMGR_Handle *manager, int32_t moduleId, int32_t moduleMsgNr,
                           int32_t languageId, char *dest, int32_t *capacity,
                           ERRLIB_ErrorStack *stack, va_list *args) {
  if (dest == nullptr || capacity == nullptr || *capacity < 1) return 1;
  int32_t cap = *capacity;
  int lang = languageId == MSGMGR_LANG_DUTCH ? 1 : 0;

  // Built before any lookup because it has two uses: the text for most failures, and the default
  // whose address tells a missing catalogue entry from a found one.
  char fallback[160];
  snprintf(fallback, sizeof fallback, gMSGMGR_DefaultMsg[lang], moduleMsgNr, moduleId, languageId);

  // The numbers of these modules are system error codes, so they need neither a manager nor the
  // catalogue.
  if (moduleId == MOD_OS || moduleId == MOD_CRT || moduleId == MOD_TCPIP) {
    char buf[256];
    // Uses the form of strerror_r that returns the text, which need not be in buf, so only the
    // returned pointer may be read.
    const char *text = strerror_r(moduleMsgNr, buf, sizeof buf);
    if (text == nullptr || *text == '\0') {
      copyCut(dest, cap, fallback);
      return 1;
    }
    copyCut(dest, cap, text);
    return 0;
  }

  if (manager == nullptr) {
    copyCut(dest, cap, gMSGMGR_RscOpenFailedMsg[lang]);
    return 1;
  }
  // Opened once and kept until MSGMGR_Destroy. After a failed open, opened stays 0 and the next
  // call tries again; openFailed only records the last outcome.
  if (!manager->opened) {
    nl_catd cat = catopen(manager->path, 0);
    if (cat == (nl_catd)-1) {
      manager->openFailed = 1;
      // The text names the file looked for: "... resource. (path)".
      char named[kNamedFailureRoom];
      snprintf(named, sizeof named, "%s (%s)", gMSGMGR_RscOpenFailedMsg[lang], manager->path);
      copyCut(dest, cap, named);
      return 1;
    }
    manager->catalogue = cat;
    manager->opened = 1;
    manager->openFailed = 0;
  }

  int32_t global = 0;
  // A number outside the module's interval stops here, or the lookup could return another module's
  // message.
  if (globalNumber(moduleId, moduleMsgNr, &global) != 0) {
    copyCut(dest, cap, fallback);
    return 1;
  }
  // The language id selects the catalogue's set and the global number the message within it. If
  // either is missing, catgets returns the fallback pointer itself, so comparing addresses is
  // enough.
  const char *text = catgets(manager->catalogue, languageId, global, fallback);
  if (text == nullptr || text == fallback) {
    copyCut(dest, cap, fallback);
    return 1;
  }

  // Without arguments the text is copied unformatted, with any percent signs as they stand.
  if (args == nullptr) {
    size_t len = copyCut(dest, cap, text);
    if (len >= (size_t)cap) *capacity = clampSize((int64_t)len);
    return 0;
  }

  int32_t needed = 0;
  MSGMGR_MessageSize_Calculate(&needed, text, stack, args);
  // With an estimate of 19, a capacity of 20 is formatted straight into dest, while 19 takes the
  // detour through a block.
  if (needed < cap) {
    formatInCLocale(dest, (size_t)cap, text, args);
    return 0;
  }
  char *block = (char *)MMFLAT_New(needed, MM_AT(stack));
  if (block == nullptr) {
    copyCut(dest, cap, fallback);
    return 1;
  }
  formatInCLocale(block, (size_t)needed, text, args);
  // The estimate may exceed the real length, so the whole text can still fit in dest here;
  // *capacity is set to the estimate either way.
  copyCut(dest, cap, block);
  MMFLAT_Free(block, MM_AT(stack));
  *capacity = needed;
  return 0;
}
