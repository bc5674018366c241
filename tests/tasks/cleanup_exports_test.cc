// The clean-up exports: run state, the program's settings files and
// uninstallation; and what the folder removal asks of the security service.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "api/query_state.h"
#include "base/text.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/task_recorder.h"
#include "support/test_env.h"
#include "tasks/cleanup.h"

namespace {

using kfp::DataFile;
using kfptest::Exists;
using kfptest::MakeDirs;
using kfptest::WriteBytes;

class CleanupExportsTest : public ::testing::Test {
 protected:
  // Both leftovers matter to KfpClean: a saved process.xml makes it keep the Temp folder, so each
  // test starts with neither and creates what it needs.
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    kfptest::RemoveTree(DataFile(u"Temp"));
    kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
  }
  // The update flag, the run guard and b_isUpdating are put back by hand, since a test that stops
  // at a failed assertion leaves them set for the next one.
  void TearDown() override {
    kfptest::RemoveTree(DataFile(u"Temp"));
    kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
    kfp::DelUpdateFlag();
    kfp::ReleaseRunInstance();
    kfp::b_isUpdating = 0;
    kfptest::ResetModuleState();
  }
  bool Traced(const std::string& line) {
    const auto& lines = rec_.process.narrow_lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the recording covers
  // both.
  kfptest::ScopedRecording rec_;
};

// The run state is the library's own: the test build shows it. Whether a
// run is live is the guard's answer, not the session file's.
TEST_F(CleanupExportsTest, CleanLeavesALiveRunAndClearsWhatAnEndedOneLeft) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  auto acquire = lib.Function<uint32_t (*)()>("AcquireRunInstance");
  auto release = lib.Function<uint32_t (*)()>("ReleaseRunInstance");
  kfptest::ScopedLibraryKey key;  // where the busy mark lives
  enum Run { kNone, kThisProcess, kOtherProcess };
  struct Case {
    const char* what;
    Run run;
    bool session;
    bool packages_stay, mark_stays;
  } cases[] = {
      {"a run of another thread holds the guard", kThisProcess, false, true, true},
      {"a run of another process holds the guard", kOtherProcess, false, true, true},
      {"an ended run left its session", kNone, true, true, false},
      {"an ended run left no session", kNone, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lib.ResetModuleState();
    MakeDirs(DataFile(u"Temp\\3"));
    WriteBytes(DataFile(u"Temp\\3\\setup.exe"), "pkg");
    if (c.session) WriteBytes(DataFile(u"process.xml"), "<session/>");
    kfp::SetUpdateFlag();
    ASSERT_EQ(kfp::GetUpdateFlag(), 1);
    std::unique_ptr<kfptest::Child> other;
    const std::string dir = kfptest::TempDir();
    if (c.run == kThisProcess) {
      ASSERT_EQ(acquire(), 1u);
      lib.Flag("b_isUpdating") = 1;
    } else if (c.run == kOtherProcess) {
      other.reset(new kfptest::Child({"guard", dir}));
      ASSERT_TRUE(kfptest::WaitForFile(dir + "/result", 10000));
      ASSERT_EQ(kfptest::ReadTextFile(dir + "/result"), "0x1");
    }

    EXPECT_EQ(KFP_CALL(lib, KfpClean)(), 1u);
    EXPECT_EQ(Exists(DataFile(u"Temp\\3\\setup.exe")), c.packages_stay);
    EXPECT_EQ(Exists(DataFile(u"process.xml")), c.session);
    EXPECT_EQ(kfp::GetUpdateFlag(), c.mark_stays ? 1 : 0);
    if (c.run == kThisProcess) {
      // The run keeps its flag and its guard.
      EXPECT_EQ(lib.Flag("b_isUpdating"), 1);
      EXPECT_EQ(acquire(), KFP_ERR_RUNNING_THIS_SESSION);
      lib.Flag("b_isUpdating") = 0;
      release();
    } else if (other) {
      kfptest::WriteTextFile(dir + "/release", "");
      EXPECT_EQ(other->Wait(), 0);
    }
    // The guard is free again for the next run of this process.
    EXPECT_EQ(acquire(), 1u);
    release();
    kfptest::RemoveTree(DataFile(u"Temp"));
    kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
  }
  lib.ResetModuleState();
}

// The counterpart of the pending run: the same package folder, but no process.xml, which SetUp has
// removed. Now the whole Temp folder goes, while the data folder above it stays.
TEST_F(CleanupExportsTest, CleanWithoutASavedRunRemovesTheDownloadFolder) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  MakeDirs(DataFile(u"Temp\\3"));
  WriteBytes(DataFile(u"Temp\\3\\setup.exe"), "pkg");
  kfp::SetUpdateFlag();
  EXPECT_EQ(KFP_CALL(lib, KfpClean)(), 1u);
  EXPECT_FALSE(Exists(DataFile(u"Temp")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_TRUE(Exists(kfp::kDataFolder));
}

TEST_F(CleanupExportsTest, DeleteTracesEachSettingsFileWhetherOrNotItExists) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  lib.ResetModuleState();
  kfptest::RecordingProcess trace(lib.Current().process);
  // The recorder goes into the library's own platform slot, not the test program's. It is declared
  // after trace so that it is undone first, before the object it points to is destroyed.
  kfptest::ScopedService<kfp::Process> traced(&kfp::Platform::process, &trace, lib.slot());
  lib.Flag("g_bDebugFile") = 1;
  const char16_t* names[] = {u"debug.par", u"autocheck.par", u"autoupdate.par"};
  // Round 0 writes no settings files and round 1 creates all three; both must give the same three
  // trace lines.
  for (int round = 0; round < 2; ++round) {
    // Lines of the round before are dropped, so the count of 3 below applies to one round: one
    // line for each name and no other.
    trace.ClearLines();
    if (round == 1) {
      for (const char16_t* n : names) WriteBytes(DataFile(n), "1");
    }
    KFP_CALL(lib, KfpDelete)();
    ASSERT_EQ(trace.Narrow().size(), 3u) << "round " << round;
    for (const char16_t* n : names) {
      EXPECT_TRUE(trace.Traced("Delete " + kfp::ToUtf8(DataFile(n)))) << kfp::ToUtf8(n);
      EXPECT_FALSE(Exists(DataFile(n)));
    }
  }
  lib.ResetModuleState();
}

TEST_F(CleanupExportsTest, UninstallRemovesTheClientsFoldersAndTheNotifiersTasks) {
  kfptest::ScopedTaskScheduler sched;
  for (const char16_t* name : {u"Patch Notifier", u"KELO HotfixWatcher", u"KELO Fleet Patch"})
    sched.scheduler.tasks[name].name = name;
  const std::u16string folders[] = {u"C:\\Program Files (x86)\\KELO\\HotfixWatcher",
                                    u"C:\\Program Files\\KELO\\HotfixWatcher",
                                    u"C:\\ProgramData\\KELO\\HotfixWatcher"};
  for (const auto& f : folders) {
    MakeDirs(f + u"\\bin");
    WriteBytes(f + u"\\bin\\watcher.exe", "exe");
  }
  WriteBytes(DataFile(u"idx.ini"), "[x]\n");

  EXPECT_EQ(UninstallHelper(nullptr), 0);
  for (const auto& f : folders) EXPECT_FALSE(Exists(f)) << kfp::ToUtf8(f);
  EXPECT_FALSE(Exists(kfp::kDataFolder));
  EXPECT_EQ(sched.scheduler.tasks.count(u"Patch Notifier"), 0u);
  EXPECT_EQ(sched.scheduler.tasks.count(u"KELO HotfixWatcher"), 0u);
  // The interactive program's own restart task is not the uninstaller's.
  EXPECT_EQ(sched.scheduler.tasks.count(u"KELO Fleet Patch"), 1u);

  MakeDirs(kfp::kDataFolder);
  kfptest::RemoveTree(u"C:\\Program Files (x86)\\KELO");
  kfptest::RemoveTree(u"C:\\Program Files\\KELO");
  kfptest::RemoveTree(u"C:\\ProgramData\\KELO\\HotfixWatcher");
}

// What folder removal asks of the security service, entry by entry. Under
// Wine owner and access-list calls succeed and change nothing, so the calls
// are observed at the seam here; the posix image shows their effect.
TEST_F(CleanupExportsTest, EveryEntryIsTakenOverAndOpenedToTheProcesssAccount) {
  const std::u16string tree = DataFile(u"Temp\\5");
  MakeDirs(tree + u"\\sub");
  WriteBytes(tree + u"\\a.bin", "a");
  WriteBytes(tree + u"\\sub\\b.bin", "b");
  kfptest::FaultPlan plan;
  plan.Record(kfptest::FaultOp::kTakeOwnership).Record(kfptest::FaultOp::kSetPermission);
  {
    kfptest::ScopedFaults observed(&plan);
    kfp::RemoveFolder(tree.c_str());
  }
  std::vector<std::u16string> taken, opened;
  for (const auto& call : plan.Recorded(kfptest::FaultOp::kTakeOwnership))
    taken.push_back(call.text);
  const std::vector<kfptest::FaultPlan::Call> permissions =
      plan.Recorded(kfptest::FaultOp::kSetPermission);
  for (const auto& call : permissions) opened.push_back(call.text);
#ifdef _WIN32
  printf("[ note     ] Wine applies no owner or access list: calls observed at the seam\n");
#endif
  EXPECT_FALSE(Exists(tree));
  const std::vector<std::u16string> owned = {tree + u"\\a.bin", tree + u"\\sub",
                                             tree + u"\\sub\\b.bin", tree + u"\\sub", tree};
  const std::vector<std::u16string> permitted = {tree + u"\\a.bin", tree + u"\\sub",
                                                 tree + u"\\sub\\b.bin"};
  EXPECT_EQ(taken, owned);
  // The folder being removed keeps its access list: only its entries get one.
  EXPECT_EQ(opened, permitted);
  const std::u16string me = kfp::Sys().security->CurrentUserName();
  for (const auto& call : permissions) {  // account, mask
    EXPECT_EQ(call.args[0], me);
    EXPECT_EQ(call.Number(1), 0x10000000);  // GENERIC_ALL
  }
  EXPECT_TRUE(std::find(rec_.process.narrow_lines.begin(), rec_.process.narrow_lines.end(),
                        "<kfpcore> [3.3.7]Skip Uac_SetPermission (which will change security "
                        "attribute).\n") != rec_.process.narrow_lines.end());
}

// The exports as the client's other programs meet them: the built library.
TEST_F(CleanupExportsTest, ExportsOfTheBuiltLibrary) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  WriteBytes(DataFile(u"autocheck.par"), "1");
  KFP_CALL(lib, KfpDelete)();
  EXPECT_FALSE(Exists(DataFile(u"autocheck.par")));
  // An empty package folder is enough here: with no process.xml the Temp folder is removed
  // whatever it holds.
  MakeDirs(DataFile(u"Temp\\9"));
  kfp::SetUpdateFlag();
  EXPECT_EQ(KFP_CALL(lib, KfpClean)(), 1u);
  EXPECT_FALSE(Exists(DataFile(u"Temp")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
}

// Uninstallation through the test build, its scheduler kept as data: the
// real one would lose the machine's tasks.
TEST_F(CleanupExportsTest, UninstallThroughTheBuiltLibrary) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Testing();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  // Two tasks are seeded so that the test can tell a removal by name from one that clears the
  // scheduler: the first must go and the second must stay.
  kfptest::RecordingTaskScheduler scheduler;
  scheduler.tasks[u"Patch Notifier"].name = u"Patch Notifier";
  scheduler.tasks[u"KELO Fleet Patch"].name = u"KELO Fleet Patch";
  kfptest::ScopedService<kfp::TaskScheduler> tasks(&kfp::Platform::tasks, &scheduler, lib.slot());
  // The waits between the steps pass at once, and are counted.
  struct NoWait : kfp::ProcessWrapper, kfptest::Observer {
    using ProcessWrapper::ProcessWrapper;
    std::vector<uint32_t> waits;
    // Nothing is passed on to the wrapped process, so no time is spent; the requested milliseconds
    // are kept in order.
    void Sleep(uint32_t ms) override { waits.push_back(ms); }
  } clock(lib.Current().process);
  kfptest::ScopedService<kfp::Process> process(&kfp::Platform::process, &clock, lib.slot());
  const std::u16string watcher = u"C:\\ProgramData\\KELO\\HotfixWatcher";
  MakeDirs(watcher);
  WriteBytes(watcher + u"\\w.ini", "1");
  EXPECT_EQ(KFP_CALL(lib, UninstallHelper)(nullptr), 0);
  EXPECT_FALSE(Exists(watcher));
  EXPECT_FALSE(Exists(kfp::kDataFolder));
  EXPECT_EQ(scheduler.tasks.count(u"Patch Notifier"), 0u);
  EXPECT_EQ(scheduler.tasks.count(u"KELO Fleet Patch"), 1u);
  // Number, length and order of the waits are all fixed: four of 100 ms, then one of 1000, which
  // would be 1400 ms in real time. A step added to or dropped from the uninstallation changes this
  // list.
  EXPECT_EQ(clock.waits, (std::vector<uint32_t>{100, 100, 100, 100, 1000}));
  MakeDirs(kfp::kDataFolder);
}

}  // namespace
