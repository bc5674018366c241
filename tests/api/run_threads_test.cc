// Other threads and processes beside a live update run: an Update holds the
// guard while it downloads; what is called meanwhile is answered as for a
// running update and leaves the run's state alone, and the run ends well.
// Many threads at once over the queries and the history, and over Update
// beside KfpClean, get only their documented codes (and, under ASan, no
// report).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/update_export_fixture.h"
#include "diag/history.h"
#include "kfpcore.h"
#include "support/child_process.h"
#include "support/task_recorder.h"

namespace {

using kfptest::HttpFault;
using std::u16string;

constexpr uint32_t kRecord = sizeof(SWITEM);

// Holds the run inside its download until the test lets go.
struct DownloadGate {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false;
  bool let_go = false;
};
DownloadGate* g_gate = nullptr;

void KFPAPI HoldInDownload(const KFP_WCHAR*, int) {
  DownloadGate* gate = g_gate;
  if (gate == nullptr) return;
  std::unique_lock<std::mutex> hold(gate->lock);
  gate->inside = true;
  gate->changed.notify_all();
  gate->changed.wait(hold, [gate] { return gate->let_go; });
}

class RunThreadsTest : public kfptest::UpdateExportFixture {
 protected:
  void SetUp() override {
    SetUpServerRun("thr");
    if (servers_ == nullptr) return;
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture("retrieval.dat"))));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/pkg/RetrievalTool.zip",
                              kfptest::ReadBytes(kfptest::IndexFixture("package.bin"))));
    kfp::g_bDebugFile = 0;  // eight threads of trace lines say nothing here
  }
  void TearDown() override {
    g_gate = nullptr;
    UpdateExportFixture::TearDown();
  }
  static uint32_t Query(std::vector<SWITEM>* out) {
    uint32_t size = 0;
    uint32_t first = GetUpgradableItems(1, nullptr, &size);
    if (first != KFP_ERR_BUFFER_TOO_SMALL) return first;
    out->assign(size / kRecord, SWITEM{});
    return GetUpgradableItems(1, out->data(), &size);
  }
  static SWITEM Tool(const std::vector<SWITEM>& records) {
    for (const SWITEM& r : records)
      if (r.Type == KFP_TYPE_AP) return r;
    ADD_FAILURE() << "no application item";
    return SWITEM{};
  }
};

TEST_F(RunThreadsTest, CallsBesideALiveRunAreAnsweredAndLeaveItAlone) {
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  SWITEM tool = Tool(records);
  const SWITEM other = tool;
  const u16string packages =
      kfp::DataPath() + u"Temp\\" + kfp::Widen(std::to_string(tool.Index).c_str());
  kfptest::ScopedTaskScheduler sched;
  sched.scheduler.tasks[u"KELO Fleet Patch"].name = u"KELO Fleet Patch";  // the run's restart task

  DownloadGate gate;
  g_gate = &gate;
  uint32_t run_result = 0;
  std::thread run([&] { run_result = Update(1, 1, &tool, kRecord, &HoldInDownload, nullptr); });
  bool inside;
  {
    std::unique_lock<std::mutex> hold(gate.lock);
    inside = gate.changed.wait_for(hold, std::chrono::seconds(60), [&] { return gate.inside; });
  }
  auto let_go = [&] {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.let_go = true;
    gate.changed.notify_all();
  };
  if (!inside) {
    let_go();
    run.join();
    FAIL() << "the run never reached its download, result 0x" << std::hex << run_result;
  }

  auto first_call = [](uint32_t (*query)(int32_t, SWITEM*, uint32_t*)) {
    uint32_t size = 77;
    const uint32_t rc = query(1, nullptr, &size);
    return size == 0 ? rc : 0xBAD;  // a pending run reports no records
  };
  struct Call {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t answer;
  } calls[] = {
      {"Update",
       [&] {
         SWITEM r = other;
         return Update(0, 1, &r, kRecord, nullptr, nullptr);
       },
       KFP_ERR_RUNNING_THIS_SESSION},
      {"Update without records", [] { return Update(0, 1, nullptr, 0, nullptr, nullptr); },
       KFP_ERR_BAD_ARGUMENT},
      {"KeepUpdate", [] { return KeepUpdate(nullptr); }, KFP_ERR_RUNNING_THIS_SESSION},
      {"GetUpgradableItems", [&] { return first_call(&GetUpgradableItems); }, KFP_ERR_RUN_PENDING},
      {"GetUpgradableItemsForCheckButton",
       [&] { return first_call(&GetUpgradableItemsForCheckButton); }, KFP_ERR_RUN_PENDING},
      {"GetAllUpgradableItems", [&] { return first_call(&GetAllUpgradableItems); },
       KFP_ERR_RUN_PENDING},
      {"IsUpdating", [] { return static_cast<uint32_t>(IsUpdating()); }, 1},
      {"KfpClean", [] { return KfpClean(); }, 1},
      {"UpdateBIOS_UEFI", [] { return static_cast<uint32_t>(UpdateBIOS_UEFI()); }, 0},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.answer);
    // What the run uses is as the run left it.
    EXPECT_EQ(kfp::GetUpdateFlag(), 1);
    EXPECT_EQ(kfp::b_isUpdating, 1);
    EXPECT_TRUE(kfptest::Exists(packages));
    EXPECT_EQ(sched.scheduler.tasks.count(u"KELO Fleet Patch"), 1u);
  }
  // Another process finds the run too: the refused calls kept their hands
  // off the guard's handles.
  const std::string dir = kfptest::TempDir();
  {
    kfptest::Child child({"guard", dir});
    EXPECT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
    EXPECT_EQ(kfptest::ReadTextFile(dir + "/result"), "0x70001009");
    kfptest::WriteTextFile(dir + "/release", "");
    EXPECT_EQ(child.Wait(), 0);
  }

  let_go();
  run.join();
  EXPECT_EQ(run_result, KFP_OK);
  EXPECT_TRUE(kfptest::Exists(u16string(tool.DestPath))) << kfp::ToUtf8(tool.DestPath);
  EXPECT_EQ(kfp::b_isUpdating, 0);
}

// Runs `work(i)` on `n` threads that start together.
void OnThreads(int n, const std::function<void(int)>& work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      work(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_F(RunThreadsTest, EightThreadsOfQueriesAndHistoryGetTheirOwnCodes) {
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  kfp::WriteLog(1, 0, u"Installed", 3, u"KFP Tool", u"1.0", 1);
  const std::set<uint32_t> query_codes = {KFP_OK, KFP_ERR_BUFFER_TOO_SMALL, KFP_NO_ITEMS};
  struct QueryCase {
    const char* what;
    std::function<uint32_t(SWITEM*, uint32_t*)> call;
    bool sized_first;  // the two-call protocol: a call without a buffer first
  };
  const std::vector<QueryCase> queries = {
      {"GetUpgradableItems", [](SWITEM* b, uint32_t* s) { return GetUpgradableItems(1, b, s); },
       true},
      {"GetUpgradableItemsForPatchNotifier",
       [](SWITEM* b, uint32_t* s) {
         return GetUpgradableItemsForPatchNotifier(1, b, s, nullptr, nullptr, 0);
       },
       true},
      {"GetAllUpgradableItems",
       [](SWITEM* b, uint32_t* s) { return GetAllUpgradableItems(1, b, s); }, false},
      {"ValidateUpgradableItems",
       [](SWITEM* b, uint32_t* s) { return ValidateUpgradableItems(b, s); }, false},
  };
  std::mutex lock;
  std::vector<std::string> odd;
  OnThreads(8, [&](int t) {
    for (size_t k = 0; k < 3 * queries.size(); ++k) {
      const QueryCase& q = queries[(t + k) % queries.size()];  // each thread all of them
      uint32_t sizing = KFP_OK, none = 0;
      if (q.sized_first) sizing = q.call(nullptr, &none);
      std::vector<SWITEM> buffer = records;  // what a host holds
      uint32_t size = static_cast<uint32_t>(buffer.size() * kRecord);
      const uint32_t filled = q.call(buffer.data(), &size);
      const uint32_t count = GetLogCount();
      LOG_ITEM item;
      const uint32_t entry = GetLogItem(0, &item);
      std::lock_guard<std::mutex> hold(lock);
      if (!query_codes.count(sizing) || !query_codes.count(filled))
        odd.push_back(std::string(q.what) + " answered " + std::to_string(sizing) + ", " +
                      std::to_string(filled));
      if (count != 1 || entry != KFP_OK)
        odd.push_back("history: " + std::to_string(count) + " entries, item " +
                      std::to_string(entry));
    }
  });
  for (const std::string& o : odd) ADD_FAILURE() << o;
}

TEST_F(RunThreadsTest, EightThreadsOfUpdateBesideCleanGetOnlyTheGuardsCodes) {
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  const SWITEM tool = Tool(records);
  std::atomic<int> running{8};
  std::vector<uint32_t> results(8, 0);
  std::vector<uint32_t> cleans;
  std::thread cleaner([&] {
    while (running.load() > 0) cleans.push_back(KfpClean());
  });
  OnThreads(8, [&](int t) {
    SWITEM mine = tool;
    results[t] = Update(1, 1, &mine, kRecord, nullptr, nullptr);
    running.fetch_sub(1);
  });
  cleaner.join();
  int granted = 0;
  for (uint32_t r : results) {
    EXPECT_TRUE(r == KFP_OK || r == KFP_ERR_RUNNING_THIS_SESSION) << std::hex << "0x" << r;
    if (r == KFP_OK) ++granted;
  }
  EXPECT_GE(granted, 1);
  for (uint32_t c : cleans) EXPECT_EQ(c, 1u);
}

}  // namespace
