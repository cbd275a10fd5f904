// The explorer over its default seeds: every promise held, every listed event and
// every promise's precondition reached, and a seed that gives the same sequence and
// verdict each time. NVX_EXPLORER_SEEDS=FIRST:COUNT runs other seeds
// (fuzz/explore_long.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/explorer/explorer.h"
#include "tests/explorer/explorer_fixture.h"
#include "tests/process_fixture.h"

namespace {

using namespace explorer;

class ExplorerTest : public CapturesMonitorLines<::testing::Test> {};

// The seeds the native tests run: a few seconds, under ThreadSanitizer too.
const unsigned kFirstSeed = 1;
const unsigned kSeeds = 160;

void seeds(unsigned* first, unsigned* count) {
  *first = kFirstSeed;
  *count = kSeeds;
  const char* asked = std::getenv("NVX_EXPLORER_SEEDS");
  if (asked == nullptr) return;
  char* end = nullptr;
  *first = static_cast<unsigned>(std::strtoul(asked, &end, 10));
  if (end != nullptr && *end == ':') *count = static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10));
}

TEST_F(ExplorerTest, EverySeedHoldsEveryPromiseAndReachesEveryEventAndPrecondition) {
  unsigned first = 0, count = 0;
  seeds(&first, &count);
  std::set<std::string> reached;
  std::map<std::string, std::string> found;  // by promise: the shrunk row and what broke
  for (unsigned seed = first; seed < first + count; ++seed) {
    Verdict verdict;
    Sequence sequence = generate(seed, &verdict);
    reached.insert(verdict.reached.begin(), verdict.reached.end());
    if (std::getenv("NVX_EXPLORER_VERBOSE") != nullptr) {
      std::fprintf(stderr, "%s\n%s", row(sequence).c_str(), describe(verdict).c_str());
    }
    for (const Finding& finding : verdict.findings) {
      if (found.count(finding.promise) != 0) continue;
      Sequence shrunk = shrink(sequence, finding.promise);
      Verdict again = run(shrunk);
      std::string detail = finding.detail;
      for (const Finding& f : again.findings) {
        if (f.promise == finding.promise) detail = f.detail;
      }
      found[finding.promise] = row(shrunk) + "\n  (" + detail + ")";
    }
  }
  for (const auto& f : found) ADD_FAILURE() << f.first << ", broken by:\n" << f.second;
  // The full run only: a run of other seeds is for what it finds.
  if (std::getenv("NVX_EXPLORER_SEEDS") != nullptr) return;
  for (const std::string& what : reachable()) {
    EXPECT_EQ(reached.count(what), 1u) << "no default seed reached " << what;
  }
}

TEST_F(ExplorerTest, TheSameSeedGivesTheSameSequenceAndVerdict) {
  for (unsigned seed : {3u, 17u, 51u}) {
    Verdict first, second;
    Sequence made = generate(seed, &first);
    Sequence again = generate(seed, &second);
    EXPECT_EQ(row(made), row(again)) << "seed " << seed;
    EXPECT_EQ(describe(first), describe(second)) << "seed " << seed;
    EXPECT_EQ(first.reached, second.reached) << "seed " << seed;
    // And the sequence, replayed, is what it was as it was made.
    Verdict replayed = run(made);
    EXPECT_EQ(describe(first), describe(replayed)) << "seed " << seed << "\n" << row(made);
  }
}

}  // namespace
