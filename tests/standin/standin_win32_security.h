// The part of the stand-in's Win32 declarations that reads who may do what to a file:
// security descriptors, access-control lists and their entries, file rights. Included
// by standin_win32.h; names, layouts and values follow the platform's.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_SECURITY_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_SECURITY_H_

typedef DWORD ACCESS_MASK;
typedef DWORD SECURITY_INFORMATION;
typedef void* PSECURITY_DESCRIPTOR;

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;  // bytes, this header and every entry included
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;  // bytes, the header and the SID included
} ACE_HEADER;

// The SID follows the mask, from SidStart on.
typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE;
typedef struct _ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_DENIED_ACE;

typedef enum _SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY
} SE_OBJECT_TYPE;

#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define SYSTEM_AUDIT_ACE_TYPE 2

#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10

#define OWNER_SECURITY_INFORMATION 0x1
#define GROUP_SECURITY_INFORMATION 0x2
#define DACL_SECURITY_INFORMATION 0x4
#define SACL_SECURITY_INFORMATION 0x8

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define GENERIC_ALL 0x10000000u

#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define FILE_GENERIC_READ 0x00120089u
#define FILE_GENERIC_WRITE 0x00120116u
#define FILE_GENERIC_EXECUTE 0x001200A0u

#define ERROR_PRIVILEGE_NOT_HELD 1314
#define ERROR_NONE_MAPPED 1332

// The access token of a process, and who it stands for.
#define TOKEN_QUERY 0x0008
typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenOwner = 4 } TOKEN_INFORMATION_CLASS;
typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;
typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER;
typedef enum _SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
  SidTypeLabel
} SID_NAME_USE, *PSID_NAME_USE;

// Reads parts of the security descriptor of a named object into one block, which
// LocalFree releases; the pointers returned point into it. Returns ERROR_SUCCESS or
// the error code. A DACL pointer of NULL on success means the object has no DACL.
DWORD GetNamedSecurityInfoA(LPCSTR object_name, SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// As GetNamedSecurityInfoA, for the object `handle` is open to (READ_CONTROL).
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE object_type, SECURITY_INFORMATION info,
                      PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                      PSECURITY_DESCRIPTOR* descriptor);
// The pseudo-handle of the calling process; it needs no closing.
HANDLE GetCurrentProcess(void);
// Opens the access token of `process` with `access`; the handle is closed with
// CloseHandle. FALSE, with the last error set, on failure.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Copies one class of information about `token` into `info` (TokenUser: a TOKEN_USER
// and the SID it points to) and sets *return_length to the bytes it takes. FALSE with
// ERROR_INSUFFICIENT_BUFFER, and the size, when `length` is too small.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info,
                         DWORD length, DWORD* return_length);
// The account name and domain of `sid` on `system_name` (NULL: this machine), each
// with its terminator; *name_size and *domain_size give the room in characters and
// come back as the lengths. FALSE with ERROR_INSUFFICIENT_BUFFER and the sizes needed
// (terminators counted) when either does not fit; with ERROR_NONE_MAPPED when the SID
// names no account.
BOOL LookupAccountSidA(LPCSTR system_name, PSID sid, LPSTR name, DWORD* name_size, LPSTR domain,
                       DWORD* domain_size, PSID_NAME_USE use);
// Points *ace at entry `index` of `acl`. FALSE, with the last error set, when there
// is no such entry.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_WIN32_SECURITY_H_
