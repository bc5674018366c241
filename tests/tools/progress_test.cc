// The host programs' view of a run's progress: the install callback gives
// the whole run's percent, so an item is at its end only when a later item
// begins or the run reaches 100 % on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_console.h"

namespace {

struct Report {
  const char* stage;
  const char* name;
  int percent;
};

TEST(HostProgress, AnInstalledItemEndsWhenTheNextBeginsOrTheRunReaches100) {
  struct Case {
    const char* what;
    std::vector<Report> reports;
    std::vector<bool> finished;  // of the install items, in order
    int overall;
  };
  const Case cases[] = {
      // Two items of 4 steps each, then the closing report on the last.
      {"whole run",
       {{"download", "A", 100},
        {"download", "B", 100},
        {"install", "A", 12},
        {"install", "A", 25},
        {"install", "A", 37},
        {"install", "A", 50},
        {"install", "B", 62},
        {"install", "B", 75},
        {"install", "B", 87},
        {"install", "B", 100},
        {"install", "B", 100}},
       {true, true},
       100},
      // The run stops for a restart inside B: A is done, B is not.
      {"stopped for a restart",
       {{"install", "A", 20}, {"install", "A", 40}, {"install", "B", 60}, {"install", "B", 70}},
       {true, false},
       70},
      // A resumed run counts on past 100 with a stale pair.
      {"resumed past 100", {{"install", "C", 105}}, {true}, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kfphost::ProgressBars bars(true);
    for (const Report& r : c.reports) bars.Update(r.stage, r.name, r.percent);
    bars.Finish();
    std::vector<bool> finished;
    for (const auto& item : bars.items())
      if (item.stage == "install") finished.push_back(item.finished);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(bars.overall(), c.overall);
  }
  // Downloads keep their own percent, one record per item.
  kfphost::ProgressBars bars(true);
  for (int p : {10, 60, 100}) bars.Update("download", "A", p);
  bars.Update("download", "B", 30);
  ASSERT_EQ(bars.items().size(), 2u);
  EXPECT_EQ(bars.items()[0].last, 100);
  EXPECT_EQ(bars.items()[0].updates, 3);
  EXPECT_EQ(bars.items()[1].last, 30);
  EXPECT_EQ(bars.overall(), -1);
}

}  // namespace
