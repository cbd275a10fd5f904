// The platform contract: how a path is reached, as the permission check after an
// install follows it: the attributes that tell a junction or symbolic link, the path
// an open file is really at, and the security of what a handle is open to
// (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <string>

namespace {

// Folds the ASCII letters only and leaves other bytes as they are, whatever the locale. It works
// on its own copy of the text.
std::string lower_case(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return text;
}

TEST_F(Contract, GetFileAttributesTellsAFolderFromAFileAndNeitherIsALink) {
  std::string file = contract_make_file("present.exe");
  std::string folder = file.substr(0, file.rfind('\\'));
  struct Case {
    std::string path;
    bool directory;
  };
  // The root keeps its backslash, because "C:" alone means the current directory of that drive.
  for (const Case& c : {Case{folder, true}, Case{file, false}, Case{"C:\\", true}}) {
    SCOPED_TRACE(c.path);
    SetLastError(kSentinel);
    DWORD attributes = GetFileAttributesA(c.path.c_str());
    // Has to be fatal: INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit tested next
    // would read as present.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << GetLastError();
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  }
  SetLastError(kSentinel);
  EXPECT_EQ(GetFileAttributesA((folder + "\\missing.exe").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Contract, GetFinalPathNameByHandleGivesThePathWithItsDriveOrTheSizeItNeeds) {
  std::string file = contract_make_file("present.exe");
  std::string folder = file.substr(0, file.rfind('\\'));
  // The size for a buffer too small, for the file and then the folder.
  const char kTooSmall[] = "too_small";
  WineDiffers wine({8, 10},
                   "the size without the terminator, where Microsoft documents it counted; the "
                   "permission check takes either for a path that does not fit",
                   {{which_is(kTooSmall, ("\\\\?\\" + file).size())},
                    {which_is(kTooSmall, ("\\\\?\\" + folder).size())}});
  struct Case {
    std::string path;
    DWORD flags;
  };
  // CreateFileA opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; the file needs no flag.
  for (const Case& c : {Case{file, 0}, Case{folder, FILE_FLAG_BACKUP_SEMANTICS}}) {
    SCOPED_TRACE(c.path);
    HANDLE handle = CreateFileA(c.path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, c.flags, NULL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    // VOLUME_NAME_DOS gives a path with its drive letter behind the "\\?\" prefix. For
    // C:\nvxcontract\present.exe that is 26 characters plus 4, so 30.
    const std::string expected = "\\\\?\\" + c.path;
    char final_path[MAX_PATH] = "";
    // The size needed counts the terminator, 31 for that file, while a successful call returns 30
    // without it. A caller can thus tell that the path fitted when the result is below the size of
    // its buffer.
    const DWORD needed = (DWORD)expected.size() + 1;
    SetLastError(kSentinel);
    // Four bytes can't hold even the prefix and a terminator, so both paths are too long. The name
    // of this variable is what gtest prints when the check fails, and kTooSmall spells it out;
    // rename them together.
    const DWORD too_small =
        GetFinalPathNameByHandleA(handle, final_path, 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    EXPECT_EQ(too_small, needed);
    SetLastError(kSentinel);
    EXPECT_EQ(GetFinalPathNameByHandleA(handle, final_path, sizeof final_path,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS),
              (DWORD)expected.size())
        << GetLastError();
    // Compared without regard to case, since the final path takes its spelling from the disk and
    // not from the name that was opened.
    EXPECT_EQ(lower_case(final_path), lower_case(expected));
    CloseHandle(handle);
  }
}

// What a handle opened for READ_CONTROL gives is what the path gives.
TEST_F(Contract, GetSecurityInfoOfAHandleGivesTheOwnerAndDaclOfThePath) {
  std::string file = contract_make_file("present.exe");
  std::string folder = file.substr(0, file.rfind('\\'));
  for (const std::string& path : {file, folder}) {
    SCOPED_TRACE(path);
    // READ_CONTROL is the right that covers reading the owner and the DACL. The backup flag lets
    // the same call open the folder, and the reparse flag opens a link itself and not what it
    // leads to.
    HANDLE handle = CreateFileA(path.c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    const SECURITY_INFORMATION kInfo = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    // These point into the two descriptors and are not allocations of their own. Only the
    // descriptors are freed, and only after the last comparison.
    PSID owner = NULL, named_owner = NULL;
    PACL dacl = NULL, named_dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL, named = NULL;
    SetLastError(kSentinel);
    EXPECT_EQ(GetSecurityInfo(handle, SE_FILE_OBJECT, kInfo, &owner, NULL, &dacl, NULL, &descriptor),
              (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, kInfo, &named_owner, NULL,
                                    &named_dacl, NULL, &named),
              (DWORD)ERROR_SUCCESS);
    // Guards the reads below. A call can succeed and still give a NULL DACL, which means that the
    // object has none.
    ASSERT_TRUE(owner != NULL && named_owner != NULL && dacl != NULL && named_dacl != NULL);
    const BYTE* a = static_cast<const BYTE*>(owner);
    const BYTE* b = static_cast<const BYTE*>(named_owner);
    // Byte 1 of a SID is its number of sub-authorities, which follow an 8-byte head at 4 bytes
    // each: S-1-5-18 takes 12 bytes and S-1-5-32-545 takes 16. The counts are compared first, so
    // the length taken from one SID holds for the other.
    EXPECT_TRUE(a[1] == b[1] && memcmp(a, b, 8 + 4u * a[1]) == 0);
    // Only the number of entries is compared, not what they say.
    EXPECT_EQ(dacl->AceCount, named_dacl->AceCount);
    EXPECT_EQ(LocalFree(descriptor), (HLOCAL)NULL);
    EXPECT_EQ(LocalFree(named), (HLOCAL)NULL);
    CloseHandle(handle);
  }
}

}  // namespace
