// The platform contract: kernel handles, events and waits, threads and their last
// error, named mutexes, files, drives and the current directory (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// --- Handles, events, waits and threads ---------------------------------------

TEST_F(Contract, AClosedKernelHandleIsInvalidForEveryCallOnIt) {
  // The event is manual-reset and starts unsignalled, but its state never matters here: the calls
  // below are about the handle value alone, which the variable still holds after the close. No
  // other handle is opened before the last check, since Windows may give a closed handle's value
  // to the next object, and the calls would then reach a live one.
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(event, (HANDLE)NULL);
  ASSERT_TRUE(CloseHandle(event));
  // The sentinel goes back in before each call. Without it, the ERROR_INVALID_HANDLE left by one
  // call would satisfy the check after the next, even if that one set no error.
  SetLastError(kSentinel);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  EXPECT_FALSE(ResetEvent(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  // A timeout of zero keeps the test from blocking should the handle still be accepted.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(Contract, EventsResetAsTheyWereCreatedTo) {
  struct Case {
    BOOL manual;
    BOOL initial;
  };
  for (const Case& c :
       {Case{FALSE, FALSE}, Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{TRUE, TRUE}}) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    HANDLE event = CreateEventA(NULL, c.manual, c.initial, NULL);
    ASSERT_NE(event, (HANDLE)NULL);
    // This wait also changes what it looks at: an auto-reset event created signalled gives
    // WAIT_OBJECT_0 here and is unsignalled afterwards, while a manual-reset one stays signalled.
    // The SetEvent that follows brings all four cases to the same state again.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The wait before took the signal of an auto-reset event, so this one times out; a
    // manual-reset event lets any number of waits through until it is reset.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    // An auto-reset event is already unsignalled at this point, and ResetEvent must succeed on it
    // all the same.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

// Shared between a test and the thread that runs wait_on. There is no lock: the test fills it
// before the thread starts and reads the result only after the thread has ended. It lives on the
// test's stack, so it has to outlast the thread.
struct Wait {
  HANDLE event;
  DWORD milliseconds;
  DWORD result;
};

DWORD WINAPI wait_on(LPVOID parameter) {
  Wait* wait = static_cast<Wait*>(parameter);
  wait->result = WaitForSingleObject(wait->event, wait->milliseconds);
  return 0;
}

TEST_F(Contract, SetEventWakesAThreadInAnUntimedWait) {
  // The result starts as the sentinel, so a wait that never returned can't pass for one that was
  // satisfied. With INFINITE, a timeout can't end the wait either.
  Wait wait = {CreateEventA(NULL, TRUE, FALSE, NULL), INFINITE, kSentinel};
  HANDLE thread = CreateThread(NULL, 0, wait_on, &wait, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  contract_let_time_pass(0);
  // The outcome doesn't depend on whether the thread has reached its wait yet. The event is
  // manual-reset and stays signalled, so a wait that begins late returns at once.
  ASSERT_TRUE(SetEvent(wait.event));
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(wait.result, WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(wait.event);
}

TEST_F(Contract, ATimedWaitOnAnUnsignalledEventTimesOut) {
  Wait wait = {CreateEventA(NULL, TRUE, FALSE, NULL), 50, kSentinel};
  HANDLE thread = CreateThread(NULL, 0, wait_on, &wait, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // This is the same 50 ms as the wait's own timeout; change the two together. Nothing sets the
  // event, so only the timeout can end the wait.
  contract_let_time_pass(50);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(wait.result, (DWORD)WAIT_TIMEOUT);
  CloseHandle(thread);
  CloseHandle(wait.event);
}

TEST_F(Contract, AnAlertableWaitWithNothingQueuedEndsAsAPlainOne) {
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(event, (HANDLE)NULL);
  // One sentinel covers every call down to the check after the second wait: an elapsed sleep, a
  // timed-out wait, SetEvent and a satisfied wait must all leave the last error alone.
  SetLastError(kSentinel);
  // SleepEx returns 0 when the interval has passed and WAIT_IO_COMPLETION when a queued callback
  // ended it, so 0 shows that nothing was queued to this thread.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), (DWORD)WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_OBJECT_0);
  EXPECT_EQ(GetLastError(), kSentinel);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(kSentinel);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// Filled by run_once on its own thread and read by the test once that thread has ended, so it
// needs no lock.
struct Routine {
  int runs;
  DWORD error_seen;
};

DWORD WINAPI run_once(LPVOID parameter) {
  Routine* routine = static_cast<Routine*>(parameter);
  // Counted rather than set to 1, so that a second run would show as 2.
  ++routine->runs;
  SetLastError(ERROR_ACCESS_DENIED);
  // Read back on the same thread at once; the test compares it with the last error of its own
  // thread.
  routine->error_seen = GetLastError();
  return 0;
}

TEST_F(Contract, CreateThreadRunsTheRoutineOnceWithItsParameterAndItsHandleSignalsTheEnd) {
  Routine routine = {0, 0};
  DWORD id = 0;
  HANDLE thread = CreateThread(NULL, 4096, run_once, &routine, 0, &id);
  ASSERT_NE(thread, (HANDLE)NULL);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(contract_wait_thread(thread));
  // A thread's handle becomes signalled when the thread ends and stays so, which is why a second
  // wait with no timeout still succeeds.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(routine.runs, 1);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Contract, EachThreadHasALastErrorOfItsOwn) {
  Routine routine = {0, 0};
  HANDLE thread = CreateThread(NULL, 0, run_once, &routine, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // Set after CreateThread, so that nothing the creation leaves behind counts. The new thread may
  // set its error before or after this line; neither order may show here. The final check also
  // needs contract_wait_thread to leave this thread's last error as it was.
  SetLastError(kSentinel);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(routine.error_seen, (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), kSentinel);
  CloseHandle(thread);
}

// --- The process --------------------------------------------------------------------

TEST_F(Contract, ProcessIdToSessionIdGivesTheCurrentProcessesSessionAndNoOtherOne) {
  // Starts as the sentinel so that a call which reports success without writing the session is
  // noticed.
  DWORD session = kSentinel;
  SetLastError(kSentinel);
  ASSERT_NE(GetCurrentProcessId(), 0u);
  EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_NE(session, kSentinel);
  const DWORD kNoSuchProcess = 0xFFFFFFFC;  // ids are multiples of 4, this one never given
  session = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(ProcessIdToSessionId(kNoSuchProcess, &session));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// --- Named mutexes ------------------------------------------------------------------

const char kContractMutex[] = "Global\\nvxcontract mutex";

// Opens and never creates, so NULL means that no mutex could be opened under the name. SYNCHRONIZE
// is the right to wait on it, and FALSE keeps child processes from inheriting the handle. The
// caller closes what it gets.
HANDLE open_mutex(const char* name) { return OpenMutexA(SYNCHRONIZE, FALSE, name); }

TEST_F(Contract, OpenMutexFindsANamedMutexWhileAHandleToItIsOpen) {
  // First shows that the name is free, so that a later success can only come from the mutex held
  // below.
  SetLastError(kSentinel);
  EXPECT_EQ(open_mutex(kContractMutex), (HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  contract_hold_mutex(kContractMutex, true);
  SetLastError(kSentinel);
  HANDLE opened = open_mutex(kContractMutex);
  // EXPECT and not ASSERT: a fatal failure would leave the test before the holder is told to let
  // go and the handles are closed.
  EXPECT_NE(opened, (HANDLE)NULL) << GetLastError();
  // The handle opened keeps the mutex, and so its name, once its holder lets go.
  contract_hold_mutex(kContractMutex, false);
  SetLastError(kSentinel);
  HANDLE again = open_mutex(kContractMutex);
  EXPECT_NE(again, (HANDLE)NULL) << GetLastError();
  // Both handles have to go, since a single open one would keep the name alive for the last check.
  // Either may be NULL because the checks above let the test continue.
  for (HANDLE handle : {again, opened}) {
    if (handle != NULL) {
      EXPECT_TRUE(CloseHandle(handle));
    }
  }

  SetLastError(kSentinel);
  EXPECT_EQ(open_mutex(kContractMutex), (HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Contract, OpenMutexOfAnEventsNameFailsWithInvalidHandle) {
  // Events and mutexes share one namespace. A name that belongs to another kind of object
  // therefore gives ERROR_INVALID_HANDLE, where an unused name gives ERROR_FILE_NOT_FOUND.
  const char name[] = "Global\\nvxcontract event";
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, name);
  ASSERT_NE(event, (HANDLE)NULL);
  SetLastError(kSentinel);
  EXPECT_EQ(open_mutex(name), (HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(event));
}

// --- Files, drives and the current directory --------------------------------------

HANDLE open_for_reading(const std::string& path) {
  // Failure is INVALID_HANDLE_VALUE and not NULL, so callers must compare with that. OPEN_EXISTING
  // makes sure that a missing file is reported instead of created.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

TEST_F(Contract, CreateFileOpensAnExistingFileForReadingByAnyOfItsSpellings) {
  std::string path = contract_make_file("present.exe");  // C:\nvxcontract\present.exe
  std::string after_drive = path, before_name = path, upper = path;
  // The first backslash is doubled here and the last one below: C:\\nvxcontract\present.exe and
  // C:\nvxcontract\\present.exe.
  after_drive.insert(after_drive.find('\\'), "\\");
  before_name.insert(before_name.rfind('\\'), "\\");
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  // "." is the folder itself, ".." the one above (the root's is the root).
  const std::string folder = path.substr(0, path.rfind('\\'));
  // Keeps its leading backslash ("\present.exe"), so the spellings below append it without adding
  // a separator.
  const std::string name = path.substr(path.rfind('\\'));
  const std::string dot = folder + "\\." + name;
  // substr(3) drops "C:\", which gives C:\nvxcontract\..\nvxcontract\present.exe.
  const std::string dot_dot = folder + "\\..\\" + folder.substr(3) + name;
  // Gives C:\..\..\nvxcontract\present.exe, where both steps up stay at the root.
  const std::string past_root = "C:\\..\\..\\" + path.substr(3);
  for (const std::string& spelling :
       {path, after_drive, before_name, upper, dot, dot_dot, past_root}) {
    SCOPED_TRACE(spelling);
    SetLastError(kSentinel);
    HANDLE file = open_for_reading(spelling);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
  }
}

TEST_F(Contract, CreateFileOfAMissingFileFailsWithFileNotFound) {
  std::string path = contract_make_file("present.exe");
  // Only the last part of the path changes. The folder exists because the file was made in it,
  // hence "file not found" and not "path not found".
  path.replace(path.find("present"), 7, "missing");
  SetLastError(kSentinel);
  EXPECT_EQ(open_for_reading(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Contract, GetDriveTypeTellsAFixedDiskFromADriveWithNoRoot) {
  EXPECT_EQ(GetDriveTypeA("C:\\"), (UINT)DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), (UINT)DRIVE_NO_ROOT_DIR);
}

// A letter made with subst: the drive type of the disk it leads to, and an MS-DOS
// device that names a path in the "\??\" namespace, where a disk's names a device.
class SubstContract : public Contract {
 protected:
  // Runs even when an ASSERT has ended the test early. A letter left behind would break the other
  // tests, which expect Q: to have no drive.
  void TearDown() override {
    contract_remove_substitute("Q:");
    Contract::TearDown();
  }
};

TEST_F(SubstContract, QueryDosDeviceTellsALetterMadeWithSubstFromADisk) {
  WineDiffers wine({8, 10},
                   "the letter has no root of its own (DRIVE_NO_ROOT_DIR), where Windows gives "
                   "the type of the disk it leads to, and so takes it for a fixed disk",
                   {{which_is("GetDriveTypeA(\"Q:\\\\\")", DRIVE_NO_ROOT_DIR)}});
  char target[1024] = "";
  SetLastError(kSentinel);
  EXPECT_GT(QueryDosDeviceA("C:", target, sizeof target), 0u) << GetLastError();
  EXPECT_NE(strncmp(target, "\\??\\", 4), 0) << target;

  ASSERT_TRUE(contract_substitute_drive("Q:", "C:\\windows")) << GetLastError();
  EXPECT_EQ(GetDriveTypeA("Q:\\"), (UINT)DRIVE_FIXED);
  // Clears the target of C:, so the comparison below can only be met by what this second call
  // writes.
  memset(target, 0, sizeof target);
  SetLastError(kSentinel);
  DWORD written = QueryDosDeviceA("Q:", target, sizeof target);
  // The text has 14 characters and sizeof counts its terminator, making 15; the one added is the
  // second terminator that ends the list of strings, so 16 is expected.
  EXPECT_EQ(written, sizeof "\\??\\C:\\windows" + 1) << GetLastError();
  EXPECT_STREQ(target, "\\??\\C:\\windows");
}

TEST_F(Contract, QueryDosDeviceOfALetterWithNoDriveFailsWithFileNotFound) {
  char target[1024];
  SetLastError(kSentinel);
  EXPECT_EQ(QueryDosDeviceA("Q:", target, sizeof target), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Contract, GetCurrentDirectoryGivesItsLengthOrTheSizeItNeeds) {
  contract_enter_directory("C:\\windows");
  struct Case {
    DWORD length;
    DWORD result;
  };
  // "C:\windows" has 10 characters and needs 11 with its terminator. A length of 11 just fits and
  // returns 10, without the terminator; 10 or 0 is too short and returns 11, with it.
  for (const Case& c : {Case{MAX_PATH, 10}, Case{11, 10}, Case{10, 11}, Case{0, 11}}) {
    SCOPED_TRACE(c.length);
    char buffer[MAX_PATH];
    SetLastError(kSentinel);
    EXPECT_EQ(GetCurrentDirectoryA(c.length, buffer), c.result);
    // True only where the path fitted (10 < 11, but not 11 < 10). Otherwise the buffer is not
    // read, as nothing here has initialised it.
    if (c.result < c.length) {
      EXPECT_EQ(std::string(buffer).size(), 10u);
      // Only the length and the drive are compared, so a folder reported as "C:\Windows" passes
      // too.
      EXPECT_EQ(strncmp(buffer, "C:\\", 3), 0);
    }
  }
}


}  // namespace
