// The stand-in's drives as a test sets them, and the record of the files opened.
#include "platform/standin/standin_test_service.h"

#include <string>
#include <vector>

namespace {

using namespace standin_test;

// With a null root the drive comes from the current directory: "e:\tools" leads to the entry for
// "E:\", and "\\SRV\share\nvx" to the one for "\\srv\share\", whatever the case. A root given as
// "C:" lacks its backslash and matches nothing, and a relative directory such as "nvx" names no
// drive.
TEST_F(Standin, GetDriveTypeLooksUpRootsAndTheCurrentDrive) {
  standin_set_drive_type("E:\\", DRIVE_REMOVABLE);
  standin_set_drive_type("\\\\srv\\share\\", DRIVE_REMOTE);
  struct Case {
    const char* dir;
    const char* root;  // null: the current directory's drive
    UINT type;
  };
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
  // The path differs from the added file in case and by a doubled backslash, yet opens it.
  HANDLE file = CreateFileA("c:\\NVX\\\\norvaxis.EXE", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(standin_open_kernel_handles(), 1);
  EXPECT_EQ(CreateFileA("C:\\nvx\\missing.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  // The record keeps the caller's spelling and includes the open that failed, which left no handle
  // behind.
  EXPECT_EQ(standin_opened_files(),
            (std::vector<std::string>{"c:\\NVX\\\\norvaxis.EXE", "C:\\nvx\\missing.exe"}));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(standin_open_kernel_handles(), 0);
}

}  // namespace
