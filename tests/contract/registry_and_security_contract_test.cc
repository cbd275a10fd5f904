// The platform contract: the registry keys of the event source, who may change a
// file, and the description and recovery settings of a service entry
// (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// ASCII letters only, like lower_case below; the tests use the pair to spell a key in cases other
// than its own.
std::string upper_case(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return text;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return text;
}

// --- The registry -----------------------------------------------------------------

// The suite's own keys below HKEY_LOCAL_MACHINE, each below the one before.
const char kTestKey[] = "SOFTWARE\\NvxContract";
const char kParent[] = "SOFTWARE\\NvxContract\\Parent";
// Creating this key creates the two above it where they are missing. Removal has to go the other
// way, from here up.
const char kChild[] = "SOFTWARE\\NvxContract\\Parent\\Child";

// Leaves the registry as it was: on Windows nothing else removes the suite's keys.
class RegistryContract : public Contract {
 protected:
  // Runs after a failed ASSERT as well. The codes of the deletions are ignored because a test may
  // have made none of the keys, or removed them already.
  void TearDown() override {
    // Deepest first: RegDeleteKeyA removes only a key without subkeys.
    for (const char* key : {kChild, kParent, kTestKey}) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    Contract::TearDown();
  }
};

// RegCreateKeyExA below HKEY_LOCAL_MACHINE as the installer calls it.
LONG create_key(const std::string& sub_key, REGSAM access, HKEY* key, DWORD* disposition) {
  // The result is the returned code, not the last error. The access asked for applies to the
  // handle given back, which the caller closes; disposition may be NULL where it doesn't matter. A
  // non-volatile key outlives the process, so the fixture has to delete it.
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                         access, NULL, key, disposition);
}

TEST_F(RegistryContract, RegCreateKeyCreatesAKeyAndItsMissingParentsOrOpensAnExistingOne) {
  struct Case {
    const char* key;
    DWORD disposition;
  };
  // The order of the rows matters. The first creates the child and, on the way, the parent, so the
  // second finds a parent that no row asked for by itself.
  const Case cases[] = {
      {kChild, REG_CREATED_NEW_KEY},
      {kParent, REG_OPENED_EXISTING_KEY},
      {kChild, REG_OPENED_EXISTING_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Reset for each row, so that a failed call can't lead to closing the handle of the row
    // before.
    HKEY key = NULL;
    DWORD disposition = kSentinel;
    EXPECT_EQ(create_key(c.key, KEY_SET_VALUE, &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, c.disposition);
    if (key != NULL) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
  }
}

TEST_F(RegistryContract, KeyNamesCompareWithoutRegardToCase) {
  HKEY key = NULL;
  ASSERT_EQ(create_key(kChild, KEY_SET_VALUE, &key, NULL), ERROR_SUCCESS);
  // Closes the handle only; the key stays for the calls below to find.
  RegCloseKey(key);
  // The constant is in mixed case, so neither spelling equals it. A registry that minded case
  // would report a new key.
  for (const std::string& typed : {upper_case(kChild), lower_case(kChild)}) {
    SCOPED_TRACE(typed);
    DWORD disposition = kSentinel;
    EXPECT_EQ(create_key(typed, KEY_SET_VALUE, &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
  }
  // Deletes by one spelling, then finds nothing under the other: there was one key all along, not
  // one for each spelling.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, upper_case(kChild).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kChild), ERROR_FILE_NOT_FOUND);
}

// A value left by an earlier install gives way to the new one, byte for byte: an
// expandable text keeps its terminator and its unexpanded %SystemRoot%.
TEST_F(RegistryContract, RegSetValueReplacesAnOlderValueWhichReadsBackExactly) {
  const DWORD kOldTypes = 1, kNewTypes = 7;
  struct Case {
    const char* name;
    DWORD type;
    // Strings used as plain byte buffers: they may hold zero bytes, and their size is the size of
    // the data.
    std::string older, newer;
  };
  // The lengths are given so that the terminator becomes part of the data: 14 characters and a
  // zero make 15, and 29 and a zero make 30. Built from the literal alone, the string would stop
  // before the zero. The numbers are copied as the 4 bytes they have in memory.
  const Case cases[] = {
      {"EventMessageFile", REG_EXPAND_SZ, std::string("C:\\nvx\\old.exe", 15),
       std::string("%SystemRoot%\\nvx\\nvxcheck.exe", 30)},
      {"TypesSupported", REG_DWORD, std::string(reinterpret_cast<const char*>(&kOldTypes), 4),
       std::string(reinterpret_cast<const char*>(&kNewTypes), 4)},
  };
  HKEY key = NULL;
  ASSERT_EQ(create_key(kParent, KEY_SET_VALUE, &key, NULL), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The older value is written first under the same name, and the longer text then replaces a
    // shorter one.
    for (const std::string& data : {c.older, c.newer}) {
      EXPECT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(data.data()),
                               (DWORD)data.size()),
                ERROR_SUCCESS);
    }
    DWORD type = kSentinel;
    std::string read;
    // Read through the helper because the handle above was opened with KEY_SET_VALUE only, which
    // doesn't allow a query.
    ASSERT_TRUE(contract_registry_value(kParent, c.name, &type, &read));
    EXPECT_EQ(type, c.type);
    // Compares size and bytes, so a lost terminator or an expanded %SystemRoot% would both fail
    // here.
    EXPECT_EQ(read, c.newer);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryContract, RegSetValueOnAKeyOpenedWithoutSetValueFailsWithAccessDenied) {
  const DWORD kTypes = 7;
  HKEY key = NULL;
  // The handle gets other rights on the key but not KEY_SET_VALUE. What counts is what the handle
  // was opened with, even where the account itself could write.
  ASSERT_EQ(create_key(kParent, KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY, &key, NULL), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&kTypes), sizeof kTypes),
            ERROR_ACCESS_DENIED);
  DWORD type = 0;
  std::string read;
  // The refused call must leave no value behind. This relies on the key being fresh, which the
  // fixture's clean-up after each test provides.
  EXPECT_FALSE(contract_registry_value(kParent, "TypesSupported", &type, &read));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryContract, RegDeleteKeyRemovesOnlyAnExistingKeyWithoutSubkeys) {
  HKEY key = NULL;
  ASSERT_EQ(create_key(kChild, KEY_SET_VALUE, &key, NULL), ERROR_SUCCESS);
  RegCloseKey(key);
  struct Case {
    std::string key;
    LONG code;
  };
  // Each row depends on those before it. The parent is refused while the child exists, the child
  // goes and is then missing, and only then can the parent be deleted.
  const Case cases[] = {
      {std::string(kTestKey) + "\\Missing", ERROR_FILE_NOT_FOUND},
      {kParent, ERROR_ACCESS_DENIED},
      {kChild, ERROR_SUCCESS},
      {kChild, ERROR_FILE_NOT_FOUND},
      {kParent, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.key.c_str()), c.code);
  }
}

TEST_F(RegistryContract, AClosedKeyHandleIsInvalid) {
  const DWORD kTypes = 7;
  HKEY key = NULL;
  ASSERT_EQ(create_key(kParent, KEY_SET_VALUE, &key, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The variable still holds the closed value, and no key is opened in between that could be given
  // the same one.
  EXPECT_EQ(RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&kTypes), sizeof kTypes),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// The installer reports the code a registry call returns; the last error is someone
// else's, whether the call succeeded or failed.
TEST_F(RegistryContract, RegistryCallsReturnTheirCodeAndLeaveTheLastErrorAlone) {
  const DWORD kTypes = 7;
  // Three handles to the same key: one that may write, one that may only read, and one closed at
  // once to serve as the invalid one.
  HKEY writable = NULL, read_only = NULL, closed = NULL;
  ASSERT_EQ(create_key(kParent, KEY_SET_VALUE, &writable, NULL), ERROR_SUCCESS);
  ASSERT_EQ(create_key(kParent, KEY_QUERY_VALUE, &read_only, NULL), ERROR_SUCCESS);
  ASSERT_EQ(create_key(kParent, KEY_QUERY_VALUE, &closed, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // The value and its data are the same in every call, so the handle alone decides the outcome.
  auto set_types = [&kTypes](HKEY key) {
    return RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&kTypes), sizeof kTypes);
  };
  struct Case {
    const char* call;
    // Holds the call without making it. The loop makes it between setting and reading the last
    // error; a call made while the table was being built would show nothing about that.
    std::function<LONG()> make;
    LONG code;
  };
  // The closed handle's rows come before any key is opened again, which may reuse
  // its value.
  HKEY child = NULL;
  // The rows run in order and share `child` by reference: one row fills it and a later one closes
  // it. The parent's deletion is refused because the child still exists; the child is then deleted
  // once with success and once as missing.
  const Case cases[] = {
      {"RegSetValueExA closed", [&] { return set_types(closed); }, ERROR_INVALID_HANDLE},
      {"RegCloseKey closed", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"RegCreateKeyExA", [&] { return create_key(kChild, KEY_SET_VALUE, &child, NULL); },
       ERROR_SUCCESS},
      {"RegSetValueExA", [&] { return set_types(writable); }, ERROR_SUCCESS},
      {"RegSetValueExA read-only", [&] { return set_types(read_only); }, ERROR_ACCESS_DENIED},
      {"RegCloseKey", [&] { return RegCloseKey(child); }, ERROR_SUCCESS},
      {"RegDeleteKeyA with a subkey", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParent); },
       ERROR_ACCESS_DENIED},
      {"RegDeleteKeyA", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, kChild); }, ERROR_SUCCESS},
      {"RegDeleteKeyA missing", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, kChild); },
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    SetLastError(kSentinel);
    LONG code = c.make();
    // Read before any EXPECT, whose own work could change the last error.
    DWORD error = GetLastError();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(error, kSentinel);
  }
  RegCloseKey(writable);
  RegCloseKey(read_only);
}

// --- Who may change a file ----------------------------------------------------------

const char kSystem[] = "S-1-5-18";
const char kUsers[] = "S-1-5-32-545";
const char kEveryone[] = "S-1-1-0";
// Comes to 0x1200A9. It is compared as a whole mask, so it has to match the entry of a DACL bit
// for bit.
const DWORD kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// An entry of a DACL as the permission check reads it.
struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  // Kept as text and not as a pointer, so that an entry stays valid after dacl_of has freed the
  // descriptor it came from.
  std::string sid;
};

// The SID at `sid` written as "S-1-5-32-545".
std::string sid_text(const BYTE* sid) {
  // Byte 0 is the revision, byte 1 the number of sub-authorities, and bytes 2 to 7 the authority
  // with its highest byte first. The sub-authorities are little-endian: for S-1-5-32-545 the last
  // four bytes are 21 02 00 00, which is 0x221 or 545.
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (BYTE i = 0; i < sid[1]; ++i) {
    DWORD sub;
    // Copied instead of read through a DWORD pointer, so the SID need not be aligned.
    memcpy(&sub, sid + 8 + 4u * i, sizeof sub);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// The DACL of `path` walked with GetAce; the descriptor released with LocalFree.
DWORD dacl_of(const std::string& path, std::vector<Entry>* entries) {
  // Points into the descriptor, so every entry has to be copied out before the descriptor is
  // freed.
  PACL dacl = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  SetLastError(kSentinel);
  DWORD code = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     NULL, NULL, &dacl, NULL, &descriptor);
  // On failure `entries` stays as it was and nothing is freed. The code goes back to the caller,
  // as some tests expect a failure.
  if (code != ERROR_SUCCESS) return code;
  EXPECT_NE(descriptor, (PSECURITY_DESCRIPTOR)NULL);
  EXPECT_NE(dacl, (PACL)NULL);
  // A NULL DACL has been reported just above, but the function goes on, so the loop must guard
  // against it. The checks here are all EXPECT because a fatal gtest assertion can only be used in
  // a function that returns void.
  for (DWORD i = 0; dacl != NULL && i < dacl->AceCount; ++i) {
    LPVOID ace = NULL;
    SetLastError(kSentinel);
    EXPECT_TRUE(GetAce(dacl, i, &ace)) << i << ": " << GetLastError();
    if (ace == NULL) continue;
    // Entries that allow and entries that deny have the same layout: header, mask, then the SID.
    // One type can therefore read both, and the entry type is kept to tell them apart later.
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is only the first four bytes of the SID, which runs on past the end of the
    // structure; that is why its address is taken and not its value.
    entries->push_back(Entry{allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                             sid_text(reinterpret_cast<const BYTE*>(&allowed->SidStart))});
  }
  EXPECT_EQ(LocalFree(descriptor), (HLOCAL)NULL);
  return code;
}

// Looks for one entry with exactly this mask. It doesn't add up several entries, weigh those that
// deny or resolve groups: an entry with FILE_ALL_ACCESS is no match for kReadAndExecute.
// Inherit-only entries are passed over, as they apply to what a folder holds and not to the
// folder.
bool allows(const std::vector<Entry>& entries, const char* sid, ACCESS_MASK mask) {
  for (const Entry& entry : entries) {
    if (entry.type == ACCESS_ALLOWED_ACE_TYPE && (entry.flags & INHERIT_ONLY_ACE) == 0 &&
        entry.sid == sid && entry.mask == mask) {
      return true;
    }
  }
  return false;
}

TEST_F(Contract, GetNamedSecurityInfoGivesAFileAndItsFolderADaclToWalkAndFree) {
  std::string file = contract_make_file("present.exe");  // C:\nvxcontract\present.exe
  // Wine makes the entry of the Unix mode's other bits Everyone's, where Windows gives
  // Users read and execute.
  const char* reader = contract_on_wine() ? kEveryone : kUsers;
  for (const std::string& path : {file, file.substr(0, file.rfind('\\'))}) {
    SCOPED_TRACE(path);
    std::vector<Entry> entries;
    EXPECT_EQ(dacl_of(path, &entries), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(allows(entries, kSystem, FILE_ALL_ACCESS));
    EXPECT_TRUE(allows(entries, reader, kReadAndExecute));
  }
}

// A folder made directly under the drive's root (C:\nvxcontract) inherits from it that
// Authenticated Users may modify the folder and what it holds, which "-install" from
// such a folder warns of; the root itself they may only add folders to.
TEST_F(Contract, AFolderMadeUnderTheRootLetsAuthenticatedUsersModifyItAndItsFiles) {
  WineDiffers wine({8, 10},
                   "every DACL comes from the Unix mode (owner, SYSTEM, Everyone); the root "
                   "hands nothing down",
                   {{"Value of: allows(entries, kAuthenticatedUsers, kModify)", "present.exe"},
                    {"Value of: allows(entries, kAuthenticatedUsers, kModify)", "nvxcontract"},
                    {"Value of: allows(root, kAuthenticatedUsers, ", "Actual: false"}});
  const char kAuthenticatedUsers[] = "S-1-5-11";
  // Comes to 0x1301BF, the mask of a single entry that grants modify; leaving out DELETE would
  // give 0x1201BF and match nothing there.
  const DWORD kModify = kReadAndExecute | FILE_GENERIC_WRITE | DELETE;
  std::string file = contract_make_file("present.exe");
  for (const std::string& path : {file, file.substr(0, file.rfind('\\'))}) {
    SCOPED_TRACE(path);
    std::vector<Entry> entries;
    EXPECT_EQ(dacl_of(path, &entries), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(allows(entries, kAuthenticatedUsers, kModify));
  }
  std::vector<Entry> root;
  EXPECT_EQ(dacl_of("C:\\", &root), (DWORD)ERROR_SUCCESS);
  // An entry that the root only hands down is inherit-only, and allows passes over it, so it
  // doesn't count as a right on the root itself.
  EXPECT_FALSE(allows(root, kAuthenticatedUsers, kModify));
  // On a folder this bit is the right to add subfolders; it has the same value as
  // FILE_ADD_SUBDIRECTORY.
  EXPECT_TRUE(allows(root, kAuthenticatedUsers, FILE_APPEND_DATA));
}

TEST_F(Contract, GetNamedSecurityInfoOfADoubledBackslashNamesTheSameFile) {
  std::string path = contract_make_file("present.exe");
  std::string after_drive = path, before_name = path;
  // Gives C:\\nvxcontract\present.exe here and C:\nvxcontract\\present.exe below.
  after_drive.insert(after_drive.find('\\'), "\\");
  before_name.insert(before_name.rfind('\\'), "\\");
  std::vector<Entry> plain;
  // The plain spelling sets what the others are measured by, so the test can't go on without it.
  ASSERT_EQ(dacl_of(path, &plain), (DWORD)ERROR_SUCCESS);
  for (const std::string& spelling : {after_drive, before_name}) {
    SCOPED_TRACE(spelling);
    std::vector<Entry> entries;
    EXPECT_EQ(dacl_of(spelling, &entries), (DWORD)ERROR_SUCCESS);
    // Only the number of entries is compared; together with the success code it stands for "the
    // same file".
    EXPECT_EQ(entries.size(), plain.size());
  }
}

// The permission check reports the code returned; what the call leaves as the last
// error is not documented, and not read.
TEST_F(Contract, GetNamedSecurityInfoOfAMissingPathReturnsNotFound) {
  std::string file = contract_make_file("present.exe");
  std::string folder = file.substr(0, file.rfind('\\'));
  struct Case {
    std::string path;
    DWORD code;
  };
  // The code depends on which part is missing. With the folder present and the last name absent it
  // is "file not found", with or without an extension; with a folder missing on the way it is
  // "path not found".
  const Case cases[] = {
      {folder + "\\missing.exe", ERROR_FILE_NOT_FOUND},
      {folder + "\\missing", ERROR_FILE_NOT_FOUND},
      {folder + "\\missing\\nvxcheck.exe", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<Entry> entries;
    EXPECT_EQ(dacl_of(c.path, &entries), c.code);
  }
}

// --- The description and recovery of a service entry -------------------------------

const char kDescription[] = "Keeps the Norvaxis service running.";

// The structure returned keeps a pointer to `actions`, so the caller provides room for three and
// keeps it alive until the call that uses it. Each restart comes after 60000 ms, a minute, and the
// failure count starts over after 86400 seconds, a day. The two NULLs leave the reboot message and
// the command unchanged.
SERVICE_FAILURE_ACTIONSA restarts(SC_ACTION* actions) {
  for (int i = 0; i < 3; ++i) actions[i] = SC_ACTION{SC_ACTION_RESTART, 60000};
  SERVICE_FAILURE_ACTIONSA failure_actions = {86400, NULL, NULL, 3, actions};
  return failure_actions;
}

TEST_F(Contract, ChangeServiceConfig2SetsADescriptionThatReadsBack) {
  SC_HANDLE service = install(kModeRuns, SERVICE_CHANGE_CONFIG);
  // The structure takes a non-const pointer although the text is only read when the description is
  // set, hence the cast.
  SERVICE_DESCRIPTIONA description = {const_cast<char*>(kDescription)};
  SetLastError(kSentinel);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description))
      << GetLastError();
  // Read back by name and not through `service`, whose handle carries only the right to change the
  // configuration.
  EXPECT_EQ(contract_service_description(name().c_str()), kDescription);
}

TEST_F(Contract, ChangeServiceConfig2SetsRestartsOnAHandleThatMayStartTheService) {
  SC_HANDLE service = install(kModeRuns, SERVICE_CHANGE_CONFIG | SERVICE_START);
  SC_ACTION actions[3];
  SERVICE_FAILURE_ACTIONSA failure_actions = restarts(actions);
  SetLastError(kSentinel);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions))
      << GetLastError();
}

// Windows documents that a restart is asked of the service manager through the handle
// given, which must therefore have SERVICE_START.
TEST_F(Contract, ChangeServiceConfig2OfRestartsWithoutServiceStartFailsWithAccessDenied) {
  WineDiffers wine({8, 10},
                   "SERVICE_CONFIG_FAILURE_ACTIONS with SC_ACTION_RESTART succeeds on a handle "
                   "without SERVICE_START",
                   {{"Value of: result\n  Actual: true"}, {which_is("error", kSentinel)}});
  SC_HANDLE service = install(kModeRuns, SERVICE_CHANGE_CONFIG);
  SC_ACTION actions[3];
  SERVICE_FAILURE_ACTIONSA failure_actions = restarts(actions);
  SetLastError(kSentinel);
  // Result and error are saved before either check, so that reporting the first can't disturb the
  // second. The expected Wine texts above contain both variable names, so a rename has to reach
  // them too.
  BOOL result = ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions);
  DWORD error = GetLastError();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
}

// The flag takes the same right as the other levels.
TEST_F(Contract, ChangeServiceConfig2SetsTheFlagForStopsWithAnErrorGivenChangeConfig) {
  WineDiffers wine({8, 10},
                   "SERVICE_CONFIG_FAILURE_ACTIONS_FLAG fails with ERROR_INVALID_PARAMETER "
                   "whatever the handle's rights (a case of its own)",
                   {{which_is("result != 0", "false"), "\n87\n"},
                    {which_is("error", ERROR_INVALID_PARAMETER), "c.error\n    Which is: 5"}});
  std::string full = name();
  struct Case {
    SC_HANDLE service;
    DWORD error;  // 0: succeeds
  };
  // The rows of a braced list are evaluated in order, so the service is installed by the time the
  // second row opens it by name.
  const Case cases[] = {
      {install(kModeRuns, SERVICE_CHANGE_CONFIG), 0},
      {open(full, SERVICE_START | SERVICE_QUERY_STATUS), ERROR_ACCESS_DENIED},
  };
  SERVICE_FAILURE_ACTIONS_FLAG on_error_stops = {TRUE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SetLastError(kSentinel);
    BOOL result = ChangeServiceConfig2A(c.service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                        &on_error_stops);
    DWORD error = GetLastError();
    EXPECT_EQ(result != FALSE, c.error == 0) << error;
    // The last error means something only after a failure, so the row that succeeds doesn't check
    // it.
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// Wine and Windows before Vista have no level that makes the failure actions follow a
// stop with an error code: they refuse it on any handle, and take the actions
// themselves all the same.
TEST_F(Contract, ChangeServiceConfig2OfTheFlagWhereThePlatformLacksItFailsWithItsCode) {
  // Zero means that the platform knows this level and there is nothing to test here; any other
  // value is the very code that the refusals below must give.
  const DWORD refusal = contract_without_failure_actions_flag();
  if (refusal == 0) {
    GTEST_SKIP() << "this platform has SERVICE_CONFIG_FAILURE_ACTIONS_FLAG";
  }
  SC_HANDLE service = install(kModeRuns, SERVICE_CHANGE_CONFIG | SERVICE_START);
  SC_ACTION actions[3];
  SERVICE_FAILURE_ACTIONSA failure_actions = restarts(actions);
  SetLastError(kSentinel);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions))
      << GetLastError();
  // The second handle lacks the right to change the configuration. Getting the same code from
  // both, and not ERROR_ACCESS_DENIED from the second, shows that the level itself is refused.
  const SC_HANDLE cases[] = {service, open(name(), SERVICE_QUERY_STATUS)};
  SERVICE_FAILURE_ACTIONS_FLAG on_error_stops = {TRUE};
  for (SC_HANDLE handle : cases) {
    SCOPED_TRACE(handle == service ? "with SERVICE_CHANGE_CONFIG" : "without it");
    SetLastError(kSentinel);
    BOOL result = ChangeServiceConfig2A(handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                        &on_error_stops);
    DWORD error = GetLastError();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, refusal);
  }
}

// The required privileges, a multi-string, take SERVICE_CHANGE_CONFIG as the other
// levels do, and the service manager holds the list as given.
TEST_F(Contract, ChangeServiceConfig2StatesTheRequiredPrivilegesGivenChangeConfig) {
  WineDiffers wine({8, 10},
                   "SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO fails with ERROR_INVALID_PARAMETER "
                   "whatever the handle's rights, and no list is held",
                   {{which_is("result != 0", "false"), "\n87\n"},
                    {which_is("contract_service_required_privileges(full.c_str())", "{}")},
                    {which_is("error", ERROR_INVALID_PARAMETER), "c.error\n    Which is: 5"}});
  std::string full = name();
  struct Case {
    SC_HANDLE service;
    DWORD error;  // 0: succeeds
  };
  const Case cases[] = {
      {install(kModeRuns, SERVICE_CHANGE_CONFIG), 0},
      {open(full, SERVICE_START | SERVICE_QUERY_STATUS), ERROR_ACCESS_DENIED},
  };
  // A multi-string ends with an empty string. The zero written here and the one the compiler adds
  // make the two needed: 23 characters and 2 zeros, 25 bytes. It is a local array because the
  // structure takes a non-const pointer.
  char only[] = "SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOA privileges = {only};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SetLastError(kSentinel);
    BOOL result =
        ChangeServiceConfig2A(c.service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges);
    DWORD error = GetLastError();
    EXPECT_EQ(result != 0, c.error == 0) << error;
    if (c.error == 0) {
      // One element is expected: the list as given, with no empty string made from the closing
      // terminator.
      EXPECT_EQ(contract_service_required_privileges(full.c_str()),
                std::vector<std::string>{"SeChangeNotifyPrivilege"});
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_F(Contract, ChangeServiceConfig2WithoutChangeConfigFailsWithAccessDenied) {
  // The handle does have SERVICE_START, which restarts also need, so the refusal can only come
  // from the missing SERVICE_CHANGE_CONFIG.
  SC_HANDLE service = install(kModeRuns, SERVICE_START | SERVICE_QUERY_STATUS);
  SERVICE_DESCRIPTIONA description = {const_cast<char*>(kDescription)};
  SC_ACTION actions[3];
  SERVICE_FAILURE_ACTIONSA failure_actions = restarts(actions);
  struct Case {
    DWORD level;
    LPVOID info;
  };
  // The level decides which structure `info` must point to, so the two columns of a row belong
  // together.
  const Case cases[] = {
      {SERVICE_CONFIG_DESCRIPTION, &description},
      {SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetLastError(kSentinel);
    BOOL result = ChangeServiceConfig2A(service, c.level, c.info);
    DWORD error = GetLastError();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
  }
  // A refused call must not take effect in part: the new service still has no description.
  EXPECT_EQ(contract_service_description(name().c_str()), "");
}

}  // namespace
