// Accounts: the access token of the process, which names the account it runs as,
// and the names of SIDs as LookupAccountSidA gives them.
#include <cstring>

#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

// The pseudo-handle GetCurrentProcess gives on the platform.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Well-known SIDs and the names an English installation gives them.
struct WellKnown {
  // account_of compares this text character for character with what LookupAccountSidA gets from
  // sid_text, so an entry must be spelled exactly as sid_text writes it.
  const char* sid;
  // May be empty, as for Everyone; LookupAccountSidA still asks for one character then, for the
  // terminator.
  const char* domain;
  const char* name;
  SID_NAME_USE use;
};
const WellKnown kWellKnown[] = {
    {"S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
    {"S-1-2-0", "", "LOCAL", SidTypeWellKnownGroup},
    {"S-1-3-0", "", "CREATOR OWNER", SidTypeWellKnownGroup},
    {"S-1-3-1", "", "CREATOR GROUP", SidTypeWellKnownGroup},
    {"S-1-3-4", "", "OWNER RIGHTS", SidTypeWellKnownGroup},
    {"S-1-5-4", "NT AUTHORITY", "INTERACTIVE", SidTypeWellKnownGroup},
    {"S-1-5-7", "NT AUTHORITY", "ANONYMOUS LOGON", SidTypeWellKnownGroup},
    {"S-1-5-11", "NT AUTHORITY", "Authenticated Users", SidTypeWellKnownGroup},
    {"S-1-5-15", "NT AUTHORITY", "This Organization", SidTypeWellKnownGroup},
    {"S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
    {"S-1-5-19", "NT AUTHORITY", "LOCAL SERVICE", SidTypeWellKnownGroup},
    {"S-1-5-20", "NT AUTHORITY", "NETWORK SERVICE", SidTypeWellKnownGroup},
    {"S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
    {"S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
    {"S-1-5-32-546", "BUILTIN", "Guests", SidTypeAlias},
    {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "NT SERVICE",
     "TrustedInstaller", SidTypeWellKnownGroup},
    {kStandinInstallingAccount, "DESKTOP", "admin", SidTypeUser},
};

// What the SID names, or false. Called with the mutex held.
bool account_of(const std::string& sid, StandinAccount* account) {
  // Accounts added by a test are searched first, so one with the SID of a table entry hides that
  // entry.
  auto it = g().m.accounts.find(sid);
  if (it != g().m.accounts.end()) {
    *account = it->second;
    return true;
  }
  for (const WellKnown& known : kWellKnown) {
    if (sid == known.sid) {
      *account = {known.domain, known.name, known.use};
      return true;
    }
  }
  return false;
}

// Copies `text` to `buffer` of `*size` characters; false, with the size it needs
// (terminator counted) in *size, when it does not fit.
bool copy_out(const std::string& text, LPSTR buffer, DWORD* size) {
  // Equality is refused because the terminator needs a place: "SYSTEM" has 6 characters, so a size
  // of 6 fails and becomes 7, while a size of 7 succeeds and becomes 6. A null buffer fails
  // whatever the size, which makes it a size query.
  if (buffer == nullptr || *size <= text.size()) {
    *size = static_cast<DWORD>(text.size() + 1);
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size());
  return true;
}

}  // namespace

// --- Win32 ----------------------------------------------------------------------------

HANDLE GetCurrentProcess(void) {
  count_call(Call::GetCurrentProcess);
  return kCurrentProcess;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (injected(Call::OpenProcessToken)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Only the process's own token, for reading, is modelled.
  if (process != kCurrentProcess || token == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  // Any bit besides TOKEN_QUERY refuses the whole request, and *token is then left unwritten.
  if ((access & ~TOKEN_QUERY) != 0) return fail(ERROR_ACCESS_DENIED, FALSE);
  *token = add_kernel(KernelObject{KernelKind::kToken, nullptr, nullptr});
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info,
                         DWORD length, DWORD* return_length) {
  if (injected(Call::GetTokenInformation)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // The handle must be known and also name a token; a handle to another kind of kernel object gets
  // the same error as an unknown one.
  auto it = s.m.kernel.find(reinterpret_cast<uintptr_t>(token));
  if (it == s.m.kernel.end() || it->second.kind != KernelKind::kToken) {
    return fail(ERROR_INVALID_HANDLE, FALSE);
  }
  if (info_class != TokenUser || return_length == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // The token object does not hold the account: it is read at each query, so
  // standin_set_token_user also changes what an already open token reports.
  std::vector<unsigned char> sid = sid_bytes(s.m.token_user);
  *return_length = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  // The needed length is stored before this test, so a first call with a null buffer fails but
  // tells the caller what to allocate. With a 16-byte TOKEN_USER and a 12-byte SID that is 28.
  if (info == nullptr || length < *return_length) return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  TOKEN_USER* user = static_cast<TOKEN_USER*>(info);
  // The SID goes into the caller's buffer right behind the structure, and User.Sid points there,
  // so it is valid only as long as that buffer.
  unsigned char* after = static_cast<unsigned char*>(info) + sizeof(TOKEN_USER);
  std::memcpy(after, sid.data(), sid.size());
  user->User.Sid = after;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL LookupAccountSidA(LPCSTR system_name, PSID sid, LPSTR name, DWORD* name_size, LPSTR domain,
                       DWORD* domain_size, PSID_NAME_USE use) {
  if (injected(Call::LookupAccountSidA)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Only lookups without a system name are taken. The name and domain buffers may be null, but
  // their sizes may not.
  if (system_name != nullptr || sid == nullptr || name_size == nullptr ||
      domain_size == nullptr || use == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  StandinAccount account;
  if (!account_of(sid_text(sid), &account)) return fail(ERROR_NONE_MAPPED, FALSE);
  // copy_out works on copies of the sizes, since on success it gives a length without the
  // terminator; the caller must not see that for one string when the other did not fit.
  DWORD name_room = *name_size, domain_room = *domain_size;
  bool name_fits = copy_out(account.name, name, &name_room);
  bool domain_fits = copy_out(account.domain, domain, &domain_room);
  // One short buffer fails the call, though the other may already be filled. For NT AUTHORITY and
  // SYSTEM with rooms 5 and 7, the sizes come back as 13 and 7, and *use stays unwritten.
  if (!name_fits || !domain_fits) {
    // Both sizes come back as what each needs.
    *name_size = static_cast<DWORD>(account.name.size() + 1);
    *domain_size = static_cast<DWORD>(account.domain.size() + 1);
    return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  *name_size = name_room;
  *domain_size = domain_room;
  *use = account.use;
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

void standin_set_token_user(const std::string& sid) {
  sid_bytes(sid);  // a bad SID fails here, not later
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.token_user = sid;
}

void standin_add_account(const std::string& sid, const StandinAccount& account) {
  // Called only for its check of the text; the bytes are dropped.
  sid_bytes(sid);
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // A second call for the same SID text replaces the earlier account.
  s.m.accounts[sid] = account;
}
