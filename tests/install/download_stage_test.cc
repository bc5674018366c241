// The package download stage against the update server: order, resume,
// black list, failures, cancel and the low-battery stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "base/text.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "install/install_state.h"
#include "kfpcore.h"
#include "install/download_stage.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "support/http_servers.h"
#include "support/http_servers_impl.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

struct Progress {
  std::string name;
  int percent;
};
std::vector<Progress> g_progress;
std::atomic<int> g_cancel_at{-1};  // set the cancel flag at this percent or later

void KFPAPI RecordProgress(const KFP_WCHAR* name, int percent) {
  g_progress.push_back({kfp::ToUtf8(name), percent});
  if (g_cancel_at.load() >= 0 && percent >= g_cancel_at.load()) kfp::RequestCancelUpdate();
}

// Waits pass at once; the main window can be "open".
class StageProcess : public kfptest::RecordingProcess {
 public:
  // Waits of the stage pass at once, the poll still gives the worker time.
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

class DownloadStageTest : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    kfptest::ResetModuleState();
    kfp::_blMode = 0;  // usage events are traced, never sent
    kfp::g_bDebugFile = 1;
    g_progress.clear();
    g_cancel_at.store(-1);

    script_ = kfptest::TempDir() + "/powerinfo-stage";
    kfptest::SetEnv("KFP_POWERINFO_FILE", script_.c_str());
    platform_ = kfp::Sys();
    platform_.process = &process_;
    scope_.Install(platform_);

    // The first-run notice was accepted: usage events are formed and traced.
    ASSERT_TRUE(
        kfp::Sys()
            .registry
            ->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key_)
            .ok());
    uint32_t type = 0;
    had_first_run_ = key_->QueryValue(u"FirstRun", &type, &first_run_).ok();
    first_run_type_ = type;
    uint32_t zero = 0;
    key_->SetValue(u"FirstRun", kfp::kRegDword, &zero, sizeof zero);

    kfptest::MakeDirs(kfp::DataPath());  // made by process attach in the product
    root_ = kfp::ToUtf8(kfptest::UniqueName("pkg"));
    UseServerSettings();
    Clean();
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    Clean();
    if (had_first_run_)
      key_->SetValue(u"FirstRun", first_run_type_, first_run_.data(), first_run_.size());
    else key_->DeleteValue(u"FirstRun");
    scope_.Restore();
    kfptest::SetEnv("KFP_POWERINFO_FILE", nullptr);
    std::remove(script_.c_str());
    std::remove((script_ + ".log").c_str());
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  void UseServerSettings() {
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(fault_, false, root_ + "/"),
                                           servers_->Url(fault_, true, root_ + "/")));
  }
  // The package time limits of the settings, in milliseconds.
  void SetPackageLimits(uint32_t no_progress_ms, uint32_t stall_ms) {
    const u16string ini = scratch_ / u"kfpsettings.ini";
    kfp::Profile* profile = kfptest::RealPlatform().profile;
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"PackageNoProgressMs",
                                     kfp::FromUtf8(std::to_string(no_progress_ms)).c_str(), ini));
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"PackageStallMs",
                                     kfp::FromUtf8(std::to_string(stall_ms)).c_str(), ini));
    kfp::LoadSettingsFrom(ini);
  }

  void Clean() {
    kfptest::RemoveTree(kfp::DataFile(u"Temp"));
    for (const char16_t* name : {u"log.xml", u"list.ini", u"logtrack.txt"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
  }

  kfp::UPDATE_ITEM Item(uint32_t index, const char* name, size_t size) {
    kfp::UPDATE_ITEM item;
    item.Type = KFP_TYPE_DRIVER;
    item.Index = index;
    item.Size = static_cast<uint32_t>(size);
    kfp::CopyCut(item.wszTitle, 100, kfp::FromUtf8(std::string("T-") + name));
    kfp::CopyCut(item.wszFriendlyTitle, 100, kfp::FromUtf8(std::string("Friendly ") + name));
    kfp::CopyCut(item.wszVersion, 100, u"1.0");
    kfp::CopyCut(item.wszZipPath, 512, kfp::FromUtf8(std::string("pkg/") + name + ".bin"));
    return item;
  }
  void Serve(const char* name, const std::string& bytes) {
    ASSERT_TRUE(servers_->Put(root_ + "/pkg/" + name + ".bin", bytes));
  }
  std::vector<kfptest::ServedRequest> Requests(const char* name) {
    return servers_->Requests(fault_, root_ + "/pkg/" + name + ".bin");
  }
  static u16string Local(uint32_t index, const char* name) {
    return kfp::DataPath() + u"Temp\\" + kfp::FromUtf8(std::to_string(index)) + u"\\" +
           kfp::FromUtf8(name) + u".bin";
  }
  bool Traced(const std::string& text) {
    for (const auto& line : process_.narrow_lines)
      if (line.find(text) != std::string::npos) return true;
    for (const auto& line : process_.wide_lines)
      if (kfp::ToUtf8(line).find(text) != std::string::npos) return true;
    return false;
  }
  int Events(const std::string& action) {
    std::string needle = "&ea=" + kfp::Ga_EncodeValue(action);
    int n = 0;
    for (const auto& line : process_.narrow_lines)
      if (line.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Journal lines are stored with CR LF; compared here with LF.
  std::string Journal() {
    std::string text = kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt")), out;
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  std::string History() {
    std::string bytes = kfptest::ReadBytes(kfp::DataFile(u"log.xml"));
    u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return kfp::ToUtf8(text);
  }
  void Script(const std::string& text) { kfptest::WriteTextFile(script_, text); }

  HttpServers* servers_ = nullptr;
  HttpFault fault_ = HttpFault::kNone;
  StageProcess process_;
  kfp::Platform platform_;
  kfptest::FixturePlatform scope_;
  kfptest::ScratchFolder scratch_;
  std::string root_;
  std::string script_;
  std::unique_ptr<kfp::RegKey> key_;
  bool had_first_run_ = false;
  uint32_t first_run_type_ = 0;
  std::vector<uint8_t> first_run_;
};

TEST_F(DownloadStageTest, FetchesLastToFirstIntoNumberedFolders) {
  std::string a = kfptest::Pattern(5000, 1), b = kfptest::Pattern(70000, 2),
              c = kfptest::Pattern(1, 3);
  Serve("a", a);
  Serve("b", b);
  Serve("c", c);
  kfp::UpdateItemList items{Item(1, "a", a.size()), Item(7, "b", b.size()),
                            Item(12, "c", c.size())};
  EXPECT_EQ(kfp::Download(&items, &RecordProgress), KFP_OK);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(kfptest::ReadBytes(Local(1, "a")), a);
  EXPECT_EQ(kfptest::ReadBytes(Local(7, "b")), b);
  EXPECT_EQ(kfptest::ReadBytes(Local(12, "c")), c);
  EXPECT_EQ(u16string(items[2].wszDestPath), Local(12, "c"));
  // Visited third, second, first; each item ends with 100 (the session's
  // own last step may have given 100 already).
  std::vector<std::string> order;
  for (const Progress& p : g_progress)
    if (order.empty() || order.back() != p.name) order.push_back(p.name);
  EXPECT_EQ(g_progress.back().percent, 100);
  EXPECT_EQ(order, (std::vector<std::string>{"Friendly c", "Friendly b", "Friendly a"}))
      << g_progress.size();
  EXPECT_NE(Journal().find("Package downloaded for Friendly a\n"), std::string::npos);
  EXPECT_TRUE(Traced(" Download - input size of update item: 3\n"));
}

// The catalogue's size is the limit: a longer package fails the item,
// leaves no file and counts for the black list as the run's size check
// would, so that the third run does not ask for it again.
TEST_F(DownloadStageTest, PackageLongerThanItsSizeFailsAndIsBlackListed) {
  std::string body = kfptest::Pattern(10000, 5);
  Serve("long", body);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    kfp::UpdateItemList items{Item(8, "long", 6000)};
    EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
    EXPECT_EQ(items.size(), run < 3 ? 0u : 1u);
    EXPECT_FALSE(kfptest::Exists(Local(8, "long")));
  }
  EXPECT_EQ(Requests("long").size(), 2u);
  EXPECT_TRUE(Traced("[3.4.8] Download returns 0x80000015\n"));
  EXPECT_EQ(kfp::CheckBlackList(u"T-long", u"pkg/long.bin"), 1);
  EXPECT_NE(Journal().find("Download stage: Friendly long failed: too large\n"), std::string::npos)
      << Journal();
  EXPECT_NE(History().find("status=\"0\" type=\"2\" name=\"Friendly long\""), std::string::npos);
}

// A package whose server sends its headers and then nothing fails once the
// stall budget of the settings is spent, leaves no partial file, and the
// stage goes on: the packages before and after it arrive.
TEST_F(DownloadStageTest, SilentPackageFailsWithinItsStallBudgetAndTheOthersArrive) {
  fault_ = HttpFault::kSilence;
  UseServerSettings();
  SetPackageLimits(300, 800);
  const std::string faulty = std::string(kfptest::kFaultyMark) + "-b";
  std::string a = kfptest::Pattern(4000, 1), b = kfptest::Pattern(4000, 2),
              c = kfptest::Pattern(4000, 3);
  Serve("a", a);
  Serve(faulty.c_str(), b);
  Serve("c", c);
  kfp::UpdateItemList items{Item(1, "a", a.size()), Item(2, faulty.c_str(), b.size()),
                            Item(3, "c", c.size())};
  kfp::Process* clock = kfptest::RealPlatform().process;
  const uint64_t start = clock->MonotonicMicros();
  EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
  const uint64_t elapsed_ms = (clock->MonotonicMicros() - start) / 1000;
  EXPECT_GE(elapsed_ms, 750u);
  EXPECT_LT(elapsed_ms, 4000u);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(kfptest::ReadBytes(Local(1, "a")), a);
  EXPECT_EQ(kfptest::ReadBytes(Local(3, "c")), c);
  EXPECT_FALSE(kfptest::Exists(Local(2, faulty.c_str())));
  EXPECT_EQ(Requests(faulty.c_str()).size(), 3u);  // 300 + 300 + 200 ms of the third
  EXPECT_NE(Journal().find("Download stage: Friendly " + faulty + " failed: no progress\n"),
            std::string::npos)
      << Journal();
  EXPECT_NE(History().find("status=\"0\" type=\"2\" name=\"Friendly " + faulty + "\""),
            std::string::npos);
  // Not black-listed: the server may answer next time.
  EXPECT_EQ(kfp::CheckBlackList(kfp::FromUtf8("T-" + faulty).c_str(),
                                kfp::FromUtf8("pkg/" + faulty + ".bin").c_str()),
            0);
}

// A cancel while the stage waits on a silent server ends the stage at once,
// not at the server's or the limits' pace (under Wine at the read's
// receive time-out, the no-progress limit: its WinINet does not end a read
// when the handle is closed).
TEST_F(DownloadStageTest, CancelDuringASilentPackageEndsTheStageAtOnce) {
#ifdef _WIN32
  constexpr uint64_t kBoundMs = 2500;
#else
  constexpr uint64_t kBoundMs = 1000;
#endif
  fault_ = HttpFault::kSilence;
  UseServerSettings();
  SetPackageLimits(2000, 10000);
  const std::string faulty = std::string(kfptest::kFaultyMark) + "-wait";
  Serve(faulty.c_str(), kfptest::Pattern(4000, 4));
  kfp::UpdateItemList items{Item(2, faulty.c_str(), 4000)};
  kfp::Process* clock = kfptest::RealPlatform().process;
  std::atomic<uint64_t> cancelled_at{0};
  std::thread canceller([&] {
    while (Requests(faulty.c_str()).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelled_at.store(clock->MonotonicMicros());
    kfp::g_lCancelUpdate.store(1);
  });
  EXPECT_EQ(kfp::Download(&items, nullptr), KFP_CANCELLED);
  const uint64_t returned = clock->MonotonicMicros();
  canceller.join();
  EXPECT_LT((returned - cancelled_at.load()) / 1000, kBoundMs);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(Requests(faulty.c_str()).size(), 1u);
}

// A package put together from several answers is checked against its
// signature as it arrives. When the file changed on the server between the
// answers, it is fetched once more whole; still failing, the item fails
// with its own history entry and its file is removed. A file that did not
// change passes and stays.
TEST_F(DownloadStageTest, PackageAssembledFromChangedAnswersFailsItsSignatureHere) {
  const std::string package = kfptest::ReadBytes(kfptest::IndexFixture("package.bin"));
  const std::string sig_text = kfptest::ReadBytes(kfptest::IndexFixture("package.sig"));
  ASSERT_EQ(package.size(), 5000u);
  ASSERT_GE(sig_text.size(), 512u);
  struct Case {
    HttpFault fault;
    bool kept;
  } cases[] = {{HttpFault::kDrop3000, true}, {HttpFault::kChanging, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kfptest::FaultName(c.fault));
    fault_ = c.fault;
    UseServerSettings();
    Clean();
    const std::string name = std::string(kfptest::kFaultyMark) + "-signed";
    Serve(name.c_str(), package);
    kfp::UpdateItemList items{Item(5, name.c_str(), package.size())};
    for (size_t i = 0; i < 256; ++i)
      items[0].PackSig[i] =
          static_cast<uint8_t>(std::stoul(sig_text.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
    EXPECT_EQ(items.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(kfptest::Exists(Local(5, name.c_str())), c.kept);
    if (c.kept) {
      EXPECT_EQ(kfptest::ReadBytes(Local(5, name.c_str())), package);
      continue;
    }
    // Two answers of the first fetch, two of the fetch from the start.
    EXPECT_EQ(Requests(name.c_str()).size(), 4u);
    EXPECT_TRUE(Traced("Package signature check failed, download again from 0\n"));
    EXPECT_EQ(Events("Package signature check failed!"), 1);
    EXPECT_NE(Journal().find("failed: signature\n"), std::string::npos) << Journal();
    EXPECT_NE(History().find("status=\"0\" type=\"2\" name=\"Friendly " + name + "\""),
              std::string::npos);
  }
}

TEST_F(DownloadStageTest, ExistingFileDecidesResumeRestartOrNothing) {
  std::string body = kfptest::Pattern(10000, 4);
  struct Case {
    size_t existing;
    const char* range;  // null: no request at all
  } cases[] = {{10000, nullptr}, {4000, "bytes=4000-"}, {12000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::string name = "r" + std::to_string(c.existing);
    Serve(name.c_str(), body);
    std::string have = c.existing <= body.size()
                           ? body.substr(0, c.existing)
                           : body + std::string(c.existing - body.size(), 'x');
    kfptest::MakeDirs(kfp::DataPath() + u"Temp\\3");
    ASSERT_TRUE(kfptest::WriteBytes(Local(3, name.c_str()), have));
    g_progress.clear();
    kfp::UpdateItemList items{Item(3, name.c_str(), body.size())};
    EXPECT_EQ(kfp::Download(&items, &RecordProgress), KFP_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(kfptest::ReadBytes(Local(3, name.c_str())), body);
    auto requests = Requests(name.c_str());
    if (c.range == nullptr) {
      EXPECT_TRUE(requests.empty());
      ASSERT_EQ(g_progress.size(), 3u);
      EXPECT_EQ(g_progress[0].percent, 30);
      EXPECT_EQ(g_progress[1].percent, 80);
      EXPECT_EQ(g_progress[2].percent, 100);
      EXPECT_TRUE(Traced("no need to download\n"));
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].range, c.range);
    }
    kfptest::RemoveTree(kfp::DataFile(u"Temp"));
  }
  EXPECT_TRUE(Traced("Actual size > defined size. Reset download to start from 0\n"));
}

TEST_F(DownloadStageTest, MissingPackageIsBlackListedAfterTwoAnswers) {
  std::string kept = kfptest::Pattern(300, 5);
  Serve("kept", kept);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    process_.narrow_lines.clear();
    process_.wide_lines.clear();
    kfp::UpdateItemList items{Item(4, "gone", 1000), Item(5, "kept", kept.size())};
    EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
    if (run < 3) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(kfp::ToUtf8(items[0].wszTitle.str()), "T-kept");
      EXPECT_EQ(Events("Download Fail: HTTP 404 File not found"), 1);
      EXPECT_EQ(Events("Download Fail: Unable to download the setup file on the remote server"), 1);
    } else {
      // Black-listed: no request, kept in the list with its path set.
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(u16string(items[0].wszDestPath), Local(4, "gone"));
      EXPECT_TRUE(Traced("is in black list, skip download"));
      EXPECT_EQ(Events("Download Fail: HTTP 404 File not found"), 0);
    }
  }
  EXPECT_EQ(Requests("gone").size(), 2u);
  EXPECT_EQ(kfp::CheckBlackList(u"T-gone", u"pkg/gone.bin"), 1);
  std::string history = History();
  EXPECT_NE(history.find("status=\"0\" type=\"2\" name=\"Friendly gone\""), std::string::npos)
      << history;
  EXPECT_NE(Journal().find("HTTP 404 File not found\n"), std::string::npos);
}

TEST_F(DownloadStageTest, TargetThatCannotBeWrittenOrLeavesTheFolderFailsAsDiskFull) {
  Serve("blocked", "data");
  // A file where the numbered folder should be.
  kfptest::MakeDirs(kfp::DataPath() + u"Temp");
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataPath() + u"Temp\\9", "in the way"));
  kfp::UpdateItemList items{Item(9, "blocked", 4), Item(10, "x", 4), Item(11, "y", 4),
                            Item(12, "z", 4)};
  kfp::CopyCut(items[1].wszZipPath, 512, u"pkg/..");
  kfp::CopyCut(items[2].wszZipPath, 512, u"pkg/a\\..\\..\\evil.bin");
  kfp::CopyCut(items[3].wszZipPath, 512, u"noslash.bin");
  items[0].Type = KFP_TYPE_HOTFIX;  // logged as an application
  EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(Requests("blocked").empty() || Requests("blocked").size() == 1u);
  EXPECT_EQ(Events("Download Fail: Downloading is aborted due to insufficient disk free space!"),
            4);
  std::string journal = Journal();
  EXPECT_NE(journal.find("Download stage: Downloading is aborted due to insufficient disk free "
                         "space!\n"),
            std::string::npos);
  std::string history = History();
  EXPECT_NE(history.find("type=\"3\" name=\"Friendly blocked\""), std::string::npos) << history;
  EXPECT_FALSE(kfptest::Exists(kfp::DataPath() + u"evil.bin"));
}

TEST_F(DownloadStageTest, CancelDuringDownloadEmptiesTheList) {
  fault_ = HttpFault::kStall;  // holds the body after 64 KiB
  UseServerSettings();
  std::string body = kfptest::Pattern(200000, 6);
  Serve("slow", body);
  Serve("other", "x");
  g_cancel_at.store(1);
  kfp::CopyCut(kfp::g_wszModelName, 64, u"KB15/TEST");
  u16string index_file = kfp::DataPath() + u"Temp\\KB15_TEST.dat";
  kfptest::MakeDirs(kfp::DataPath() + u"Temp");
  ASSERT_TRUE(kfptest::WriteBytes(index_file, "index"));
  kfp::UpdateItemList items{Item(2, "other", 1), Item(3, "slow", body.size())};
  EXPECT_EQ(kfp::Download(&items, &RecordProgress), KFP_CANCELLED);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(Traced("Cancel update, call pDownload->Abort()\n"));
  EXPECT_EQ(Events("User cancelled download"), 1);
  EXPECT_TRUE(Requests("other").empty());
  EXPECT_FALSE(kfptest::Exists(index_file));
  EXPECT_NE(Journal().find("User cancelled download\n"), std::string::npos);
}

TEST_F(DownloadStageTest, LowBatteryStopEndsBeforeAnyRequest) {
  Serve("p", "data");
  // The main window is open under 0x77 (119), and takes the posts to it.
  kfptest::FaultPlan window;
  window.AnswerFrom(kfptest::FaultOp::kFindWindow, 1, 0x77)
      .AnswerFrom(kfptest::FaultOp::kPostMessage, 1, 1, u"119");
  kfptest::ScopedFaults open(&window);
  Script("status dc 19\nchoice 2\n");
  kfp::UpdateItemList items{Item(1, "p", 4)};
  EXPECT_EQ(kfp::Download(&items, nullptr), KFP_ERR_BATTERY_LOW);
  EXPECT_TRUE(Requests("p").empty());
  EXPECT_EQ(items.size(), 1u);
  EXPECT_NE(Journal().find("Download: battery is low\n"), std::string::npos);
}

}  // namespace

namespace {

struct FailureCase {
  HttpFault fault;
  const char* action;
  const char* journal;
  const char* cause;  // the journal's cause of the failure, null for none
  bool https = false;
};

class DownloadStageFailure : public DownloadStageTest,
                             public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadStageFailure, ServerFaultFailsTheItemByItsRow) {
  fault_ = GetParam().fault;
  kfp::g_bUseHttps = GetParam().https ? 1 : 0;
  UseServerSettings();
  Serve("f", kfptest::Pattern(5000, 7));
  kfp::UpdateItemList items{Item(6, "f", 5000)};
  EXPECT_EQ(kfp::Download(&items, nullptr), KFP_OK);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(Events(GetParam().action), 1);
  EXPECT_NE(Journal().find(GetParam().journal), std::string::npos) << Journal();
  const size_t cause = Journal().find("Download stage: Friendly f failed: ");
  if (GetParam().cause == nullptr) {
    EXPECT_EQ(cause, std::string::npos) << Journal();
  } else {
    EXPECT_NE(Journal().find(std::string("Download stage: Friendly f failed: ") + GetParam().cause +
                             "\n"),
              std::string::npos)
        << Journal();
  }
  EXPECT_NE(History().find("status=\"0\" type=\"2\" name=\"Friendly f\" version=\"1.0\""),
            std::string::npos);
  EXPECT_FALSE(kfptest::Exists(Local(6, "f")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadStageFailure,
    testing::Values(
        FailureCase{HttpFault::kStatus500,
                    "Download Fail: Unable to download the setup file on the remote server",
                    "Download stage: Unable to download the setup file on the remote server\n",
                    nullptr},
        FailureCase{HttpFault::kDropAll, "Download Fail: Failed to connect to KELO web server!",
                    "Download stage: Failed to connect to KELO web server!\n", "no progress"},
        // HTTPS sent on to plain HTTP: refused.
        FailureCase{HttpFault::kRedirectScheme,
                    "Download Fail: Unable to download the setup file on the remote server",
                    "Download stage: Unable to download the setup file on the remote server\n",
                    "redirect refused", true}));

}  // namespace
