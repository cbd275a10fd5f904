// Who may do what to a file in the stand-in: the DACLs it hands out, entry by entry,
// and the descriptors LocalFree releases.
#include "tests/standin/standin_test_service.h"

#include <cstring>
#include <ostream>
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
  // The DACL pointer starts as a non-null dummy, so a test that expects nullptr passes only if the
  // call itself wrote the null.
  Read r{ERROR_SUCCESS, reinterpret_cast<PACL>(1), nullptr};
  r.error = GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &r.dacl, nullptr, &r.descriptor);
  return r;
}

// An entry as the platform lays it out: type, flags, size, mask, then the SID.
std::vector<unsigned char> entry_bytes(PACL dacl, DWORD index) {
  LPVOID ace = nullptr;
  // A failed GetAce gives an empty vector, which matches no expected entry.
  if (!GetAce(dacl, index, &ace)) return {};
  const unsigned char* at = static_cast<const unsigned char*>(ace);
  const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
  return std::vector<unsigned char>(at, at + header->AceSize);
}

TEST_F(Standin, ADaclComesBackEntryByEntryInTheLayoutOfThePlatform) {
  // The path is set as "C:\\Nvx" and read as "c:\\nvx", so the lookup has to ignore case.
  standin_set_dacl("C:\\Nvx", {{ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, FILE_WRITE_DATA, "S-1-1-0"},
                               {ACCESS_ALLOWED_ACE_TYPE, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE,
                                GENERIC_ALL, "S-1-5-32-545"}});
  Read r = read_dacl("c:\\nvx");
  ASSERT_EQ(r.error, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(r.dacl, nullptr);
  EXPECT_EQ(r.dacl->AclRevision, ACL_REVISION);
  EXPECT_EQ(r.dacl->AceCount, 2);
  // An entry takes 4 bytes of header, 4 of mask, 8 of SID head and 4 per sub-authority: S-1-1-0
  // has one, giving 20, and S-1-5-32-545 has two, giving 24.
  EXPECT_EQ(r.dacl->AclSize, sizeof(ACL) + 20 + 24);
  EXPECT_EQ(entry_bytes(r.dacl, 0),
            (std::vector<unsigned char>{1, 0x10, 20, 0, 2, 0, 0, 0,  // denied, inherited
                                        1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Flags 0x09 are inherit-only (8) plus object-inherit (1). The mask is little-endian, so
  // GENERIC_ALL ends in 0x10, while the SID's six authority bytes are big-endian and end in 5. The
  // last sub-authority, 545, is 0x221 and is stored as 0x21, 2, 0, 0.
  EXPECT_EQ(entry_bytes(r.dacl, 1),
            (std::vector<unsigned char>{0, 0x09, 24, 0, 0, 0, 0, 0x10,
                                        1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0}));
  LPVOID ace = nullptr;
  // Index 2 is one past the last of the two entries.
  EXPECT_FALSE(GetAce(r.dacl, 2, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(standin_unreleased_security_descriptors(), 1u);
  EXPECT_EQ(LocalFree(r.descriptor), nullptr);
  EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
  // Released once only: a second release is a stale handle.
  EXPECT_EQ(LocalFree(r.descriptor), r.descriptor);
  EXPECT_EQ(standin_stale_handle_uses(), 1);
}

const char kEveryone[] = "S-1-1-0";
const char kSystem[] = "S-1-5-18";
const char kAdministrators[] = "S-1-5-32-544";
const char kUsers[] = "S-1-5-32-545";
const char kGuests[] = "S-1-5-32-546";
const char kAuthenticatedUsers[] = "S-1-5-11";
const char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

const BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE, kDeny = ACCESS_DENIED_ACE_TYPE;
const BYTE kOi = OBJECT_INHERIT_ACE, kCi = CONTAINER_INHERIT_ACE, kIo = INHERIT_ONLY_ACE,
           kNp = NO_PROPAGATE_INHERIT_ACE, kI = INHERITED_ACE;
const DWORD kFull = FILE_ALL_ACCESS;
const DWORD kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// Comes to 0x1301BF. Unlike kFull it lacks WRITE_DAC, WRITE_OWNER and FILE_DELETE_CHILD, so its
// holder can change or delete the object but not its permissions.
const DWORD kModify = kReadExecute | FILE_GENERIC_WRITE | DELETE;

// The SID at `sid` written as "S-1-5-32-545".
std::string sid_text(const unsigned char* sid) {
  unsigned long long authority = 0;
  // Bytes 2 to 7 hold the authority, highest byte first: 0, 0, 0, 0, 0, 5 gives 5.
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (int i = 0; i < sid[1]; ++i) {
    DWORD sub;
    // Sub-authorities are in the machine's byte order from offset 8 on, the second at 12. Byte 1
    // of the SID says how many follow, and the caller must supply that many.
    std::memcpy(&sub, sid + 8 + 4 * i, sizeof sub);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// Every entry of the DACL of `path`, read with GetAce; the descriptor released.
std::vector<StandinAce> entries(const char* path) {
  Read r = read_dacl(path);
  std::vector<StandinAce> aces;
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (r.error != ERROR_SUCCESS || r.dacl == nullptr) return aces;
  for (DWORD i = 0; i < r.dacl->AceCount; ++i) {
    std::vector<unsigned char> bytes = entry_bytes(r.dacl, i);
    // The mask and the fixed part of the SID end at byte 16. A shorter entry, or the empty result
    // of a failed GetAce, ends the list early, and the caller's comparison then shows the missing
    // entries.
    if (bytes.size() < 16) break;
    DWORD mask;
    std::memcpy(&mask, &bytes[4], sizeof mask);
    aces.push_back({bytes[0], bytes[1], mask, sid_text(&bytes[8])});
  }
  // The list lies inside the descriptor, so it is released only after each entry has been copied
  // out.
  LocalFree(r.descriptor);
  return aces;
}

}  // namespace

// Stands outside the unnamed namespace because std::vector's comparison finds it by
// argument-dependent lookup, which searches the namespace of StandinAce.
bool operator==(const StandinAce& a, const StandinAce& b) {
  return a.type == b.type && a.flags == b.flags && a.mask == b.mask && a.sid == b.sid;
}
// Googletest finds this the same way and prints readable entries on a mismatch. The casts to int
// keep the type and flag bytes from being printed as characters.
void PrintTo(const StandinAce& a, std::ostream* os) {
  *os << "{" << int(a.type) << ", 0x" << std::hex << int(a.flags) << ", 0x" << a.mask << std::dec
      << ", " << a.sid << "}";
}

namespace {

// Paths no test gave a DACL of its own: what a fresh Windows installation has, and
// what a new folder or file inherits from the folder above it.
TEST_F(Standin, PathsWithoutADaclOfTheirOwnGetWhatAWindowsInstallationGivesThem) {
  // Adding a file also makes the folders above it exist, which is why the cases can query
  // "C:\\nvx" itself.
  standin_add_file("C:\\nvx\\nvxcheck.exe");
  standin_add_file("C:\\Program Files\\Norvaxis Check\\nvxcheck.exe");
  standin_add_file("C:\\Program Files (x86)\\Nvx\\nvxcheck.exe");
  struct Case {
    const char* path;
    std::vector<StandinAce> aces;
  };
  // An inheritable entry with generic rights arrives in a new folder as two: one in force there,
  // with the rights mapped to file rights, and an inherit-only one that keeps the generic rights
  // for what lies below. So SYSTEM has kFull here although its own entry on Program Files is only
  // kModify.
  const std::vector<StandinAce> kInProgramFiles = {
      {kAllow, kI, kFull, kTrustedInstaller},
      {kAllow, kI | kCi | kIo, GENERIC_ALL, kTrustedInstaller},
      {kAllow, kI, kFull, kSystem},
      {kAllow, kI | kOi | kCi | kIo, GENERIC_ALL, kSystem},
      {kAllow, kI, kFull, kAdministrators},
      {kAllow, kI | kOi | kCi | kIo, GENERIC_ALL, kAdministrators},
      {kAllow, kI, kReadExecute, kUsers},
      {kAllow, kI | kOi | kCi | kIo, GENERIC_READ | GENERIC_EXECUTE, kUsers}};
  // Only the Authenticated Users entry splits in two, since the root's other inheritable entries
  // already hold plain file rights. The root's FILE_APPEND_DATA entry has no inheritance flags and
  // stays behind.
  const std::vector<StandinAce> kMadeUnderTheRoot = {
      {kAllow, kI | kOi | kCi, kFull, kAdministrators},
      {kAllow, kI | kOi | kCi, kFull, kSystem},
      {kAllow, kI | kOi | kCi, kReadExecute, kUsers},
      {kAllow, kI, kModify, kAuthenticatedUsers},
      {kAllow, kI | kOi | kCi | kIo, DELETE | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ,
       kAuthenticatedUsers}};
  // Files keep no object-inherit or container-inherit flags, having nothing below them.
  // TrustedInstaller's inheritable entry on Program Files is for containers only, so nvxcheck.exe
  // there has no entry for it.
  const Case cases[] = {
      // Authenticated Users may make folders in the root, and modify what is made there.
      {"C:\\",
       {{kAllow, kOi | kCi, kFull, kAdministrators},
        {kAllow, kOi | kCi, kFull, kSystem},
        {kAllow, kOi | kCi, kReadExecute, kUsers},
        {kAllow, kOi | kCi | kIo, DELETE | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ,
         kAuthenticatedUsers},
        {kAllow, 0, FILE_APPEND_DATA, kAuthenticatedUsers}}},
      {"C:\\nvx", kMadeUnderTheRoot},
      {"C:\\NVX\\", kMadeUnderTheRoot},
      {"C:\\nvx\\nvxcheck.exe",
       {{kAllow, kI, kFull, kAdministrators},
        {kAllow, kI, kFull, kSystem},
        {kAllow, kI, kReadExecute, kUsers},
        {kAllow, kI, kModify, kAuthenticatedUsers}}},
      {"C:\\Program Files",
       {{kAllow, 0, kFull, kTrustedInstaller},
        {kAllow, kCi | kIo, GENERIC_ALL, kTrustedInstaller},
        {kAllow, 0, kModify, kSystem},
        {kAllow, kOi | kCi | kIo, GENERIC_ALL, kSystem},
        {kAllow, 0, kModify, kAdministrators},
        {kAllow, kOi | kCi | kIo, GENERIC_ALL, kAdministrators},
        {kAllow, 0, kReadExecute, kUsers},
        {kAllow, kOi | kCi | kIo, GENERIC_READ | GENERIC_EXECUTE, kUsers}}},
      {"C:\\Program Files\\Norvaxis Check", kInProgramFiles},
      {"C:\\Program Files (x86)\\Nvx", kInProgramFiles},
      {"C:\\Program Files\\Norvaxis Check\\nvxcheck.exe",
       {{kAllow, kI, kFull, kSystem},
        {kAllow, kI, kFull, kAdministrators},
        {kAllow, kI, kReadExecute, kUsers}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(entries(c.path), c.aces);
  }
  EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
}

// What each kind of entry of a folder hands down, to a folder below it and to files
// one and two levels down; a folder that hands down nothing leaves its objects the
// default of an administrator's token.
TEST_F(Standin, AFolderHandsDownItsInheritableEntriesAsWindowsDoes) {
  standin_add_file("C:\\top\\nvxcheck.exe");
  standin_add_file("C:\\top\\sub\\nvxcheck.exe");
  standin_add_file("C:\\bare\\nvxcheck.exe");
  standin_add_file("C:\\open\\nvxcheck.exe");
  standin_add_file("C:\\locked\\nvxcheck.exe");
  // One entry for each way of inheriting: files only, folders only, one level only, a denial, none
  // at all, and inherit-only with generic rights.
  standin_set_dacl("C:\\top", {{kAllow, kOi, FILE_WRITE_DATA, kEveryone},
                               {kAllow, kCi, FILE_APPEND_DATA, kUsers},
                               {kAllow, kOi | kCi | kNp, DELETE, kAuthenticatedUsers},
                               {kDeny, kOi | kCi, WRITE_DAC, kGuests},
                               {kAllow, 0, kFull, kSystem},
                               {kAllow, kOi | kCi | kIo, GENERIC_ALL, kAdministrators}});
  standin_set_dacl("C:\\bare", {{kAllow, 0, kFull, kSystem}});
  // The three folders hand down nothing for different reasons: no inheritable entry, no DACL, and
  // a DACL that cannot be read. The error set on "C:\\locked" applies to that path alone, so the
  // file below it can still be queried.
  standin_set_no_dacl("C:\\open");
  standin_set_security_error("C:\\locked", ERROR_ACCESS_DENIED);
  const std::vector<StandinAce> kTokenDefault = {{kAllow, 0, kFull, kSystem},
                                                 {kAllow, 0, kFull, kAdministrators}};
  struct Case {
    const char* path;
    std::vector<StandinAce> aces;
  };
  // The files-only entry is inherit-only in sub, where it has no effect but still reaches the file
  // below. The one-level DELETE entry arrives with its inheritance flags cleared, so it is in
  // force in sub and on the first file but absent two levels down.
  const Case cases[] = {
      {"C:\\top\\sub",
       {{kAllow, kI | kOi | kIo, FILE_WRITE_DATA, kEveryone},
        {kAllow, kI | kCi, FILE_APPEND_DATA, kUsers},
        {kAllow, kI, DELETE, kAuthenticatedUsers},
        {kDeny, kI | kOi | kCi, WRITE_DAC, kGuests},
        {kAllow, kI, kFull, kAdministrators},
        {kAllow, kI | kOi | kCi | kIo, GENERIC_ALL, kAdministrators}}},
      {"C:\\top\\nvxcheck.exe",
       {{kAllow, kI, FILE_WRITE_DATA, kEveryone},
        {kAllow, kI, DELETE, kAuthenticatedUsers},
        {kDeny, kI, WRITE_DAC, kGuests},
        {kAllow, kI, kFull, kAdministrators}}},
      {"C:\\top\\sub\\nvxcheck.exe",
       {{kAllow, kI, FILE_WRITE_DATA, kEveryone},
        {kDeny, kI, WRITE_DAC, kGuests},
        {kAllow, kI, kFull, kAdministrators}}},
      {"C:\\bare\\nvxcheck.exe", kTokenDefault},
      {"C:\\open\\nvxcheck.exe", kTokenDefault},
      {"C:\\locked\\nvxcheck.exe", kTokenDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(entries(c.path), c.aces);
  }
}

TEST_F(Standin, APathWithoutAnAccessListOrThatCannotBeReadOrIsMissingSaysSo) {
  standin_add_file("C:\\nvx\\nvxcheck.exe");
  standin_set_no_dacl("C:\\open");
  standin_set_security_error("C:\\locked", ERROR_ACCESS_DENIED);
  Read open = read_dacl("C:\\open");
  EXPECT_EQ(open.error, static_cast<DWORD>(ERROR_SUCCESS));
  // Success with a null DACL means the object has no access list, which on Windows lets everyone
  // in; an empty list would let nobody in. The descriptor exists all the same and has to be
  // released.
  EXPECT_EQ(open.dacl, nullptr);
  EXPECT_NE(open.descriptor, nullptr);
  EXPECT_EQ(LocalFree(open.descriptor), nullptr);
  EXPECT_EQ(read_dacl("C:\\locked").error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // "C:\\nv" is only the beginning of "C:\\nvx", so names must match as a whole. A missing last
  // part under an existing folder gives ERROR_FILE_NOT_FOUND; a missing folder on the way gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(read_dacl("C:\\nv").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(read_dacl("C:\\nvx\\nvxcheck").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(read_dacl("C:\\nv\\nvxcheck.exe").error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A drive that is there has a root; one that is not, none.
  EXPECT_EQ(read_dacl("D:\\").error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Only the first query handed out a descriptor, so the failed ones leave nothing to release.
  EXPECT_EQ(standin_unreleased_security_descriptors(), 0u);
  // Queries are recorded in call order, failed ones included.
  EXPECT_EQ(standin_security_queries(),
            (std::vector<std::string>{"C:\\open", "C:\\locked", "C:\\nv", "C:\\nvx\\nvxcheck",
                                      "C:\\nv\\nvxcheck.exe", "D:\\"}));
}

}  // namespace
