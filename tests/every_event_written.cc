// A run of the whole unit-test program fails unless its cases, together, write every
// event common/event_list.def lists: an event added to the list with no native case
// that makes the product write it fails here, named. A run of some cases only (a
// filter, a shard, each case of ctest on its own) is not judged; ctest runs the whole
// program once as the test every_listed_event_written.
#include <gtest/gtest.h>

#include <set>

#include "common/names.h"
#include "tests/listed_events.h"
#include "tests/standin/standin.h"

namespace {

class EveryListedEventWritten : public ::testing::Environment {
 public:
  void TearDown() override {
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (run.test_to_run_count() != run.total_test_count()) return;
    const std::set<DWORD> written = standin_identifiers_written_in_run(kServiceName);
    for (const ListedEvent& event : kListedEvents) {
      EXPECT_EQ(written.count(event.id), 1u)
          << event.constant << " (" << event.id << ") is listed in common/event_list.def, "
          << "but no case of this run makes nvxcheck write it: add the case that does, beside "
          << "the code that writes it";
    }
  }
};

::testing::Environment* const kEveryListedEventWritten =
    ::testing::AddGlobalTestEnvironment(new EveryListedEventWritten);

}  // namespace
