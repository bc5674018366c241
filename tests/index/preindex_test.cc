// The pre-index exports against the update server: which model name wins,
// the directives and what they do to the notifier's task and list.ini, the
// release-tag comparison, and pre-indexes that fail their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "api/preindex_state.h"
#include "base/text.h"
#include "catalogue/lists.h"
#include "diag/feedback.h"
#include "diag/trace.h"
#include "index/preindex.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/task_recorder.h"
#include "tasks/tasks.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

// Model settings are looked up under this name with its slash, while files and addresses use
// KFP_TEST-1.
const char16_t kModel[] = u"KFP/TEST-1";
const char16_t kBoard[] = u"BOARD-9";
const char16_t kNotifier[] = u"Patch Notifier";

// Tests either put a fixture on the server with Serve and call DownloadPreIdxFile, or drop it into
// the data folder with Place and go straight to ParsePreIdxFile. The results are read from module
// globals, trace lines, the recorded scheduler and the files left behind.
class PreIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    kfptest::ResetModuleState();
    kfp::_blMode = 1;
    rec_.reset(new kfptest::ScopedRecording);
    // Wine stores no task with triggers: the scheduler is kept as data.
    tasks_.reset(new kfptest::ScopedTaskScheduler);
    kfp::g_bDebugFile = 1;
    identity_.Set(kModel, kBoard, nullptr, true);
    kfp::g_bPreIdxDownloaded = 0;
    kfp::g_bUseType1 = 0;
    kfp::g_PreIndex = kfp::PreIndexValues();

    // A name of its own for each test keeps the request counts in Fetches separate and hides files
    // that other tests have served.
    root_ = kfp::ToUtf8(kfptest::UniqueName("pre"));
    // Both the http and the https address lead to the same root. Each ends in a slash because
    // composing an address adds none.
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(HttpFault::kNone, false, root_ + "/"),
                                           servers_->Url(HttpFault::kNone, true, root_ + "/")));
    kfptest::MakeDirs(kfp::DataPath());
    // The data folder is shared and its file names are fixed, so leftovers of an earlier run are
    // removed before the test as well as after it.
    Clean();
  }

  void TearDown() override {
    // A null servers_ means that SetUp stopped before it created the recorder and the scheduler,
    // so there is nothing to undo.
    if (servers_ == nullptr) return;
    Clean();
    // The scheduler goes first and the recorder last, the reverse of the order in which SetUp made
    // them.
    tasks_.reset();
    kfp::g_bPreIdxDownloaded = 0;
    kfp::g_bUseType1 = 0;
    kfp::g_PreIndex = kfp::PreIndexValues();
    kfp::g_bDebugFile = 0;
    rec_.reset();
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  // Removes the files under both model names. Results are ignored, as many of these files will not
  // exist.
  void Clean() {
    for (const char16_t* m : {u"KFP_TEST-1", u"BOARD-9"})
      for (const char16_t* ext : {u"_pre.dat", u"_pre.ini", u"_pre.zip", u"_pre.sign", u"_pre.7z",
                                  u"_pre.fbk", u"_pre.raw"})
        kfp::Sys().files->DeleteFile(kfp::DataFile((u16string(m) + ext).c_str()));
    for (const char16_t* name :
         {u"list.ini", u"model.cdat", u"model.dat", u"model.idx", u"logtrack.txt", u"kfphttp"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
    kfptest::RemoveTree(kfp::IndexWorkFolder() + u"\\preidx");
  }

  // Written out by hand instead of being asked from the library, so a change in the library's
  // address shows up as a failed download. "Release" and "BOARD-9" give a path ending in
  // "Release/Notebook/BOARD-9_pre.dat".
  static std::string PrePath(const char* tree, const std::string& m) {
    return std::string("pub/KELO/FleetPatch/") + tree + "/Notebook/" + m + "_pre.dat";
  }
  // The ASSERT leaves only this helper, so after a failed upload the calling test carries on and
  // fails at its own checks too.
  void Serve(const char* fixture, const char* tree = "Release",
             const std::string& m = "KFP_TEST-1") {
    ASSERT_TRUE(servers_->Put(root_ + "/" + PrePath(tree, m),
                              kfptest::ReadBytes(kfptest::IndexFixture(fixture))));
  }
  size_t Fetches(const char* tree, const std::string& m) {
    return servers_->Requests(HttpFault::kNone, root_ + "/" + PrePath(tree, m)).size();
  }
  // The pre-index as DownloadPreIdxFile leaves it, without the network.
  void Place(const char* fixture, const char16_t* m = u"KFP_TEST-1") {
    ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile((u16string(m) + u"_pre.dat").c_str()),
                                    kfptest::ReadBytes(kfptest::IndexFixture(fixture))));
  }
  // Counts the lines that contain the text, narrow and wide together. Unlike an exact match this
  // allows for prefixes and varying ends, and a line that holds the text twice counts once.
  int Traced(const std::string& text) {
    int n = 0;
    for (const auto& line : rec_->process.narrow_lines)
      if (line.find(text) != std::string::npos) ++n;
    for (const auto& line : rec_->process.wide_lines)
      if (kfp::ToUtf8(line).find(text) != std::string::npos) ++n;
    return n;
  }
  bool TaskExists() { return tasks_->scheduler.tasks.count(kNotifier) != 0; }
  // Reads the first trigger only, and gives -1 when the task is absent or has no trigger.
  int DaysInterval() {
    auto it = tasks_->scheduler.tasks.find(kNotifier);
    if (it == tasks_->scheduler.tasks.end() || it->second.triggers.empty()) return -1;
    return it->second.triggers[0].days_interval;
  }
  // Looks under the system model's name only, so the board test checks its own file separately.
  static bool PreFileLeft() {
    for (const char16_t* ext : {u"_pre.dat", u"_pre.ini", u"_pre.zip", u"_pre.sign"})
      if (kfptest::Exists(kfp::DataFile((u16string(u"KFP_TEST-1") + ext).c_str()))) return true;
    return false;
  }

  HttpServers* servers_ = nullptr;
  // Held by pointer so that SetUp can create them after its checks and TearDown can end them
  // before the settings are restored.
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  std::unique_ptr<kfptest::ScopedTaskScheduler> tasks_;
  kfptest::ScratchFolder scratch_;
  std::string root_;
  kfptest::TestIdentity identity_;
};

TEST_F(PreIndexTest, BoardModelPreIndexWinsAndRenamesTheModel) {
  Serve("pre-board.dat", "Release", "BOARD-9");
  Serve("pre-cs0.dat");
  EXPECT_EQ(DownloadPreIdxFile(nullptr, 1), 6u);
  EXPECT_EQ(u16string(kfp::g_MachineIdentity.Type1Model), kBoard);
  EXPECT_STREQ(kfp::g_MachineIdentity.Type1ModelA, "BOARD-9");
  EXPECT_EQ(u16string(kfp::g_wszModelName), kBoard);
  EXPECT_EQ(kfp::g_bPreIdxDownloaded, 1);
  EXPECT_EQ(kfp::g_bUseType1, 0);
  // The system model's pre-index is on the server as well, but once the board's is found it must
  // not even be requested.
  EXPECT_EQ(Fetches("Release", "KFP_TEST-1"), 0u);
  EXPECT_EQ(Traced("[3.5.3] Copy model name from type 2 to type1\n"), 1);
  // Later steps use the board's name: its file is parsed.
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_EQ(u16string(kfp::g_PreIndex.rt), u"2024-05-02");
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"BOARD-9_pre.dat")));
}

TEST_F(PreIndexTest, SystemModelPreIndexIsFetchedUnderThatNameFromThenOn) {
  Serve("pre-cs0.dat", "Debug");
  EXPECT_EQ(DownloadPreIdxFile(nullptr, 0), 6u);
  EXPECT_EQ(kfp::g_bUseType1, 1);
  EXPECT_EQ(kfp::g_bPreIdxDownloaded, 1);
  EXPECT_EQ(u16string(kfp::g_MachineIdentity.Type1Model), kModel);
  // The first call asks for the board's file, finds none and goes on to the system model's. The
  // second call skips the board, so its count stays at 1 while the system model's rises to 2.
  EXPECT_EQ(Fetches("Debug", "BOARD-9"), 1u);
  EXPECT_EQ(DownloadPreIdxFile(nullptr, 0), HTTPDOWNLOAD_COMPLETED);
  EXPECT_EQ(Fetches("Debug", "BOARD-9"), 1u);
  EXPECT_EQ(Fetches("Debug", "KFP_TEST-1"), 2u);
  EXPECT_EQ(Traced("[3.5.3] use Type1\n"), 1);
}

TEST_F(PreIndexTest, NoPreIndexOnTheServerGivesOne) {
  EXPECT_EQ(DownloadPreIdxFile(nullptr, 1), 1u);
  EXPECT_EQ(kfp::g_bPreIdxDownloaded, 0);
  EXPECT_EQ(Traced("[3.5.3] Failed to download Pre-Idx file, error code: 80000007"), 1);
  // Passes when the file is absent or holds at most 64 bytes, so a short remainder of the failed
  // download is allowed.
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"KFP_TEST-1_pre.dat")) &&
               kfptest::ReadBytes(kfp::DataFile(u"KFP_TEST-1_pre.dat")).size() > 64);
}

// One directive and the state expected after it. Each case starts with the notifier's task in
// place and OldFeq at 30, so 30 in old_feq means that the schedule was left alone.
struct DirectiveCase {
  const char* fixture;
  int32_t mode;
  uint32_t result;
  int32_t cs_after;
  int del_task;
  int old_feq;
  bool task_after;  // the notifier's task exists afterwards (it exists before)
  bool feedback;
};

class PreIndexDirective : public PreIndexTest,
                          public ::testing::WithParamInterface<DirectiveCase> {};

TEST_P(PreIndexDirective, CarriesOutTheDirective) {
  const DirectiveCase& c = GetParam();
  // The task and the stored OldFeq both start at 30 days, so a pre-index that asks for 30 changes
  // nothing and one that asks for 7 must reschedule.
  kfp::AddLogonTriggerFromFEQ(kNotifier, u"KELOMAR COMPUTER INC.", nullptr, u"\"notifier.exe\"",
                              nullptr, 30);
  ASSERT_TRUE(TaskExists());
  kfp::SetModelSetting(kModel, u"OldFeq", 30);
  Place(c.fixture);
  EXPECT_EQ(ParsePreIdxFile(nullptr, c.mode), c.result);
  EXPECT_EQ(kfp::g_PreIndex.cs, c.cs_after);
  EXPECT_EQ(u16string(kfp::g_PreIndex.rt), u"2024-05-02");
  EXPECT_EQ(kfp::GetModelSetting(kModel, u"DelTask"), c.del_task);
  EXPECT_EQ(kfp::GetModelSetting(kModel, u"OldFeq"), c.old_feq);
  EXPECT_EQ(TaskExists(), c.task_after);
  // Named by the board's model until a pre-index came under the system's.
  EXPECT_EQ(kfptest::Exists(kfp::DataFile(u"BOARD-9_pre.fbk")), c.feedback);
  EXPECT_FALSE(PreFileLeft());
}

// The two pre-cs1 rows differ only in mode: both delete the task and set DelTask, but mode 0 also
// leaves a feedback file. Only pre-cs2 returns 0. The last row ends with cs at 0 and the task
// untouched, just like pre-cs0.
INSTANTIATE_TEST_SUITE_P(
    PreIndex, PreIndexDirective,
    ::testing::Values(DirectiveCase{"pre-cs0.dat", 0, 1, 0, 0, 30, true, false},
                      DirectiveCase{"pre-cs1.dat", 1, 1, 1, 1, 30, false, false},
                      DirectiveCase{"pre-cs1.dat", 0, 1, 1, 1, 30, false, true},  // debug: feedback
                      DirectiveCase{"pre-cs2.dat", 0, 0, 2, 0, 30, true, false},
                      DirectiveCase{"pre-cs3.dat", 1, 1, 3, 0, 7, true, false},
                      DirectiveCase{"pre-cs3-fq30.dat", 1, 1, 3, 0, 30, true,
                                    false},  // same schedule
                      DirectiveCase{"pre-cs9.dat", 0, 1, 0, 0, 30, true, false}));

TEST_F(PreIndexTest, RescheduleOnlyWhenTheFrequencyChangesAndNeverAfterDelete) {
  // No task and no OldFeq exist yet, so this first parse has to create the task with the 7 days
  // from the pre-index.
  Place("pre-cs3.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_TRUE(TaskExists());
  EXPECT_EQ(DaysInterval(), 7);
  EXPECT_EQ(kfp::GetModelSetting(kModel, u"OldFeq"), 7);
  EXPECT_EQ(Traced("[3.4.8] FEQ changed, reschedule"), 1);
  // Placed again because parsing removes the file. OldFeq is now 7, the same as the frequency
  // asked for, so the count of reschedule lines stays at 1.
  Place("pre-cs3.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_EQ(Traced("[3.4.8] FEQ changed, reschedule"), 1);  // left alone

  Place("pre-cs1.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_FALSE(TaskExists());
  // With OldFeq at 0 the 7 days count as a change again, so only the DelTask mark set by pre-cs1
  // can keep the task from coming back.
  kfp::SetModelSetting(kModel, u"OldFeq", 0);
  Place("pre-cs3.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_EQ(Traced("[3.4.8] DelTask != 0"), 1);
  EXPECT_FALSE(TaskExists());
  EXPECT_NE(kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt")).find("RC = 1, Delete Taskscheduler"),
            std::string::npos);
}

TEST_F(PreIndexTest, PreIndexThatFailsItsChecksIsRemoved) {
  struct Case {
    const char* fixture;
    // The number expected in the traced refusal. 0 means that it is not checked, and the case only
    // asks for a refusal.
    int error;
  } cases[] = {{"pre-cipher-changed.dat", 0},
               {"pre-signature-changed.dat", 6},
               {"pre-payload-changed.dat", 6},
               {"cipher-32.bin", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Cleared so that the count of 1 below holds for each case on its own.
    rec_->process.narrow_lines.clear();
    Place(c.fixture);
    EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 0u);
    EXPECT_EQ(Traced("PreIdx: PRE_INDEX_VERIFY failed("), 1);
    if (c.error != 0) {
      EXPECT_EQ(Traced("PreIdx: PRE_INDEX_VERIFY failed(" + std::to_string(c.error) + ")!"), 1);
    }
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"KFP_TEST-1_pre.dat")));
    EXPECT_EQ(Traced("Succeeded to decrypt Pre-Idx file"), 0);
  }
}

// Before its signature is checked the archive may unpack only so much:
// one that asks for more is refused as an unzip failure and leaves nothing.
TEST_F(PreIndexTest, OversizedArchiveIsRefusedBeforeUnpacking) {
  Place("pre-huge-entry.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 0u);
  EXPECT_EQ(Traced("Archive refused: "), 1);
  EXPECT_EQ(Traced("PreIdx: PRE_INDEX_VERIFY failed(4)!"), 1);
  // The whole unpacking folder must be gone, not just the files in it.
  EXPECT_FALSE(kfptest::Exists(kfp::IndexWorkFolder() + u"\\preidx"));
  EXPECT_FALSE(PreFileLeft());
}

TEST_F(PreIndexTest, BareContainerReadsAsDefaultsAndArchiveExtrasStayOut) {
  Place("pre-bare.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  // Parsing still returns 1 here: the container is accepted, with the zero date and cs = 0
  // standing for values it does not give.
  EXPECT_EQ(u16string(kfp::g_PreIndex.rt), u"0000-00-00");
  EXPECT_EQ(kfp::g_PreIndex.cs, 0);
  EXPECT_FALSE(PreFileLeft());

  Place("pre-extra-entries.dat");
  EXPECT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  // The directive is read as usual, while the extra entries must not reach the data folder,
  // neither as a file nor as a subfolder.
  EXPECT_EQ(kfp::g_PreIndex.cs, 3);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"kfphttp")));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"sub")));
  EXPECT_FALSE(kfptest::Exists(kfp::IndexWorkFolder() + u"\\preidx"));
  EXPECT_FALSE(PreFileLeft());
}

TEST_F(PreIndexTest, CompareRTAgainstTheKeptIndex) {
  // With no kept model.cdat the result is 0, the same as for tags that differ, so only the trace
  // line tells the two apart.
  EXPECT_EQ(CompareRT(nullptr, 1), 0u);
  EXPECT_EQ(Traced("cdat file "), 1);

  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"model.cdat"),
                                  kfptest::ReadBytes(kfptest::IndexFixture("retrieval-rt.dat"))));
  struct Case {
    const char* fixture;
    uint32_t same;
  } cases[] = {{"pre-cs0.dat", 1}, {"pre-rt-blank.dat", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Place(c.fixture);
    // Has to come before CompareRT, which compares the tag that parsing leaves in g_PreIndex with
    // the one in the kept index.
    ASSERT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
    EXPECT_EQ(CompareRT(nullptr, 1), c.same);
    // The kept file must survive the comparison, as the next case uses it again. The deciphered
    // and extracted forms, model.dat and model.idx, are work files and must be gone.
    EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"model.cdat")));
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.idx")));
  }
  // Expected once over both cases, because the blank tag of the second cannot produce this line.
  EXPECT_EQ(Traced("[3.4.8] RT = 2024-05-02, RT-Pre = 2024-05-02, CS = 0, FQ = 0"), 1);

  // A kept index without a tag never matches.
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"model.cdat"),
                                  kfptest::ReadBytes(kfptest::IndexFixture("retrieval.dat"))));
  // The same pre-index matched in the table above, so the 0 below is due to the kept index alone.
  Place("pre-cs0.dat");
  ASSERT_EQ(ParsePreIdxFile(nullptr, 1), 1u);
  EXPECT_EQ(CompareRT(nullptr, 1), 0u);
}

}  // namespace
