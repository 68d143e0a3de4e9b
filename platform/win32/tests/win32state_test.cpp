// Registry and event-log calls of the Win32 stand-in over its root directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/win32/tests/tempdir.h"
#include "platform/win32/win32base.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32sim.h"
#include "platform/win32/win32svc.h"

namespace {

const BYTE kPoison = 0xFF;
const char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\Probe";

// Gives each test its own empty state: the root variable names a directory inside the temporary
// one. The fixture doesn't create that directory; the calls under test do so when they first store
// something.
class Win32StateTest : public win32test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, since path() needs the directory it makes. TearDown runs the
    // other way round, so the variable is gone before the directory is.
    TempDirTest::SetUp();
    setenv(win32sim::kRootVariable, path("root").c_str(), 1);
  }
  void TearDown() override {
    unsetenv(win32sim::kRootVariable);
    TempDirTest::TearDown();
  }
  // Opens a key for full access, creating it and its missing parents if need be. The caller must
  // close the handle.
  HKEY create(const char *name, DWORD *disposition = nullptr) {
    HKEY key = nullptr;
    DWORD d = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &d),
              ERROR_SUCCESS);
    if (disposition != nullptr) *disposition = d;
    return key;
  }
};

TEST_F(Win32StateTest, WithoutARootEverythingFails) {
  // Undoes the fixture's setting. The registry calls return their error code directly, while the
  // others return null and leave theirs in the last error.
  unsetenv(win32sim::kRootVariable);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(RegisterEventSourceA(nullptr, "quayrun"), nullptr);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32StateTest, KeysAndValuesWithoutCase) {
  DWORD disposition = 0;
  HKEY key = create(kKey, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Tab, percent sign and line break must come back unchanged from a registry kept in a text file;
  // "%41" must not turn into "A". With the terminator, which sizeof counts, the value is 16 bytes
  // long.
  const char text[] = "java -n\tP%41\r\nx";
  ASSERT_EQ(RegSetValueExA(key, "StartCommand", 0, REG_SZ, (const BYTE *)text, sizeof text),
            ERROR_SUCCESS);
  DWORD seven = 7;
  ASSERT_EQ(RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, (const BYTE *)&seven, 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // The same path in other letter case opens the existing key and does not make a second one.
  HKEY again = create("system\\CURRENTCONTROLSET\\services\\probe", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset\\SERVICES\\PROBE", 0,
                          KEY_READ, &read),
            ERROR_SUCCESS);
  char buffer[64];
  memset(buffer, kPoison, sizeof buffer);
  // The size goes both ways: the buffer's capacity, 64, on the way in and the value's length, 16,
  // on the way out.
  DWORD size = sizeof buffer, type = 0;
  ASSERT_EQ(RegQueryValueExA(read, "startcommand", nullptr, &type, (BYTE *)buffer, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  EXPECT_STREQ(buffer, text);
  DWORD number = 0;
  // Must be set again, since the query above left the text's length in it.
  size = sizeof number;
  ASSERT_EQ(RegQueryValueExA(read, "TypesSupported", nullptr, &type, (BYTE *)&number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 7u);
  // Too small a buffer: more data, the size needed, the buffer untouched.
  memset(buffer, kPoison, sizeof buffer);
  // 4 bytes can't hold the 16 of the value. The call reports 16 so that a caller can allocate and
  // ask again.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(read, "StartCommand", nullptr, &type, (BYTE *)buffer, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ((BYTE)buffer[0], kPoison);
  EXPECT_EQ(RegQueryValueExA(read, "StopCommand", nullptr, &type, (BYTE *)buffer, &size),
            ERROR_FILE_NOT_FOUND);
  // Read access does not write.
  EXPECT_EQ(RegSetValueExA(read, "X", 0, REG_SZ, (const BYTE *)"x", 2), ERROR_ACCESS_DENIED);
  RegCloseKey(read);

  struct stat st;
  ASSERT_EQ(stat(path("root/registry").c_str(), &st), 0);
  // The registry file is readable and writable for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Win32StateTest, DeleteOnlyLeaves) {
  RegCloseKey(create(kKey));
  HKEY open = create("SYSTEM\\CurrentControlSet\\Services\\Probe\\Sub");
  // Refused because the key still has the subkey Sub, and nothing is removed.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Probe\\sub"),
            ERROR_SUCCESS);
  // The handle was opened before the key was deleted. It stays a valid handle that must be closed,
  // but writing through it reports the deletion and doesn't bring the key back.
  EXPECT_EQ(RegSetValueExA(open, "X", 0, REG_SZ, (const BYTE *)"x", 2), ERROR_KEY_DELETED);
  RegCloseKey(open);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_FILE_NOT_FOUND);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Deleting the leaf leaves its parents, which were created along with it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Win32StateTest, AMalformedRegistryFileIsRefusedAndKept) {
  RegCloseKey(create(kKey));
  // The records before the bad line are still well formed, yet the whole file is refused, even for
  // opening a key that they hold.
  const std::string bad = readFile("root/registry") + "X\tnot a record\n";
  ASSERT_TRUE(writeFile("root/registry", bad));
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_GEN_FAILURE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_GEN_FAILURE);
  // The failed create must not rewrite the file: saving just the part it understood would lose the
  // rest.
  EXPECT_EQ(readFile("root/registry"), bad);
}

TEST_F(Win32StateTest, EventLogRecordsRoundTrip) {
  HANDLE log = RegisterEventSourceA(nullptr, "Pro\txy");
  ASSERT_NE(log, nullptr);
  // Tab, line break, percent sign and an empty last string are the cases that could blur the
  // borders between stored fields; the source name has a tab for the same reason.
  LPCSTR strings[] = {"a\tb", "line\r\nnext %1", ""};
  DWORD code = 1072;
  ASSERT_TRUE(ReportEventA(log, EVENTLOG_WARNING_TYPE, 0, 0xC0000001, nullptr, 3, sizeof code,
                           strings, &code));
  ASSERT_TRUE(
      ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 0x400007D1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(log));
  // The handle is no longer valid after deregistering, so this report is refused and the log keeps
  // two records.
  EXPECT_FALSE(ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  std::vector<win32sim::EventRecord> records;
  std::string error;
  ASSERT_TRUE(win32sim::readEventLog(&records, &error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, "Pro\txy");
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].id, 0xC0000001u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"a\tb", "line\r\nnext %1", ""}));
  // The data is the raw memory of code: 1072 is 0x430, stored low byte first as 30 04 00 00.
  EXPECT_EQ(records[0].data, (std::vector<BYTE>{0x30, 0x04, 0, 0}));
  EXPECT_TRUE(records[1].strings.empty());
  EXPECT_TRUE(records[1].data.empty());
  struct stat st;
  ASSERT_EQ(stat(path("root/eventlog/Application.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Win32StateTest, ServiceDatabase) {
  SC_HANDLE manager =
      OpenSCManagerA(nullptr, nullptr, GENERIC_READ | GENERIC_WRITE | SC_MANAGER_LOCK);
  ASSERT_NE(manager, nullptr);
  SC_LOCK lock = LockServiceDatabase(manager);
  ASSERT_NE(lock, nullptr);
  // The lock is exclusive even for the manager handle that already holds it.
  EXPECT_EQ(LockServiceDatabase(manager), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DATABASE_LOCKED);
  EXPECT_TRUE(UnlockServiceDatabase(lock));
  EXPECT_FALSE(UnlockServiceDatabase(lock));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_SERVICE_LOCK);
  // A lock whose holder is gone is taken over.
  ASSERT_TRUE(writeFile("root/scm/lock", "999999999\n"));
  lock = LockServiceDatabase(manager);
  EXPECT_NE(lock, nullptr);
  UnlockServiceDatabase(lock);

  SC_HANDLE service = CreateServiceA(
      manager, "Probe", "Probe", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_IGNORE, "\"/x/q.exe\" -s Probe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // Service names are compared without case, so "PROBE" collides with "Probe".
  EXPECT_EQ(CreateServiceA(manager, "PROBE", "PROBE", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, "x", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_EXISTS);
  EXPECT_EQ(CreateServiceA(manager, "a\\b", "a", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, "x", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
  EXPECT_TRUE(CloseServiceHandle(service));

  // Opened for querying only: the right to delete belongs to the handle, not to the service.
  SC_HANDLE reader = OpenServiceA(manager, "probe", SERVICE_QUERY_CONFIG);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(DeleteService(reader));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  SC_HANDLE deleter = OpenServiceA(manager, "Probe", DELETE);
  ASSERT_NE(deleter, nullptr);
  EXPECT_TRUE(DeleteService(deleter));
  // The service is now marked for deletion, but this handle still gets access denied: its rights
  // are checked before the mark.
  EXPECT_FALSE(DeleteService(reader));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(deleter));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  // A deleted service can't be opened again, although two handles to it are still open.
  EXPECT_EQ(OpenServiceA(manager, "Probe", DELETE), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(reader);
  CloseServiceHandle(deleter);
  EXPECT_TRUE(CloseServiceHandle(manager));
  EXPECT_FALSE(CloseServiceHandle(manager));
}

// These two only fill the parameters; the calls that take them fail below, so neither is expected
// to run.
void WINAPI noMain(DWORD, LPSTR *) {}
void WINAPI noHandler(DWORD) {}

TEST_F(Win32StateTest, DispatcherNeedsTheManagersChannel) {
  unsetenv(win32sim::kChannelVariable);
  // The table entry takes a non-const char pointer, so the name is an array and not a literal. The
  // null entry ends the table.
  char name[] = "Probe";
  SERVICE_TABLE_ENTRYA table[] = {{name, noMain}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  // A handler can't be registered either while no dispatcher is running the service.
  EXPECT_EQ(RegisterServiceCtrlHandlerA("Probe", noHandler), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_IN_EXE);
  SERVICE_STATUS status = {};
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
}

}  // namespace
