// Who may do what to a file in the stand-in: the DACLs it hands out, entry by entry,
// and the descriptors LocalFree releases.
#include "platform/standin/standin_test_service.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace standin_test;

struct Read {
  DWORD error;
  PACL dacl;
  PSECURITY_DESCRIPTOR descriptor;
};

Read read_dacl(const char* path) {
  // The DACL pointer starts out non-null, so a null afterwards proves that the call wrote it. When
  // the call fails it keeps this dummy value, so check the error before using it.
  Read r{ERROR_SUCCESS, reinterpret_cast<PACL>(1), nullptr};
  r.error = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &r.dacl, nullptr, &r.descriptor);
  return r;
}

// An entry as the platform lays it out: type, flags, size, mask, then the SID.
std::vector<unsigned char> entry_bytes(PACL dacl, DWORD index) {
  LPVOID ace = nullptr;
  // A refused entry gives an empty vector, which shows up as a mismatch in the comparison.
  if (!GetAce(dacl, index, &ace)) return {};
  const unsigned char* at = static_cast<const unsigned char*>(ace);
  const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
  return std::vector<unsigned char>(at, at + header->AceSize);
}

TEST_F(Standin, ADaclComesBackEntryByEntryInTheLayoutOfThePlatform) {
  standin_set_dacl("C:\\Nvx", {{ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, FILE_WRITE_DATA, "S-1-1-0"},
                               {ACCESS_ALLOWED_ACE_TYPE, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE,
                                GENERIC_ALL, "S-1-5-32-545"}});
  Read r = read_dacl("c:\\nvx");
  ASSERT_EQ(r.error, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(r.dacl, nullptr);
  EXPECT_EQ(r.dacl->AclRevision, ACL_REVISION);
  EXPECT_EQ(r.dacl->AceCount, 2);
  // Each entry takes 8 bytes for header and mask plus its SID, which is 8 bytes and 4 per
  // sub-authority: 8 + 12 = 20 for the first, 8 + 16 = 24 for the second.
  EXPECT_EQ(r.dacl->AclSize, sizeof(ACL) + 20 + 24);
  EXPECT_EQ(entry_bytes(r.dacl, 0),
            (std::vector<unsigned char>{1, 0x10, 20, 0, 2, 0, 0, 0,  // denied, inherited
                                        1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(entry_bytes(r.dacl, 1),
            (std::vector<unsigned char>{0, 0x09, 24, 0, 0, 0, 0, 0x10,
                                        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0}));
  LPVOID ace = nullptr;
  EXPECT_FALSE(GetAce(r.dacl, 2, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(standin_unreleased_security_descriptors(), 1u);
  EXPECT_EQ(LocalFree(r.descriptor), nullptr);
  EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
  // Released once only: a second release is a stale handle.
  EXPECT_EQ(LocalFree(r.descriptor), r.descriptor);
  EXPECT_EQ(standin_stale_handle_uses(), 1);
}

TEST_F(Standin, PathsWithoutADaclOfTheirOwnGetTheDefaultOrDoNotExist) {
  standin_add_file("C:\\nvx\\nvxcheck.exe");
  standin_set_no_dacl("C:\\open");
  standin_set_security_error("C:\\locked", ERROR_ACCESS_DENIED);
  const std::vector<unsigned char> kUsersReadAndExecute = {
      0, 0, 24, 0, 0xa9, 0, 0x12, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
  // None of these has security of its own. The file matches exactly, and the folder and the drive
  // root count as existing because the file's path begins with them, whatever the case or trailing
  // backslash.
  for (const char* existing : {"C:\\nvx\\nvxcheck.exe", "C:\\NVX", "C:\\nvx\\", "C:\\"}) {
    SCOPED_TRACE(existing);
    Read r = read_dacl(existing);
    ASSERT_EQ(r.error, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(r.dacl, nullptr);
    ASSERT_EQ(r.dacl->AceCount, 3);
    EXPECT_EQ(entry_bytes(r.dacl, 2), kUsersReadAndExecute);
    EXPECT_EQ(LocalFree(r.descriptor), nullptr);
  }
  Read open = read_dacl("C:\\open");
  EXPECT_EQ(open.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(open.dacl, nullptr);
  EXPECT_NE(open.descriptor, nullptr);
  EXPECT_EQ(LocalFree(open.descriptor), nullptr);
  EXPECT_EQ(read_dacl("C:\\locked").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // "C:\\nv" is the start of "C:\\nvx" as text but no folder above the file, because path_exists
  // compares with a backslash appended. Its parent is the drive root, hence file not found and not
  // path not found.
  EXPECT_EQ(read_dacl("C:\\nv").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(read_dacl("C:\\nvx\\nvxcheck").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
  // Queries are recorded before the lookup, so failed ones appear too, spelled as the caller wrote
  // them.
  EXPECT_EQ(standin_security_queries(),
            (std::vector<std::string>{"C:\\nvx\\nvxcheck.exe", "C:\\NVX", "C:\\nvx\\", "C:\\",
                                      "C:\\open", "C:\\locked", "C:\\nv", "C:\\nvx\\nvxcheck"}));
}

}  // namespace
