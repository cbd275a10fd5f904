// The stand-in's registry: keys, values, handles and the codes the calls return.
#include "tests/standin/standin_test_service.h"

#include <string>
#include <vector>

namespace {

using namespace standin_test;

// Relative to HKEY_LOCAL_MACHINE, as both the calls and the test-side functions expect. The mixed
// case matters, because the tests look the key up in other spellings.
const char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvaxis Check";

// Opens `sub_key` below HKEY_LOCAL_MACHINE; the handle is null when that failed.
LONG create(const char* sub_key, REGSAM access, HKEY* key, DWORD* disposition = nullptr) {
  *key = nullptr;
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                         nullptr, key, disposition);
}

LONG set_text(HKEY key, const char* name, const std::string& text) {
  // The size includes the terminating null, so "x" is stored as two bytes.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

TEST_F(Standin, RegCreateKeyMakesTheKeyAndItsParentsOrOpensItInAnyCase) {
  HKEY created, opened;
  DWORD disposition = 0;
  ASSERT_EQ(create(kKey, KEY_SET_VALUE, &created, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Only the full path was asked for; this parent was made along the way.
  EXPECT_TRUE(standin_registry_key_exists("system\\currentcontrolset\\services\\eventlog"));
  EXPECT_TRUE(standin_registry_key_exists(kKey));
  ASSERT_EQ(create("SYSTEM\\CURRENTCONTROLSET\\services\\EventLog\\application\\NORVAXIS CHECK",
                   KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &opened, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Opening again gives a handle of its own, which has to be closed separately.
  EXPECT_NE(opened, created);
  EXPECT_EQ(standin_open_registry_keys(), 2);

  // Below an open key, and an empty name for that key itself.
  HKEY child, same;
  // Works because `opened` was given KEY_CREATE_SUB_KEY; `created` has only KEY_SET_VALUE and
  // would be refused.
  ASSERT_EQ(RegCreateKeyExA(opened, "Child", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(standin_registry_key_exists(std::string(kKey) + "\\child"));
  ASSERT_EQ(RegCreateKeyExA(opened, "", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &same, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  for (HKEY key : {created, opened, child, same}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(standin_open_registry_keys(), 0);
}

TEST_F(Standin, RegSetValueReplacesTypeAndBytesAndNeedsSetValueAccess) {
  standin_registry_set_value(kKey, "EventMessageFile", REG_SZ, "C:\\old.exe");
  // The explicit length is needed: built from the bare literal, the string would stop at the first
  // null and hold one byte.
  standin_registry_set_value(kKey, "CategoryCount", REG_DWORD, std::string("\1\0\0\0", 4));
  HKEY key;
  ASSERT_EQ(create(kKey, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const char path[] = "C:\\nvx\\nvxcheck.exe";
  // Differs from the stored value in case, type and bytes, so it must replace that entry and not
  // add a second one.
  ASSERT_EQ(RegSetValueExA(key, "EVENTMESSAGEFILE", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(path), sizeof path),
            ERROR_SUCCESS);
  StandinRegistryValue value;
  ASSERT_TRUE(standin_registry_value(kKey, "eventmessagefile", &value));
  EXPECT_EQ(value.name, "EVENTMESSAGEFILE");
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_EXPAND_SZ));
  // sizeof counts the terminating null, so all 20 bytes must come back, not just the 19
  // characters.
  EXPECT_EQ(value.data, std::string(path, sizeof path));
  // The other value stays as it was.
  std::vector<StandinRegistryValue> values = standin_registry_values(kKey);
  ASSERT_EQ(values.size(), 2u);
  // Set second but listed first: the order follows the names, not the order of the writes.
  EXPECT_EQ(values[0].name, "CategoryCount");
  EXPECT_EQ(values[0].data, std::string("\1\0\0\0", 4));
  EXPECT_FALSE(standin_registry_value(kKey, "TypesSupported", &value));

  // One write of a value "Flag" through a fresh handle opened with `access`; `result` is the code
  // RegSetValueExA must return.
  struct Case {
    const char* what;
    REGSAM access;
    DWORD reserved;
    const BYTE* data;
    LONG result;
  };
  const BYTE byte = 1;
  const Case cases[] = {
      {"read access only", KEY_QUERY_VALUE, 0, &byte, ERROR_ACCESS_DENIED},
      {"generic write", GENERIC_WRITE, 0, &byte, ERROR_SUCCESS},
      {"reserved not zero", KEY_SET_VALUE, 1, &byte, ERROR_INVALID_PARAMETER},
      {"no data for a size", KEY_SET_VALUE, 0, nullptr, 998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY other;
    ASSERT_EQ(create(kKey, c.access, &other), ERROR_SUCCESS);
    // The size is 1 in each case, which is what makes the null data an error.
    EXPECT_EQ(RegSetValueExA(other, "Flag", c.reserved, REG_SZ, c.data, 1), c.result);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  }
  // Two values from before plus "Flag", which only the generic write case stored; the refused
  // writes left nothing behind.
  EXPECT_EQ(standin_registry_values(kKey).size(), 3u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Standin, RegDeleteKeyTakesOnlyAnExistingKeyWithoutSubkeys) {
  // Adding the child also makes kKey, which the next call then fails to delete because of that
  // child.
  standin_registry_add_key(std::string(kKey) + "\\Child");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(standin_registry_key_exists(kKey));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kKey) + "\\CHILD").c_str()),
            ERROR_SUCCESS);
  EXPECT_FALSE(standin_registry_key_exists(std::string(kKey) + "\\Child"));

  // A handle outlives its key, but nothing more can be written through it.
  HKEY key;
  // The child is gone now, so the key can be deleted while this handle is open on it.
  ASSERT_EQ(create(kKey, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\eventlog"
                                              "\\application\\norvaxis check"),
            ERROR_SUCCESS);
  EXPECT_FALSE(standin_registry_key_exists(kKey));
  // Deleting takes the named key alone; its parents stay, even when left empty.
  EXPECT_TRUE(standin_registry_key_exists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"));
  EXPECT_EQ(set_text(key, "EventMessageFile", "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_FILE_NOT_FOUND);
  // A path whose parents are missing too gives the same code as a missing last part.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing\\Deeper"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle on a deleted key is still open, so neither the refused write nor the close counts as
  // stale.
  EXPECT_EQ(standin_stale_handle_uses(), 0);
}

TEST_F(Standin, RegistryCallsReturnTheirCodeAndLeaveTheLastError) {
  HKEY key;
  ASSERT_EQ(create(kKey, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Any registry call that touched the last error would replace this value, which is checked once
  // after all of them.
  const DWORD kUnrelated = 4242;
  SetLastError(kUnrelated);
  // A closed handle names no key.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(set_text(key, "x", "y"), ERROR_INVALID_HANDLE);
  HKEY child;
  EXPECT_EQ(RegCreateKeyExA(key, "x", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyA(key, "x"), ERROR_INVALID_HANDLE);
  // One each for the close, the write, the create and the delete through the closed handle.
  EXPECT_EQ(standin_stale_handle_uses(), 4);
  // Closing the root is allowed and changes nothing.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(create(kKey, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A new key cannot be made below one opened without the right to.
  HKEY parent;
  ASSERT_EQ(create(kKey, KEY_SET_VALUE, &parent), ERROR_SUCCESS);
  // The name has to be new: for an existing key the parent's missing right would not matter.
  EXPECT_EQ(RegCreateKeyExA(parent, "New", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  // The reserved argument is refused before a handle is made, so there is nothing to close and the
  // final count is zero.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 1, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), kUnrelated);
  EXPECT_EQ(standin_open_registry_keys(), 0);
}

}  // namespace
