#include "state/module.h"
#include "api/loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "install/run_status.h"
#include "net/failure_text.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/host_copy.h"
#include "support/seam.h"
#include "support/test_env.h"
#include "support/task_recorder.h"

namespace {

using kfp::DataFile;
using kfptest::Exists;
using kfptest::WriteBytes;

constexpr const char16_t* kHostFolder = u"C:\\Program Files (x86)\\KELO\\KELO Fleet Patch";
const std::u16string kNotifierHost = std::u16string(kHostFolder) + u"\\PatchNotifier.exe";

TEST(HostName, OnlyTheFirstFourteenCharactersCountCaseSensitively) {
  struct Case {
    const char16_t* path;
    bool interactive;
  } cases[] = {
      {u"C:\\Program Files\\KELO\\FleetPatch.exe", true},
      {u"C:\\x\\FleetPatch.exe.bak", true},
      {u"FleetPatch.exe", true},
      {u"C:\\x\\fleetpatch.exe", false},
      {u"C:\\FleetPatch.exe\\PatchNotifier.exe", false},
      {u"C:\\x\\FleetPatch.ex", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kfp::IsInteractiveHostPath(c.path), c.interactive) << kfp::ToUtf8(c.path);
  }
}

void SetRegistryFlag(bool present, uint32_t value = 1) {
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(
      kfp::Sys()
          .registry
          ->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key)
          .ok());
  if (present) {
    key->SetValue(u"KFPIsUpdating", kfp::kRegDword, &value, sizeof value);
  } else {
    key->DeleteValue(u"KFPIsUpdating");
  }
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfptest::RemoveTree(u"C:\\ProgramData\\KELO\\KELO Fleet Patch");
    made_host_folder_ = !kfptest::Exists(kMakerFolder);
    kfptest::MakeDirs(kHostFolder);
  }
  void TearDown() override {
    kfptest::ResetModuleState();
    kfptest::RemoveTree(u"C:\\ProgramData\\KELO\\KELO Fleet Patch");
    if (made_host_folder_) kfptest::RemoveTree(kMakerFolder);
    SetRegistryFlag(false);
  }
  static constexpr const char16_t* kMakerFolder = u"C:\\Program Files (x86)\\KELO";
  bool made_host_folder_ = false;
  // The callback's task work runs on a thread of its own; its effects are
  // looked at once that thread is done.
  void Attach() {
    kfp::OnProcessAttach(reinterpret_cast<void*>(0x1000));
    kfp::WaitForLoaderWork();
  }
  void ThreadEnd() {
    kfp::OnThreadDetach();
    kfp::WaitForLoaderWork();
  }
  // The loader decides by the name of the program that loads it: each test
  // runs in a copy of the test program installed as the interactive host.
  static bool InInteractiveHost() { return kfptest::InHostCopy(kHostFolder, u"FleetPatch.exe"); }
  bool Traced(const std::string& line) {
    for (const auto& l : rec_.process.narrow_lines) {
      if (l == "<kfpcore> " + line) return true;
    }
    return false;
  }
  kfptest::ScopedRecording rec_;
};

TEST_F(ModuleTest, AttachCreatesDataFolderAndReadsFlagFiles) {
  if (!InInteractiveHost()) return;
  Attach();
  EXPECT_TRUE(Exists(u"C:\\ProgramData\\KELO"));
  EXPECT_TRUE(Exists(kfp::kDataFolder));
  EXPECT_EQ(kfp::g_bDebugFile, 0);
  EXPECT_EQ(kfp::g_bUseHttps, 1);  // no kfphttp: HTTPS
  EXPECT_EQ(kfp::g_bHostIsFleetPatch, 1);

  kfptest::ResetModuleState();
  WriteBytes(DataFile(u"kfpdebug"), "");
  WriteBytes(DataFile(u"kfpenumerate"), "");
  WriteBytes(DataFile(u"kfphttp"), "");
  WriteBytes(DataFile(u"selfupdate"), "x");
  Attach();
  EXPECT_EQ(kfp::g_bDebugFile, 1);
  EXPECT_EQ(kfp::g_bEnumerateFile, 1);
  EXPECT_EQ(kfp::g_bUseHttps, 0);
  EXPECT_TRUE(Traced("Using Http"));
  EXPECT_FALSE(Exists(DataFile(u"selfupdate")));
}

TEST_F(ModuleTest, HttpsIsTracedWhenKfphttpIsAbsent) {
  if (!InInteractiveHost()) return;
  kfptest::MakeDirs(kfp::kDataFolder);
  WriteBytes(DataFile(u"kfpdebug"), "");
  Attach();
  EXPECT_TRUE(Traced("Using Https"));
  EXPECT_FALSE(Traced("Using Http"));
}

TEST_F(ModuleTest, RestartTaskIsDeletedOnlyWithoutPendingRun) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler tasks;
  auto deletions = [&] {
    return tasks.scheduler.Count(tasks.scheduler.deletions, u"KELO Fleet Patch");
  };
  Attach();
  EXPECT_EQ(deletions(), 1);

  SetRegistryFlag(true, 0);  // exists, whatever it holds
  Attach();
  EXPECT_EQ(deletions(), 1);

  SetRegistryFlag(false);
  WriteBytes(DataFile(u"process.xml"), "<x/>");
  Attach();
  EXPECT_EQ(deletions(), 1);
  EXPECT_EQ(tasks.scheduler.deletions.size(), 1u);  // nothing else was deleted
}

TEST_F(ModuleTest, NotifierTaskCheckAtFirstThreadEndAndEvery4320th) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler tasks;
  // Each check asks whether the notifier's task exists.
  auto checks = [&] {
    return tasks.scheduler.Count(tasks.scheduler.exists_queries, u"Patch Notifier");
  };
  struct Step {
    uint32_t counter_before;
    int checks_after;
  } steps[] = {{0, 1}, {1, 1}, {4320, 2}, {4321, 2}, {8640, 3}};
  for (const auto& s : steps) {
    kfp::g_nThreadEnds = s.counter_before;
    ThreadEnd();
    EXPECT_EQ(checks(), s.checks_after) << s.counter_before;
    EXPECT_EQ(kfp::g_nThreadEnds, s.counter_before + 1);
  }
  // Another host never counts (a process cannot change its name: faked).
  rec_.process.host_path = kNotifierHost;
  kfp::g_nThreadEnds = 0;
  ThreadEnd();
  EXPECT_EQ(checks(), 3);
  EXPECT_EQ(kfp::g_nThreadEnds, 0u);
  // The first check created the missing task; later ones left it alone.
  EXPECT_EQ(tasks.scheduler.registrations.size(), 1u);
}

// Remembers on which threads the scheduler was reached.
class ThreadNotingScheduler : public kfptest::RecordingTaskScheduler {
 public:
  kfp::TaskResult Connect(std::unique_ptr<kfp::TaskSession>* session) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    }
    return RecordingTaskScheduler::Connect(session);
  }
  std::mutex lock;
  std::set<std::thread::id> threads;
};

TEST_F(ModuleTest, TaskWorkOfTheCallbackRunsOffTheCallingThread) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler scoped;
  ThreadNotingScheduler noting;
  kfptest::ScopedService<kfp::TaskScheduler> use(&kfp::Platform::tasks, &noting);
  Attach();     // deletes the restart task
  ThreadEnd();  // first thread end: the notifier task check
  EXPECT_EQ(noting.Count(noting.deletions, u"KELO Fleet Patch"), 1);
  EXPECT_EQ(noting.Count(noting.exists_queries, u"Patch Notifier"), 1);
  ASSERT_FALSE(noting.threads.empty());
  EXPECT_EQ(noting.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ModuleTest, ConcurrentThreadEndsRunTheCheckExactlyAtTheCounts) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler tasks;
  auto checks = [&] {
    return tasks.scheduler.Count(tasks.scheduler.exists_queries, u"Patch Notifier");
  };
  struct Case {
    uint32_t counter_before;
    int threads;
    int checks;  // ends numbered counter_before .. counter_before + threads - 1
  } cases[] = {{0, 8, 1}, {4316, 8, 1}, {4321, 8, 0}, {8636, 8, 1}};
  int total = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      kfp::g_nThreadEnds = c.counter_before;
      std::atomic<bool> go{false};
      std::vector<std::thread> ends;
      for (int i = 0; i < c.threads; ++i) {
        ends.emplace_back([&go] {
          kfp::OnThreadAttach(reinterpret_cast<void*>(0x1000));
          while (!go.load()) std::this_thread::yield();
          kfp::OnThreadDetach();
        });
      }
      go.store(true);
      for (auto& t : ends) t.join();
      kfp::WaitForLoaderWork();
      total += c.checks;
      EXPECT_EQ(checks(), total) << c.counter_before << " round " << round;
      EXPECT_EQ(kfp::g_nThreadEnds, c.counter_before + c.threads);
    }
  }
}

// Every thread of the process has the same id here, so that the thread end
// the test reports looks like the end of the loader's own worker.
class OneThreadId : public kfp::ProcessWrapper {
 public:
  using ProcessWrapper::ProcessWrapper;
  uint32_t CurrentThreadId() override { return 4242; }
};

TEST_F(ModuleTest, EndsOfTheLoadersOwnWorkersAreNoThreadEndsOfTheHost) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler tasks;
  auto checks = [&] {
    return tasks.scheduler.Count(tasks.scheduler.exists_queries, u"Patch Notifier");
  };
  OneThreadId ids(kfp::Sys().process);
  kfptest::ScopedService<kfp::Process> use(&kfp::Platform::process, &ids);

  Attach();     // the restart task's worker ran as thread 4242
  ThreadEnd();  // its end, as Windows reports it: not counted
  EXPECT_EQ(kfp::g_nThreadEnds, 0u);
  EXPECT_EQ(checks(), 0);
  ThreadEnd();  // a host thread's end: the first one
  EXPECT_EQ(kfp::g_nThreadEnds, 1u);
  EXPECT_EQ(checks(), 1);
  // The check's own worker ends uncounted too.
  ThreadEnd();
  EXPECT_EQ(kfp::g_nThreadEnds, 1u);

  // A worker whose end was never reported (Linux): a new thread with its id
  // is a host thread again.
  kfptest::ResetModuleState();
  Attach();
  kfp::OnThreadAttach(reinterpret_cast<void*>(0x1000));
  ThreadEnd();
  EXPECT_EQ(kfp::g_nThreadEnds, 1u);
}

TEST_F(ModuleTest, DelTaskOfTheModelStopsTheThreadEndCheck) {
  if (!InInteractiveHost()) return;
  kfptest::ScopedTaskScheduler tasks;
  kfptest::MakeDirs(kfp::kDataFolder);
  WriteBytes(DataFile(u"list.ini"), "[NB_X14]\r\nDelTask=1\r\n");
  kfp::CopyCut(kfp::g_wszModelName, 64, u"NB/X14");
  ThreadEnd();
  EXPECT_EQ(tasks.scheduler.connects, 0);
  EXPECT_EQ(kfp::g_nThreadEnds, 0u);
}

TEST_F(ModuleTest, DetachRemovesDownloadFolderAndBusyMark) {
  if (!InInteractiveHost()) return;
  Attach();
  kfptest::MakeDirs(DataFile(u"Temp\\12"));
  WriteBytes(DataFile(u"Temp\\12\\pkg.zip"), "zip");
  SetRegistryFlag(true);
  kfp::OnProcessDetach();
  EXPECT_FALSE(Exists(DataFile(u"Temp")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_EQ(kfp::g_pSharedTraceWord, nullptr);
}

TEST_F(ModuleTest, DetachKeepsDownloadsOfAPendingRun) {
  if (!InInteractiveHost()) return;
  Attach();
  kfptest::MakeDirs(DataFile(u"Temp\\3"));
  WriteBytes(DataFile(u"process.xml"), "<x/>");
  kfp::OnProcessDetach();
  EXPECT_TRUE(Exists(DataFile(u"Temp\\3")));
  EXPECT_TRUE(Exists(DataFile(u"process.xml")));
}

TEST_F(ModuleTest, DoNothingWhenExitingLeavesEverythingAndIsCleared) {
  if (!InInteractiveHost()) return;
  kfptest::MakeDirs(kfp::kDataFolder);
  WriteBytes(DataFile(u"kfpdebug"), "");
  Attach();
  kfptest::MakeDirs(DataFile(u"Temp\\1"));
  SetRegistryFlag(true);
  kfp::g_bDoNothing = 1;
  kfp::OnProcessDetach();
  EXPECT_TRUE(Traced("3.3.9 Do nothing\n"));
  EXPECT_TRUE(Exists(DataFile(u"Temp\\1")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);
  EXPECT_NE(kfp::g_pSharedTraceWord, nullptr);
  EXPECT_EQ(kfp::g_bDoNothing, 0);
}

// The host decision as a host process meets it: a program under the host's
// name loads the test build of the library, whose loader entry attaches;
// the detach runs at that program's end.
// What this process holds while the host ends: nothing, the run guard (a
// run of another process), or the index files (a query of another process
// at work in the download folder).
enum class Beside { kNothing, kRun, kQuery };
struct HostCase {
  const char* program;
  const char* attach;  // what the child saw after loading the library
  Beside beside;
  bool removes_downloads;  // the detach removed the download folder
  bool removes_mark;       // and the busy mark
};

class RealHostTest : public testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override { kfptest::RemoveTree(u"C:\\ProgramData\\KELO\\KELO Fleet Patch"); }
  void TearDown() override {
    kfptest::RemoveTree(u"C:\\ProgramData\\KELO\\KELO Fleet Patch");
    SetRegistryFlag(false);
  }
};

TEST_P(RealHostTest, LoadAndExitOfTheLibrary) {
  const std::string bin = kfptest::BuildDir() + "/bin/";
#ifdef _WIN32
  const std::string child = bin + "kfp_testproc.exe", library = bin + "kfpcore_testing.dll";
#else
  const std::string child = bin + "kfp_testproc", library = bin + "libkfpcore_testing.so";
#endif
  const std::string dir = kfptest::TempDir();
  // A copy, not a link: the program's own name is the one the system reports.
  const std::string host = dir + "/" + GetParam().program;
  std::filesystem::copy_file(child, host);
  if (GetParam().beside == Beside::kRun) {
    ASSERT_EQ(kfp::AcquireRunInstance(), 1u);
  }
  int exit = -1;
  {
    std::unique_ptr<kfp::IndexFilesLock> files;
    if (GetParam().beside == Beside::kQuery) {
      kfptest::MakeDirs(kfp::DataPath());  // where the lock file lies
      files.reset(new kfp::IndexFilesLock);
    }
    kfptest::Child run(host, {"host", dir, library});
    ASSERT_TRUE(run.started());
    exit = run.Wait();
  }
  if (GetParam().beside == Beside::kRun) kfp::ReleaseRunInstance();
  ASSERT_EQ(exit, 0);
  EXPECT_EQ(kfptest::ReadTextFile(dir + "/result"), GetParam().attach);
  EXPECT_EQ(Exists(DataFile(u"Temp\\1")), !GetParam().removes_downloads);
  EXPECT_EQ(kfp::GetUpdateFlag(), GetParam().removes_mark ? 0 : 1);
}

// Only the interactive host maps the shared block (zeroed by its creator)
// and keeps the module handle; other hosts take module files from their own
// folder and leave downloads and the busy mark alone at their end.
const char kInteractive[] = "interactive=1 shared=1 zeroed=1 module=1 module_folder_is_host=0";
const char kOther[] = "interactive=0 shared=0 zeroed=0 module=0 module_folder_is_host=1";
// The interactive host leaves them too while a run of another process is
// live (the guard, not the session file, says so), and the download folder
// while another process works on the index files in it.
const HostCase kHostCases[] = {
    {"FleetPatch.exe", kInteractive, Beside::kNothing, true, true},
    {"FleetPatch.exe", kInteractive, Beside::kRun, false, false},
    {"FleetPatch.exe", kInteractive, Beside::kQuery, false, true},
    {"PatchNotifier.exe", kOther, Beside::kNothing, false, false},
    {"fleetpatch.exe", kOther, Beside::kNothing, false, false},
};
INSTANTIATE_TEST_SUITE_P(Hosts, RealHostTest, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& i) {
                           std::string n = i.param.program;
                           n[n.find('.')] = '_';
                           return n + (i.param.beside == Beside::kRun     ? "_BesideARun"
                                       : i.param.beside == Beside::kQuery ? "_BesideAQuery"
                                                                          : "");
                         });

TEST_F(ModuleTest, DataAndHostPaths) {
  if (!InInteractiveHost()) return;
  char a[64];
  kfp::Fs_GetDataPathA(a, sizeof a);
  EXPECT_STREQ(a, "C:\\ProgramData\\KELO\\KELO Fleet Patch\\");
  char16_t host[260];
  kfp::Fs_GetModulePath2(host, 260);
  EXPECT_EQ(std::u16string(host), std::u16string(kHostFolder) + u"\\");
}

class LocalizedTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ini_ = std::u16string(kHostFolder) + u"\\kfpcore.ini";
  }
  void TearDown() override {
    kfp::Sys().files->DeleteFile(ini_);
    ModuleTest::TearDown();
  }
  std::u16string Get(const char16_t* id, uint32_t cap = 256) {
    char16_t buf[256];
    for (auto& c : buf) c = u'#';
    kfp::Str_GetLocalizedString(id, buf, cap);
    return buf;
  }
  std::u16string ini_;
};

TEST_F(LocalizedTest, UserLanguageThenEnglishThenEmpty) {
  if (!InInteractiveHost()) return;
  WriteBytes(ini_,
             "[Language]\r\n0x409=ENU\r\n0x411=JPN\r\n"
             "[ENU]\r\nIDS_DISKFULL=Disk full\r\n"
             "[JPN]\r\nIDS_DISKFULL=Disk full (ja)\r\n");
  // Other user languages than the one of the machine.
  rec_.process.fake_ui_language = true;
  rec_.process.ui_language = 0x411;
  EXPECT_EQ(Get(u"IDS_DISKFULL"), u"Disk full (ja)");
  rec_.process.ui_language = 0x804;  // not listed: English
  EXPECT_EQ(Get(u"IDS_DISKFULL"), u"Disk full");
  rec_.process.have_ui_language = false;  // 1033
  EXPECT_EQ(Get(u"IDS_DISKFULL"), u"Disk full");
  EXPECT_EQ(Get(u"IDS_NOMOREFILE"), u"");
  EXPECT_EQ(Get(u"IDS_DISKFULL", 5), u"Disk");

  WriteBytes(ini_, "[Language]\r\n0x411=JPN\r\n[JPN]\r\nIDS_DISKFULL=x\r\n");
  rec_.process.have_ui_language = true;
  rec_.process.ui_language = 0x804;
  EXPECT_EQ(Get(u"IDS_DISKFULL"), u"");
}

// A failure's text: its cause's own text where the file has one, the
// table's text where it has not, and the table's text for causes without
// a key.
TEST_F(LocalizedTest, FailureTextOfTheCauseOrOfTheTable) {
  if (!InInteractiveHost()) return;
  WriteBytes(ini_,
             "[Language]\r\n0x409=ENU\r\n"
             "[ENU]\r\nIDS_CONNECTFAIL=No connection\r\nIDS_BADSIGN=Bad signature\r\n");
  rec_.process.have_ui_language = false;
  struct Case {
    kfp::TransferCause cause;
    const char16_t* text;
  } cases[] = {
      {kfp::TransferCause::kSignature, u"Bad signature"},
      {kfp::TransferCause::kNoProgress, u"No connection"},  // no IDS_NOPROGRESS in the file
      {kfp::TransferCause::kCancelled, u"No connection"},   // no key of its own
      {kfp::TransferCause::kNone, u"No connection"},
  };
  for (const Case& c : cases) {
    char16_t buf[261];
    kfp::FailureText(c.cause, u"IDS_CONNECTFAIL", buf, 261);
    EXPECT_EQ(std::u16string(buf), c.text) << static_cast<int>(c.cause);
  }
}

TEST_F(LocalizedTest, MissingFileOrArgumentsGiveNothing) {
  if (!InInteractiveHost()) return;
  EXPECT_EQ(Get(u"IDS_DISKFULL"), u"");
  kfp::Str_GetLocalizedString(nullptr, nullptr, 0);  // no crash
}

}  // namespace
