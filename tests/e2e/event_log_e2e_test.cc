// End to end under Wine: the event source "nvxcheck -install" registers and
// "nvxcheck -remove" takes away, the message table Event Viewer renders nvxcheck's
// events with, and the events the watcher writes when "Norvaxis" refuses to start or
// is not there at all.
//
// Wine keeps no event log: it prints each string of an event on its own line of the
// session log, without the identifier, on the eventlog channel's err, warn or trace
// class for error, warning and information events.
#include "tests/e2e/e2e_harness.h"

#include <regex>
#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/version.h"
#include "tests/event_words.h"
#include "tests/expected_texts.h"

namespace e2e {
namespace {

// --- The registration ------------------------------------------------------------

struct RegistryValue {
  LONG status;
  DWORD type;
  std::string data;
};

// A value of the source's key, read as Event Viewer reads it.
RegistryValue SourceValue(const char* name) {
  HKEY key = nullptr;
  RegistryValue value = {RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, &key), 0, ""};
  if (value.status != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.status = RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
  value.data.resize(size);
  if (value.status == ERROR_SUCCESS && size > 0) {
    value.status = RegQueryValueExA(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.data[0]), &size);
    value.data.resize(size);
  }
  RegCloseKey(key);
  return value;
}

LONG SourceKeyStatus() {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

// The entries made through the API elsewhere leave the key behind; each test here
// starts without either.
class EventSource : public ScmSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveService(kServiceName));
    const LONG deleted = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSourceKey);
    ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
  }
  void TearDown() override { EXPECT_TRUE(RemoveService(kServiceName)); }
};

TEST_F(EventSource, InstallRegistersTheExecutableAndRemoveTakesTheKeyAway) {
  ASSERT_TRUE(InstallWithOption());
  const RegistryValue file = SourceValue("EventMessageFile");
  EXPECT_EQ(file.status, ERROR_SUCCESS);
  EXPECT_EQ(file.type, DWORD(REG_EXPAND_SZ));
  EXPECT_EQ(file.data, g_paths.nvx_dir + "\\nvxcheck.exe" + std::string(1, '\0'));
  const RegistryValue types = SourceValue("TypesSupported");
  EXPECT_EQ(types.status, ERROR_SUCCESS);
  EXPECT_EQ(types.type, DWORD(REG_DWORD));
  EXPECT_EQ(types.data, std::string("\7\0\0\0", 4));

  ASSERT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kDeleted));
  EXPECT_EQ(SourceKeyStatus(), ERROR_FILE_NOT_FOUND);
}

// --- The message table -----------------------------------------------------------

// Every identifier nvxcheck writes, with the number of strings it writes it with:
// the rows of the one list of events.
struct Message {
  DWORD id;
  int strings;
};
const Message kMessages[] = {
#define NVX_EVENT(constant, identifier, symbol, type, strings) {constant, strings},
#include "common/event_list.def"
#undef NVX_EVENT
};

// The words that make each message the event its identifier names:
// tests/event_words.h, which the native tests hold host/messages.mc to as well.

const int kMostInserts = 9;

// The string an event passes as insert `number` (from 1): "<string N>" for one of
// its `strings`, "<no such string N>" beyond them.
std::string Insert(int number, int strings) {
  return (number <= strings ? "<string " : "<no such string ") + std::to_string(number) + ">";
}

// Rendered as Event Viewer renders an event: the message of its identifier from the
// registered file, the event's strings as inserts. An insert the event has no string
// for would be filled from beyond the strings, so more are given, each telling itself
// apart.
::testing::AssertionResult Render(HMODULE module, const Message& message, std::string* rendered) {
  std::string strings[kMostInserts];
  DWORD_PTR inserts[kMostInserts];
  for (int i = 0; i < kMostInserts; ++i) {
    strings[i] = Insert(i + 1, message.strings);
    inserts[i] = reinterpret_cast<DWORD_PTR>(strings[i].c_str());
  }
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     module, message.id, 0, reinterpret_cast<char*>(&text), 0,
                     reinterpret_cast<va_list*>(inserts));
  if (length == 0) return ::testing::AssertionFailure() << "FormatMessageA: " << GetLastError();
  rendered->assign(text, length);
  LocalFree(text);
  return ::testing::AssertionSuccess();
}

HMODULE LoadMessages() {
  const std::string path = g_paths.nvx_dir + "\\nvxcheck.exe";
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(module, nullptr) << path << ": " << GetLastError();
  return module;
}

TEST(MessageTable, RendersEveryEventWithAllItsStringsAndNoOther) {
  HMODULE module = LoadMessages();
  ASSERT_NE(module, nullptr);
  for (const Message& message : kMessages) {
    SCOPED_TRACE("identifier " + std::to_string(message.id));
    std::string rendered;
    ASSERT_TRUE(Render(module, message, &rendered));
    for (int i = 0; i < kMostInserts; ++i) {
      const std::string insert = Insert(i + 1, message.strings);
      EXPECT_EQ(rendered.find(insert) != std::string::npos, i < message.strings) << insert << " in " << rendered;
    }
    EXPECT_FALSE(std::regex_search(rendered, std::regex("%[0-9]"))) << rendered;
  }
  FreeLibrary(module);
}

TEST(MessageTable, EachIdentifierIsTheMessageOfItsEvent) {
  HMODULE module = LoadMessages();
  ASSERT_NE(module, nullptr);
  for (const Message& message : kMessages) {
    SCOPED_TRACE("identifier " + std::to_string(message.id));
    const Words* words = event_words(message.id);
    ASSERT_NE(words, nullptr) << "no row in tests/event_words.h: add the words that make it its event";
    std::string rendered;
    ASSERT_TRUE(Render(module, message, &rendered));
    for (const std::string& fragment : words->fragments) {
      EXPECT_NE(rendered.find(fragment), std::string::npos) << fragment << "\nnot in\n" << rendered;
    }
  }
  FreeLibrary(module);
}

// --- What the watcher writes --------------------------------------------------------

::testing::AssertionResult SetStartType(SC_HANDLE service, DWORD start_type) {
  if (ChangeServiceConfigA(service, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "ChangeServiceConfigA(" << start_type << "): " << GetLastError();
}

// Past the third check from the first, which writes the refusal: two cycles and a margin.
const DWORD kThreeChecksMs = 2 * kCycleMs + 3000;

class DisabledWatched : public StartedByScm {
 protected:
  void TearDown() override { EXPECT_TRUE(SetStartType(watched_.get(), SERVICE_DEMAND_START)); }
};

TEST_F(DisabledWatched, RefusalIsRecordedOnceAcrossChecksAndTheOutageWhenItEnds) {
  ASSERT_TRUE(BothStopped());
  ASSERT_TRUE(SetStartType(watched_.get(), SERVICE_DISABLED));
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  const size_t starts = WatchedStarts();

  ASSERT_TRUE(StartService(check_.get()));
  const std::string refused = EventLine(std::to_string(ERROR_SERVICE_DISABLED));
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return CountOf(session.Since(), refused) > 0; }))
      << "no refusal naming " << ERROR_SERVICE_DISABLED << ":\n" << session.Since();
  EXPECT_TRUE(HoldsFor(kThreeChecksMs, [&] { return CountOf(session.Since(), refused) == 1; }))
      << session.Since();
  EXPECT_EQ(WatchedStarts(), starts);
  // "stopped" twice: the event that the watch began, which names the version and the
  // state found, and the one outage's.
  const std::string since = session.Since();
  const std::regex watch_begun(std::regex_replace(InformationLine(NVX_VERSION), std::regex("\\."), "\\.") +
                               "\\s*\\n[^\\n]*" + InformationLine("stopped"));
  EXPECT_EQ(std::distance(std::sregex_iterator(since.begin(), since.end(), watch_begun), std::sregex_iterator()), 1)
      << since;
  EXPECT_EQ(CountOf(session.Since(), InformationLine("stopped")), 2u) << session.Since();

  // Allowed again, it is started at the next check and found running at the one after,
  // which ends the outage with the number of start requests made during it.
  ASSERT_TRUE(SetStartType(watched_.get(), SERVICE_DEMAND_START));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started once allowed again";
  const std::regex running_again("trace:eventlog:ReportEventW L\"([0-9]+)\"\\s*\\n[^\\n]*"
                                 "trace:eventlog:ReportEventW L\"[0-9]+ (second|minute)[^\"]*\"");
  std::smatch outage;
  std::string events;
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] {
    events = session.Since();
    return std::regex_search(events, outage, running_again);
  })) << "no end of the outage:\n" << events;
  if (!outage.empty()) {
    EXPECT_GE(std::stoi(outage[1].str()), 3) << "fewer checks than this test needs:\n" << events;
  }
  EXPECT_EQ(CountOf(session.Since(), refused), 1u);
  EXPECT_EQ(CountOf(session.Since(), "Norvaxis Check Service error"), 0u);
}

using WatchedMissing = WatchedNotThere;

// A watcher that tried again would do so at its next check, a cycle on; two cycles
// hold that check even when a loaded machine delays it.
const DWORD kPastOneCycleMs = 2 * kCycleMs;

TEST_F(WatchedMissing, RecordsOneSetUpFailureNamingOpenServiceAndTheCode) {
  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  ASSERT_TRUE(StartService(check.get()));
  const std::string call = EventLine("OpenService");
  const std::string code = EventLine(std::to_string(ERROR_SERVICE_DOES_NOT_EXIST));
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return CountOf(session.Since(), call) > 0; })) << session.Since();
  // The first check may come before the running report, which a loaded machine can
  // hold back a moment.
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  EXPECT_TRUE(HoldsFor(kPastOneCycleMs, [&] {
    const std::string events = session.Since();
    return CountOf(events, call) == 1 && CountOf(events, code) == 1 && State(check.get()) == SERVICE_RUNNING;
  })) << Describe(Query(check.get())) << "\n" << session.Since();
  EXPECT_TRUE(StopsCleanly(check.get()));
}

}  // namespace
}  // namespace e2e
