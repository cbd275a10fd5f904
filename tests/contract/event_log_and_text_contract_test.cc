// The platform contract: the event log and the system's texts (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string>
#include <vector>

namespace {

// Checks the results and last errors that callers of the event log and of FormatMessageA depend
// on. The event log cases open a source, report through it and close it, then try the closed
// handle again. The text cases mostly go through allocated_text, which sets the sentinel, makes
// the call, and hands back a copy of the text with its length and error, so that each case only
// compares values. The caller's-buffer case also calls FormatMessageA directly, using the
// allocated text as its yardstick.
const DWORD kErrorMuiFileNotFound = 15100;

// --- The event log --------------------------------------------------------------

TEST_F(Contract, AnErrorEventGoesThroughASourceOfTheLocalMachine) {
  SetLastError(kSentinel);
  HANDLE source = RegisterEventSourceA(NULL, "Nvx Contract");
  ASSERT_NE(source, (HANDLE)NULL) << GetLastError();
  LPCSTR strings[2] = {"Norvaxis Check Service error: 5", "ContractCall"};
  // The 2 is the number of strings in the array and the 0 after it the size of the raw data, of
  // which there is none.
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 2, 0, strings, NULL));
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST_F(Contract, ADeregisteredEventSourceIsInvalid) {
  // The four entries match the four checks below in order. Where the calls succeed on a closed
  // source they leave the last error alone, so the sentinel is what the second and fourth checks
  // show. A check added or moved below needs its entry changed too.
  WineDiffers wine({8, 10},
                   "DeregisterEventSource and ReportEventA take a source already deregistered",
                   {{"Value of: ReportEventA(source, ", "Actual: true"},
                    {which_is("GetLastError()", kSentinel)},
                    {"Value of: DeregisterEventSource(source)\n  Actual: true"},
                    {which_is("GetLastError()", kSentinel)}});
  HANDLE source = RegisterEventSourceA(NULL, "Nvx Contract");
  ASSERT_NE(source, (HANDLE)NULL);
  ASSERT_TRUE(DeregisterEventSource(source));
  LPCSTR strings[1] = {"late"};
  SetLastError(kSentinel);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 1, 0, strings, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // Set again because the call before has already left ERROR_INVALID_HANDLE, which would let this
  // check pass without the second call setting anything.
  SetLastError(kSentinel);
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}


// --- System texts ---------------------------------------------------------------

const DWORD kAsTheProductAsks =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text FormatMessageA allocates for `code`, "" when none; the result and error too.
std::string allocated_text(DWORD flags, DWORD code, DWORD language, DWORD* length,
                           DWORD* error) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer here, which is why the
  // address is passed as if it were the buffer. Starting from null lets a failed call be told by
  // the pointer.
  LPSTR text = NULL;
  SetLastError(kSentinel);
  *length = FormatMessageA(flags, NULL, code, language, (LPSTR)&text, 0, NULL);
  *error = GetLastError();
  std::string copy = text != NULL ? text : "";
  if (text != NULL) {
    // LocalFree returns null on success, so this also checks that the text came from the local
    // heap. The error was saved before, out of its reach.
    EXPECT_EQ(LocalFree(text), (HLOCAL)NULL);
  }
  return copy;
}

TEST_F(Contract, FormatMessageAllocatesTheSystemsTextForLocalFree) {
  DWORD length = 0, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), &length, &error);
  EXPECT_GT(length, 2u) << error;
  // The returned length leaves out the terminating null, so it equals the size of the copied
  // string.
  EXPECT_EQ(text.size(), length);
  EXPECT_NE(text.find("denied"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(Contract, FormatMessageInTheNeutralLanguageFindsTheUsersText) {
  DWORD length = 0, error = 0;
  std::string user = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), &length, &error);
  std::string neutral = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &length, &error);
  // Without this check two failed calls would compare equal as "". `length` and `error` now belong
  // to the second, neutral call.
  EXPECT_NE(neutral, "") << error;
  EXPECT_EQ(neutral, user);
}

// Windows reports a language it has no texts in as ERROR_RESOURCE_LANG_NOT_FOUND, as
// documented, or, where languages come as separate files, ERROR_MUI_FILE_NOT_FOUND.
TEST_F(Contract, FormatMessageInALanguageWithoutTextsFails) {
  // The primary language is 0x35 and the sublanguage 1: (1 << 10) | 0x35 = 0x0435.
  const DWORD kZulu = 0x0435;
  DWORD length = kSentinel, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED, kZulu, &length,
                                    &error);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(error == ERROR_RESOURCE_LANG_NOT_FOUND || error == kErrorMuiFileNotFound) << error;
}

TEST_F(Contract, FormatMessageLeavesInsertsAsTheyAreWhenTheyAreIgnored) {
  DWORD length = 0, error = 0;
  // This code is chosen because its own text contains inserts. No arguments are passed, so the
  // markers can only survive if they are left unexpanded.
  std::string text = allocated_text(kAsTheProductAsks, ERROR_MR_MID_NOT_FOUND, 0, &length,
                                    &error);
  EXPECT_NE(text.find("%1"), std::string::npos) << text << error;
  EXPECT_NE(text.find("%2"), std::string::npos) << text;
}

TEST_F(Contract, FormatMessageFillsACallersBufferOrFailsWithInsufficientBuffer) {
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED, 0, &length, &error);
  ASSERT_GT(length, 0u);
  // Exactly the text and its terminating null: a text of 19 characters gets 20 bytes. The '#'
  // filling makes any byte the call failed to write show up in the comparison.
  std::vector<char> buffer(length + 1, '#');
  SetLastError(kSentinel);
  EXPECT_EQ(FormatMessageA(kFlags, NULL, ERROR_ACCESS_DENIED, 0, buffer.data(),
                           (DWORD)buffer.size(), NULL),
            length);
  EXPECT_EQ(std::string(buffer.data()), text);
  SetLastError(kSentinel);
  // No room for the terminating null.
  EXPECT_EQ(FormatMessageA(kFlags, NULL, ERROR_ACCESS_DENIED, 0, buffer.data(), length, NULL),
            0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Contract, FormatMessageOfACodeWithoutTextFailsWithMessageNotFound) {
  // Bit 29 (0x20000000) is reserved for codes that applications define, so the system has no text
  // for it.
  const DWORD kCustomerCode = 0x20001234;
  DWORD length = kSentinel, error = 0;
  EXPECT_EQ(allocated_text(kAsTheProductAsks, kCustomerCode, 0, &length, &error), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(error, (DWORD)ERROR_MR_MID_NOT_FOUND);
}

TEST_F(Contract, FormatMessageWithoutFromSystemFindsNoTable) {
  DWORD length = kSentinel, error = 0;
  // No source of messages is named, neither the system nor a module nor a string. The call is
  // refused for its flags, although the code itself has a text.
  EXPECT_EQ(allocated_text(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           ERROR_ACCESS_DENIED, 0, &length, &error),
            "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(error, (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
