// The platform contract: who owns a file, who the process runs as, and the names of
// accounts, as the permission check after an install reads them (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// The SID at `sid` written as "S-1-5-32-545".
std::string sid_text(const void* sid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | bytes[i];
  std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
  for (BYTE i = 0; i < bytes[1]; ++i) {
    DWORD sub;
    memcpy(&sub, bytes + 8 + 4u * i, sizeof sub);
    text += "-" + std::to_string(sub);
  }
  return text;
}

// The SID of the account the process runs as, read as the permission check reads it.
std::string token_user() {
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::vector<BYTE> info(256);
  DWORD length = 0;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, info.data(), (DWORD)info.size(), &length)) {
    sid = sid_text(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

TEST_F(Contract, GetTokenInformationGivesTheUserOrTheSizeItNeeds) {
  HANDLE token = NULL;
  SetLastError(kSentinel);
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) << GetLastError();
  ASSERT_NE(token, (HANDLE)NULL);
  std::vector<BYTE> info(256);
  DWORD needed = 0;
  SetLastError(kSentinel);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, info.data(), 4, &needed));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(needed, (DWORD)sizeof(TOKEN_USER));
  DWORD length = 0;
  SetLastError(kSentinel);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, info.data(), needed, &length))
      << GetLastError();
  EXPECT_EQ(length, needed);
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(info.data());
  ASSERT_NE(user->User.Sid, (PSID)NULL);
  // An account of a machine or a domain (S-1-5-21-...), or SYSTEM.
  std::string sid = sid_text(user->User.Sid);
  EXPECT_TRUE(sid.compare(0, 9, "S-1-5-21-") == 0 || sid == "S-1-5-18") << sid;
  EXPECT_TRUE(CloseHandle(token));
}

// A file made by the account that runs the suite is owned by it, or, for an
// administrator's elevated token, by Administrators.
TEST_F(Contract, GetNamedSecurityInfoGivesTheOwnerOfWhatTheAccountMade) {
  std::string file = contract_make_file("owned.exe");
  const std::string user = token_user();
  ASSERT_FALSE(user.empty());
  for (const std::string& path : {file, file.substr(0, file.rfind('\\'))}) {
    SCOPED_TRACE(path);
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    SetLastError(kSentinel);
    EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, NULL, &dacl, NULL, &descriptor),
              (DWORD)ERROR_SUCCESS);
    ASSERT_NE(owner, (PSID)NULL);
    EXPECT_NE(dacl, (PACL)NULL);
    std::string sid = sid_text(owner);
    EXPECT_TRUE(sid == user || sid == "S-1-5-32-544") << sid << ", run by " << user;
    EXPECT_EQ(LocalFree(descriptor), (HLOCAL)NULL);
  }
}

// What LookupAccountSidA gives for a SID, with room for both texts.
struct Lookup {
  BOOL ok;
  DWORD error;
  std::string name, domain;
};

Lookup look_up(const std::vector<BYTE>& sid) {
  char name[256] = "", domain[256] = "";
  DWORD name_size = sizeof name, domain_size = sizeof domain;
  SID_NAME_USE use;
  SetLastError(kSentinel);
  Lookup result;
  result.ok = LookupAccountSidA(NULL, const_cast<BYTE*>(sid.data()), name, &name_size, domain,
                                &domain_size, &use);
  result.error = GetLastError();
  result.name = name;
  result.domain = domain;
  return result;
}

std::vector<BYTE> sid_of(BYTE authority, std::vector<DWORD> subs) {
  std::vector<BYTE> sid(8 + 4 * subs.size());
  sid[0] = 1;
  sid[1] = (BYTE)subs.size();
  sid[7] = authority;
  for (size_t i = 0; i < subs.size(); ++i) memcpy(&sid[8 + 4 * i], &subs[i], 4);
  return sid;
}

TEST_F(Contract, LookupAccountSidNamesTheWellKnownGroups) {
  struct Case {
    std::vector<BYTE> sid;
    const char* name;
    const char* domain;
  };
  const Case cases[] = {
      {sid_of(1, {0}), "Everyone", ""},
      {sid_of(2, {0}), "LOCAL", ""},
      {sid_of(5, {18}), "SYSTEM", "NT AUTHORITY"},
      {sid_of(5, {15}), "This Organization", "NT AUTHORITY"},
      {sid_of(5, {32, 544}), "Administrators", "BUILTIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lookup found = look_up(c.sid);
    EXPECT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.domain, c.domain);
  }
}

// A SID of a domain this machine does not know names no account.
TEST_F(Contract, LookupAccountSidOfAnUnknownAccountFailsWithNoneMapped) {
  Lookup found = look_up(sid_of(5, {21, 1, 2, 3, 4242}));
  EXPECT_FALSE(found.ok);
  EXPECT_EQ(found.error, (DWORD)ERROR_NONE_MAPPED);
}

TEST_F(Contract, LookupAccountSidGivesTheSizesItNeedsWhenTheyDoNotFit) {
  std::vector<BYTE> system = sid_of(5, {18});
  char name[2] = "", domain[256] = "";
  DWORD name_size = sizeof name, domain_size = sizeof domain;
  SID_NAME_USE use;
  SetLastError(kSentinel);
  EXPECT_FALSE(LookupAccountSidA(NULL, system.data(), name, &name_size, domain, &domain_size,
                                 &use));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(name_size, (DWORD)sizeof "SYSTEM");
}

}  // namespace
