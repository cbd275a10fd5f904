// The one list of events (common/event_list.def) against the other places that list
// them for the system's users: the message table Event Viewer renders them with, the
// table of events in docs/operating.md and package/README.txt's.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/event_words.h"
#include "tests/listed_events.h"

namespace {

std::string read_source(const char* relative) {
  std::ifstream file(std::string(NVX_SOURCE_ROOT "/") + relative, std::ios::binary);
  EXPECT_TRUE(file.is_open()) << relative;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Identifiers in rising order, so each is listed once and the message table can
// follow the list row by row; reserved numbers may be missing until their events come.
TEST(EventList, ListsEachIdentifierOnceInRisingOrderWithAType) {
  for (size_t i = 0; i < sizeof kListedEvents / sizeof kListedEvents[0]; ++i) {
    const ListedEvent& event = kListedEvents[i];
    if (i > 0) {
      EXPECT_GT(event.id, kListedEvents[i - 1].id) << event.constant;
    }
    const WORD kTypes = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    EXPECT_NE(event.types, 0) << event.constant;
    EXPECT_EQ(event.types & ~kTypes, 0) << event.constant;
  }
}

struct Message {
  long id;
  std::string symbol;
  std::string text;
};

// The messages of host/messages.mc, in their order.
std::vector<Message> message_table() {
  std::istringstream lines(read_source("host/messages.mc"));
  std::vector<Message> messages;
  std::string line;
  bool in_text = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_text) {
      if (line == ".") {
        in_text = false;
      } else {
        messages.back().text += line + "\n";
      }
    } else if (line.rfind("MessageId=", 0) == 0) {
      messages.push_back({std::stol(line.substr(10), nullptr, 0), "", ""});
    } else if (line.rfind("SymbolicName=", 0) == 0 && !messages.empty()) {
      messages.back().symbol = line.substr(13);
    } else if (line.rfind("Language=", 0) == 0 && !messages.empty()) {
      in_text = true;
    }
  }
  return messages;
}

// A message's text as FormatMessage renders it from the compiled table: each line of
// the message file ended by CR LF, %n a line break, %% a percent sign, and insert N
// given "<string N>".
std::string rendered(const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines += line + "\r\n";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != '%' || i + 1 == lines.size()) {
      out += lines[i];
    } else if (lines[i + 1] == 'n') {
      out += "\r\n";
      ++i;
    } else if (lines[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      size_t end = i + 1;
      while (end < lines.size() && isdigit((unsigned char)lines[end])) ++end;
      out += "<string " + lines.substr(i + 1, end - i - 1) + ">";
      i = end - 1;
    }
  }
  return out;
}

// The inserts a message's text uses: 1 for %1, ...
std::set<size_t> inserts_of(const std::string& text) {
  std::set<size_t> used;
  const std::regex insert("%([0-9]+)");
  for (std::sregex_iterator i(text.begin(), text.end(), insert), end; i != end; ++i) {
    used.insert(std::stoul((*i)[1].str()));
  }
  return used;
}

TEST(EventList, IsTheMessageTableWithEachEventsStringsAsItsInserts) {
  const std::vector<Message> messages = message_table();
  ASSERT_EQ(messages.size(), sizeof kListedEvents / sizeof kListedEvents[0])
      << "host/messages.mc and common/event_list.def list different events";
  for (size_t i = 0; i < messages.size(); ++i) {
    const ListedEvent& event = kListedEvents[i];
    SCOPED_TRACE(event.constant);
    EXPECT_EQ(messages[i].id, (long)event.id);
    EXPECT_EQ(messages[i].symbol, event.symbol);
    std::set<size_t> all;
    for (size_t n = 1; n <= event.strings; ++n) all.insert(n);
    EXPECT_EQ(inserts_of(messages[i].text), all) << messages[i].text;
  }
}

// Each message carries the words of its event (tests/event_words.h), here on the
// message file's text, under Wine on the table compiled into the executable.
TEST(EventList, EachMessageHasTheWordsOfItsEvent) {
  const std::vector<Message> messages = message_table();
  ASSERT_EQ(messages.size(), sizeof kListedEvents / sizeof kListedEvents[0]);
  for (size_t i = 0; i < messages.size(); ++i) {
    const ListedEvent& event = kListedEvents[i];
    SCOPED_TRACE(event.constant);
    const Words* words = event_words(event.id);
    ASSERT_NE(words, nullptr) << "no row in tests/event_words.h: add the words that make it its event";
    const std::string text = rendered(messages[i].text);
    for (const std::string& fragment : words->fragments) {
      EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nnot in\n" << text;
    }
  }
  for (const Words& row : kWords) {
    EXPECT_NE(listed_event(row.id), nullptr) << "tests/event_words.h has a row for " << row.id
                                             << ", which common/event_list.def does not list";
  }
}

// A table of events for the system's users: each of its rows (`row` finds them, its
// groups `id_group` and `type_group`) names a listed event with its type, and every
// listed event has a row.
struct Table {
  const char* name;
  const char* path;
  const char* row;
  int id_group;
  int type_group;
};
// A row names itself in a failure and in the test's listed name.
void PrintTo(const Table& c, std::ostream* os) { *os << c.name; }

class EventTable : public ::testing::TestWithParam<Table> {};

TEST_P(EventTable, HasEveryListedEventWithItsTypeAndNoOther) {
  const Table& table = GetParam();
  const std::string text = read_source(table.path);
  std::set<DWORD> rows;
  const std::regex row(table.row);
  for (std::sregex_iterator i(text.begin(), text.end(), row), end; i != end; ++i) {
    const DWORD id = std::stoul((*i)[table.id_group].str());
    const std::string type = (*i)[table.type_group].str();
    rows.insert(id);
    const ListedEvent* event = listed_event(id);
    ASSERT_NE(event, nullptr) << table.path << " has a row for " << id
                              << ", which common/event_list.def does not list";
    WORD named = 0;
    for (WORD one : {EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE}) {
      if (type == listed_type_name(one)) named = one;
    }
    EXPECT_TRUE(listed_with_type(*event, named)) << table.path << ", ID " << id << " as " << type;
  }
  for (const ListedEvent& event : kListedEvents) {
    EXPECT_EQ(rows.count(event.id), 1u) << table.path << " has no row for " << event.constant;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, EventTable,
    ::testing::Values(
        Table{"OperatingGuide", "docs/operating.md", "\\n\\| (Error|Warning|Information) \\| ([0-9]+) \\|", 2, 1},
        Table{"PackageReadme", "package/README.txt",
              "\\n  ID ([0-9]+) +(Error|Warning|Information) ", 1, 2}),
    [](const ::testing::TestParamInfo<Table>& info) { return info.param.name; });

}  // namespace
