// The stand-in's drives as a test sets them, and the record of the files opened.
#include "tests/standin/standin_test_service.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace standin_test;

// A root is looked up as written apart from its case, and a null root is first derived from the
// current directory, so each case pairs a directory with a root. The C: drive needs no setup, as
// every fresh machine has it as fixed.
TEST_F(Standin, GetDriveTypeLooksUpRootsAndTheCurrentDrive) {
  standin_set_drive_type("E:\\", DRIVE_REMOVABLE);
  standin_set_drive_type("\\\\srv\\share\\", DRIVE_REMOTE);
  struct Case {
    const char* dir;
    const char* root;  // null: the current directory's drive
    UINT type;
  };
  // "C:" misses because the drives are keyed with their trailing backslash. With a null root,
  // "\\SRV\share\nvx" is cut to "\\SRV\share\" and lowered, which matches the share set above,
  // while the relative "nvx" yields no root at all.
  const Case cases[] = {
      {"C:\\nvx", "C:\\", DRIVE_FIXED},
      {"C:\\nvx", "c:\\", DRIVE_FIXED},
      {"C:\\nvx", "C:", DRIVE_NO_ROOT_DIR},
      {"C:\\nvx", "D:\\", DRIVE_NO_ROOT_DIR},
      {"C:\\nvx", nullptr, DRIVE_FIXED},
      {"e:\\tools", nullptr, DRIVE_REMOVABLE},
      {"\\\\SRV\\share\\nvx", nullptr, DRIVE_REMOTE},
      {"nvx", nullptr, DRIVE_NO_ROOT_DIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " / " << (c.root ? c.root : "(null)"));
    standin_set_current_directory(c.dir);
    EXPECT_EQ(GetDriveTypeA(c.root), c.type);
  }
}

TEST_F(Standin, CreateFileRecordsEveryPathAsAsked) {
  standin_add_file("C:\\nvx\\Norvaxis.exe");
  // Case and the doubled backslash differ from the added path, but both spellings reduce to the
  // key c:\nvx\norvaxis.exe, so the open succeeds.
  HANDLE file = CreateFileA("c:\\NVX\\\\norvaxis.EXE", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(standin_open_kernel_handles(), 1);
  EXPECT_EQ(CreateFileA("C:\\nvx\\missing.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  // The path is recorded before the lookup, so the failed open is listed too, and each entry keeps
  // the caller's spelling rather than the key.
  EXPECT_EQ(standin_opened_files(),
            (std::vector<std::string>{"c:\\NVX\\\\norvaxis.EXE", "C:\\nvx\\missing.exe"}));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(standin_open_kernel_handles(), 0);
}

// A junction leads every call that follows links to its target; the link itself is
// reached only by its attributes and by an open of the reparse point.
TEST_F(Standin, AJunctionLeadsToItsTargetButForItsOwnAttributesAndSecurity) {
  standin_set_drive_type("D:\\", DRIVE_FIXED);
  standin_add_file("D:\\apps\\nvx\\nvxcheck.exe");
  standin_add_link("C:\\nvx", "D:\\apps\\nvx");
  // The owner is set on the link's own path, so the cases below can tell by the owner whether the
  // link or its target was opened.
  standin_set_owner("C:\\nvx", "S-1-5-21-1-2-3-1002");
  // Attributes leave a link in the last part unfollowed, while one earlier in the path is
  // followed, as the next check shows.
  EXPECT_EQ(GetFileAttributesA("C:\\nvx"), DWORD(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("C:\\nvx\\nvxcheck.exe"), DWORD(FILE_ATTRIBUTE_ARCHIVE));
  // This folder was never added itself; it exists because a file lies below it.
  EXPECT_EQ(GetFileAttributesA("D:\\apps"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA("C:\\nvx\\missing.exe"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  struct Case {
    const char* path;
    DWORD flags;
    const char* final_path;
    DWORD owner_rid;  // the last sub-authority of its owner: Administrators', or the user's
  };
  const Case cases[] = {
      {"C:\\nvx\\nvxcheck.exe", 0, "\\\\?\\D:\\apps\\nvx\\nvxcheck.exe", 544},
      {"C:\\nvx", FILE_FLAG_BACKUP_SEMANTICS, "\\\\?\\D:\\apps\\nvx", 544},
      {"C:\\nvx", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, "\\\\?\\C:\\nvx",
       1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.flags);
    HANDLE file = CreateFileA(c.path, READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              c.flags, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char final_path[MAX_PATH];
    EXPECT_EQ(GetFinalPathNameByHandleA(file, final_path, sizeof final_path, 0),
              DWORD(strlen(c.final_path)));
    EXPECT_STREQ(final_path, c.final_path);
    // Four bytes are too few, so the result is the size needed with the terminator: for
    // \\?\C:\nvx, 11 where the call above returned 10.
    EXPECT_EQ(GetFinalPathNameByHandleA(file, final_path, 4, 0), DWORD(strlen(c.final_path) + 1));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    ASSERT_NE(owner, nullptr);
    const BYTE* sid = static_cast<const BYTE*>(owner);
    DWORD rid = 0;
    // A SID has 8 bytes before its 4-byte sub-authorities, and byte 1 holds their count.
    // S-1-5-21-1-2-3-1002 has five, so the last starts at 8 + 4 * 4 = 24.
    std::memcpy(&rid, sid + 8 + 4 * (sid[1] - 1), sizeof rid);
    EXPECT_EQ(rid, c.owner_rid);
    // The owner points into this block, so the sub-authority is copied out before the block is
    // released.
    LocalFree(descriptor);
    EXPECT_TRUE(CloseHandle(file));
  }
  // A folder opens only with backup semantics.
  SetLastError(0);
  EXPECT_EQ(CreateFileA("C:\\nvx", READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Standin, LinksThatLeadToEachOtherCannotBeResolved) {
  standin_add_link("C:\\a", "C:\\b");
  standin_add_link("C:\\b", "C:\\a");
  SetLastError(0);
  // Each pass swaps one link for the other, C:\a\nvxcheck.exe to C:\b\nvxcheck.exe and back, until
  // the limit on links ends it. That happens before any file lookup, hence an error other than
  // file not found.
  EXPECT_EQ(CreateFileA("C:\\a\\nvxcheck.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANT_RESOLVE_FILENAME));
}

}  // namespace
