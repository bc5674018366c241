// The support check and the environment exports, called through the loaded
// test build of the library. Injected: the maker's SMBIOS identity (Wine and
// the image carry no maker strings), the Windows 8 version pairs of the
// start-screen cases, a missing or broken start-screen library, a found
// main window and a shell that cannot start the probe; everything else is
// the system's own (the built tileprobe.dll and fsprobe.exe included).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "api/support.h"
#include "base/text.h"
#include "diag/trace.h"
#include "install/install_state.h"
#include "kfpcore.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/fake_system.h"
#include "support/faults.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/smbios_builder.h"
#include "sysinfo/inventory.h"

namespace {

using kfp::SysError;
using kfptest::FaultOp;
using std::u16string;

// Counts calls of the fake export. The library makes them from its start-screen thread while the
// test reads the count, so it is atomic; SetUp sets it back to 0.
std::atomic<int> g_tileCalls{0};
void FakeSetMetroDTNotication() { ++g_tileCalls; }

// Exports, module flags and the service record are reached through this one loaded library, so its
// state outlives a single test and has to be reset around each one.
kfptest::KfpLibrary& Lib() { return kfptest::KfpLibrary::Testing(); }
#define LIB(name) KFP_CALL(Lib(), name)

// The library's own service, for the test's wrappers to forward to.
template <class S>
S* LibService(S* kfp::Platform::*member) {
  // The fixture's members call this while the fixture is being constructed, before SetUp can
  // assert that the library loaded. Falling back to the default platform lets construction finish,
  // so that the load error is reported there.
  return Lib().loaded() ? Lib().Current().*member : kfp::DefaultPlatform().*member;
}

// Stands in for the loaded start-screen library. Without the export each name resolves to null,
// which is how a library that loads but lacks the function looks to the caller.
class FakeTileLibrary : public kfp::Library {
 public:
  explicit FakeTileLibrary(bool has_export) : has_export_(has_export) {}
  void* Symbol(const char* name) override {
    if (!has_export_ || std::strcmp(name, "SetMetroDTNotication") != 0) return nullptr;
    return reinterpret_cast<void*>(&FakeSetMetroDTNotication);
  }

 private:
  bool has_export_;
};

// Answers the start-screen library from the test; the trace collector is
// never loaded.
class TileProcess : public kfptest::RecordingProcess {
 public:
  TileProcess() : RecordingProcess(LibService(&kfp::Platform::process)) {}
  enum Mode { kFake, kFakeWithoutExport, kMissing, kReal } mode = kReal;
  std::vector<u16string> Loads() {
    std::lock_guard<std::mutex> hold(lock_);
    return loads_;
  }
  SysError LoadLibrary(const u16string& path, std::unique_ptr<kfp::Library>* lib) override {
    // The trace collector is the real one, and no start-screen load.
    if (kfp::EndsWith(path, u"evtrace.dll")) return RecordingProcess::LoadLibrary(path, lib);
    if (mode != kReal) kfptest::CensusNoteInjection("process: start-screen library");
    {
      std::lock_guard<std::mutex> hold(lock_);
      loads_.push_back(path);
    }
    switch (mode) {
      case kFake:
      case kFakeWithoutExport:
        lib->reset(new FakeTileLibrary(mode == kFake));
        return SysError::Ok();
      case kMissing: return SysError::Of(kfp::kErrModNotFound);
      case kReal: break;
    }
    return RecordingProcess::LoadLibrary(path, lib);
  }

 private:
  std::mutex lock_;
  std::vector<u16string> loads_;
};

// Refers to the library's own record, not to a copy: a write here changes what the next export
// call sees.
MACHINE_IDENTITY& LibIdentity() { return *Lib().State<MACHINE_IDENTITY>("g_MachineIdentity"); }

// A set flag makes the matching check answer from its cache without looking at the firmware again.
// Clearing both flags and the identity makes the next call decide anew, so tests that swap the
// SMBIOS table or the tile mode after a success call this first.
void ResetSupportState() {
  Lib().Flag("g_bSupported") = 0;
  Lib().Flag("g_bSupportedForPatchNotifier") = 0;
  std::memset(&LibIdentity(), 0, sizeof(MACHINE_IDENTITY));
}

int TileThreadsRunning() { return Lib().Function<int (*)()>("Api_TileThreadsRunning")(); }

class SupportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Lib().loaded()) << Lib().why();
    Lib().ResetModuleState();
    ResetSupportState();
    g_tileCalls = 0;
    tile_log_ = kfptest::TempDir() + "/tileprobe.log";
    kfptest::SetEnv("KFP_TILEPROBE_FILE", tile_log_.c_str());
    firmware_.raw_table = kfptest::SmbiosBuilder()
                              .Bios("Kelo", "NB15.103")
                              .System("KELO Computer Inc.", "KeloBook 15", "SN-15")
                              .Board("KELO Computer Inc.", "KB15-MB", "BSN-15")
                              .Enclosure(0x0A)
                              .End()
                              .raw();
    platform_ = Lib().Current();
    platform_.process = &process_;
    platform_.firmware = &firmware_;
    scope_.Install(platform_, Lib().slot());
    Lib().Flag("g_bDebugFile") = 1;
    kfptest::MakeDirs(kfp::kDataFolder);
  }
  void TearDown() override {
    if (!Lib().loaded()) return;
    WaitForTileThreads();
    scope_.Restore();
    kfptest::SetEnv("KFP_TILEPROBE_FILE", nullptr);
    Lib().ResetModuleState();
    ResetSupportState();
  }
  // One more service of the test in the library's record.
  template <class S>
  void Use(S* kfp::Platform::*member, S* service) {
    platform_.*member = service;
    scope_.Install(platform_, Lib().slot());
  }
  static void WaitForTileThreads() {
    for (int i = 0; i < 20000 && TileThreadsRunning() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(TileThreadsRunning(), 0);
  }
  // The recorder's lines are read under its lock: the start-screen thread
  // may still be tracing.
  bool Has(const std::string& text) { return process_.Traced(text); }
  bool HasW(const u16string& text) { return process_.TracedW(text); }
  // Calls of the real start-screen library so far.
  int TileProbeCalls() {
    std::string log = kfptest::ReadTextFile(tile_log_);
    int n = 0;
    for (size_t at = 0; (at = log.find("SetMetroDTNotication\n", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }

  TileProcess process_;
  kfptest::FakeSystem system_;
  kfptest::FixtureFirmware firmware_;
  std::string tile_log_;
  kfp::Platform platform_;
  kfptest::FixturePlatform scope_;
};

// Without a buffer the check does no work of its own: it returns the cached answer, 0 before the
// first success and 1 after it.
TEST_F(SupportTest, NoBufferBeforeSuccessFailsAfterItSucceedsFromTheCache) {
  EXPECT_EQ(LIB(IsSupported)(nullptr, 0), 0);
  EXPECT_TRUE(Has("Not supported\n"));
  EXPECT_EQ(LibIdentity().SystemManufacturer[0], 0);  // identity not read

  KFP_WCHAR model[64] = {};
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  EXPECT_EQ(u16string(model), u"KeloBook 15");
  EXPECT_EQ(u16string(Lib().State<char16_t>("g_wszModelName")), u"KeloBook 15");
  EXPECT_TRUE(Has("Set support flag to TRUE\n"));
  EXPECT_TRUE(Has("Return from IsSupported\n"));
  EXPECT_TRUE(HasW(u"BIOS Version : NB15.103\n"));
  EXPECT_TRUE(HasW(u"System Manufacturer : KELO Computer Inc.\n"));
  EXPECT_TRUE(HasW(u"Model : KB15-MB\n"));

  // Drops the lines of the first success, so the check for a missing "Set support flag" below
  // judges only the cached calls.
  process_.ClearLines();
  KFP_WCHAR untouched[4] = {u'x', 0, 0, 0};
  EXPECT_EQ(LIB(IsSupported)(nullptr, 0), 1);
  // A capacity of 0 counts as no buffer even when the pointer is valid: the answer is still 1 and
  // the text stays as it was.
  EXPECT_EQ(LIB(IsSupported)(untouched, 0), 1);
  EXPECT_EQ(untouched[0], u'x');
  EXPECT_FALSE(Has("Set support flag to TRUE\n"));  // settled once
  // Room for five units holds four characters and the terminator, so "KeloBook 15" is cut to
  // "Kelo".
  KFP_WCHAR small[5];
  EXPECT_EQ(LIB(IsSupported)(small, 5), 1);
  EXPECT_EQ(u16string(small), u"Kelo");
}

struct MakerCase {
  const char* system;
  const char* board;
  // Expected both as the return value of the export and as the value of g_bSupported after it.
  int supported;
};

class SupportMaker : public SupportTest, public testing::WithParamInterface<MakerCase> {};

// The maker word may stand in the system or the board manufacturer; one of them is enough.
TEST_P(SupportMaker, MakerWordInEitherManufacturer) {
  firmware_.raw_table = kfptest::SmbiosBuilder()
                            .System(GetParam().system, "Model X", "")
                            .Board(GetParam().board, "Board X", "")
                            .End()
                            .raw();
  KFP_WCHAR model[64] = {};
  EXPECT_EQ(LIB(IsSupported)(model, 64), GetParam().supported);
  EXPECT_EQ(Lib().Flag("g_bSupported"), GetParam().supported);
  // Not cached when it fails: the next call decides again, the same way.
  EXPECT_EQ(LIB(IsSupported)(model, 64), GetParam().supported);
}

// The cases cover a match in the system name only, in the board name only, and in mixed case
// inside a longer word ("xKeLoX"). "KEL O" fails because the space breaks the word.
INSTANTIATE_TEST_SUITE_P(Support, SupportMaker,
                         testing::Values(MakerCase{"Kelo Inc.", "Other", 1},
                                         MakerCase{"Generic PC Corp", "kelo board co", 1},
                                         MakerCase{"", "xKeLoX", 1},
                                         MakerCase{"Generic PC Corp", "Other", 0},
                                         MakerCase{"KEL O", "", 0}));

TEST_F(SupportTest, BoardManufacturerIsUpperCasedInTheModulesCopy) {
  firmware_.raw_table =
      kfptest::SmbiosBuilder().System("Generic", "M", "").Board("kelo inc", "B", "").End().raw();
  KFP_WCHAR model[64];
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  // The copy kept in the module is changed, not just a temporary used for the comparison: "kelo
  // inc" from the table reads back as "KELO INC".
  EXPECT_STREQ(LibIdentity().BoardManufacturer, "KELO INC");
}

TEST_F(SupportTest, UnreadableIdentityIsReadAgainNextTime) {
  firmware_.raw_table.clear();  // nothing from the firmware call, nothing from WMI
  KFP_WCHAR model[64];
  EXPECT_EQ(LIB(IsSupported)(model, 64), 0);
  EXPECT_TRUE(Has("Not supported\n"));
  EXPECT_EQ(LIB(IsSupported)(model, 64), 0);
  // One WMI attempt for each of the two calls shows that a failed read is not remembered. That is
  // what lets the table set next take effect without a reset.
  EXPECT_EQ(firmware_.wmi_calls, 2);
  firmware_.raw_table = kfptest::SmbiosBuilder().System("KELO", "Late", "").End().raw();
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  EXPECT_EQ(u16string(model), u"Late");
}

// A Windows version pair, and whether the first successful check on it loads the start-screen
// library.
struct TileCase {
  uint32_t major, minor;
  bool starts;
};

class SupportTile : public SupportTest, public testing::WithParamInterface<TileCase> {};

TEST_P(SupportTile, StartScreenNoticeOnlyForWindows8And81) {
  system_.Windows(GetParam().major, GetParam().minor, 10, 0);
  // Has to be in place before the first successful check, since that is the call which decides
  // about the start-screen thread.
  Use(&kfp::Platform::system, static_cast<kfp::SystemInfo*>(&system_));
  KFP_WCHAR model[64];
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);  // later calls start nothing
  // The notice runs on its own thread, so its log and the list of loads are complete only after
  // this wait.
  WaitForTileThreads();
  int want = GetParam().starts ? 1 : 0;
  EXPECT_EQ(TileProbeCalls(), want);
  // Fatal on a mismatch, because the first entry is read below when one is wanted.
  ASSERT_EQ(process_.Loads().size(), static_cast<size_t>(want));
  if (want) {
    // Loaded by full path from the library's own folder, so the system's search order plays no
    // part.
    EXPECT_EQ(process_.Loads()[0], kfp::ModuleFolder() + u"tileprobe.dll");
    EXPECT_TRUE(Has("<CheckMetro>SetMetroDTNotication\n"));
    EXPECT_TRUE(Has("<CheckMetro>Free tileprobe.dll\n"));
  }
}

// 6.2 is Windows 8 and 6.3 is Windows 8.1. The neighbours 6.1 (Windows 7) and 10.0 (Windows 10)
// show that the range is closed on both sides.
INSTANTIATE_TEST_SUITE_P(Support, SupportTile,
                         testing::Values(TileCase{6, 2, true}, TileCase{6, 3, true},
                                         TileCase{6, 1, false}, TileCase{10, 0, false},
                                         TileCase{5, 2, false}));

// Trouble with the start-screen library never changes the answer: the check returns 1 in both
// halves, and only the trace tells them apart.
TEST_F(SupportTest, MissingTileLibraryOrExportIsOnlyTraced) {
  process_.mode = TileProcess::kMissing;
  KFP_WCHAR model[64];
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  WaitForTileThreads();
  EXPECT_TRUE(Has("Can't Load tileprobe.dll\n"));

  // Without this the second check would answer from the cache and start no thread. It follows the
  // wait, so the first thread can no longer trace into the cleared lines.
  ResetSupportState();
  process_.ClearLines();
  process_.mode = TileProcess::kFakeWithoutExport;
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  WaitForTileThreads();
  // The library was loaded but the lookup gave null, so nothing was called; it is freed all the
  // same.
  EXPECT_EQ(g_tileCalls.load(), 0);
  EXPECT_FALSE(Has("<CheckMetro>SetMetroDTNotication\n"));
  EXPECT_TRUE(Has("<CheckMetro>Free tileprobe.dll\n"));
}

TEST_F(SupportTest, RealTileProbeRecordsTheCall) {
  std::string log = kfptest::TempDir() + "/tileprobe.log";
  kfptest::SetEnv("KFP_TILEPROBE_FILE", log.c_str());
  process_.mode = TileProcess::kReal;
  KFP_WCHAR model[64];
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);
  // Wait first, then clear the variable: the thread may not have loaded the library yet when the
  // export returns.
  WaitForTileThreads();
  kfptest::SetEnv("KFP_TILEPROBE_FILE", nullptr);
  // Compares the whole file, so a second call or any other line would fail as well.
  EXPECT_EQ(kfptest::ReadTextFile(log), "SetMetroDTNotication\n");
  EXPECT_TRUE(Has("<CheckMetro>Free tileprobe.dll\n"));
}

// The notifier's check keeps its answer in a separate flag. A success there leaves g_bSupported at
// 0, so IsSupported without a buffer still says no, while the notifier's own call without one now
// says yes.
TEST_F(SupportTest, NotifierHasItsOwnFlagAndNoTileThread) {
  EXPECT_EQ(LIB(IsSupportedForPatchNotifier)(nullptr, 0), 0);
  KFP_WCHAR model[64] = {};
  EXPECT_EQ(LIB(IsSupportedForPatchNotifier)(model, 64), 1);
  EXPECT_EQ(u16string(model), u"KeloBook 15");
  EXPECT_FALSE(Has("Set support flag to TRUE\n"));
  EXPECT_EQ(Lib().Flag("g_bSupported"), 0);
  EXPECT_EQ(LIB(IsSupported)(nullptr, 0), 0);  // its flag is not the program's
  EXPECT_EQ(LIB(IsSupportedForPatchNotifier)(nullptr, 0), 1);
  WaitForTileThreads();
  EXPECT_TRUE(process_.Loads().empty());

  // The new maker is seen only because the state is reset as well; with the notifier flag still
  // set the cached yes would be returned.
  firmware_.raw_table = kfptest::SmbiosBuilder().System("Other", "M", "").End().raw();
  ResetSupportState();
  EXPECT_EQ(LIB(IsSupportedForPatchNotifier)(model, 64), 0);
}

TEST_F(SupportTest, GetMachineInfoCopiesUpToEachCapacity) {
  kfptest::ScratchKey scratch;
  u16string path = u16string(kfp::kUninstallRoot) + u"\\" + scratch.name();
  {
    std::unique_ptr<kfp::RegKey> key;
    ASSERT_TRUE(
        kfp::Sys()
            .registry->CreateKey(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault, &key)
            .ok());
    const char16_t name[] = u"Support Test App";
    const char16_t version[] = u"1.2.3";
    key->SetValue(u"DisplayName", kfp::kRegSz, name, sizeof(name));
    key->SetValue(u"DisplayVersion", kfp::kRegSz, version, sizeof(version));
  }
  std::vector<INSTALLED_AP> apps_now;
  kfp::EnumerateInstalledAP(&apps_now);
  ASSERT_FALSE(apps_now.empty());

  INSTALLED_AP apps[2];
  SYSTEM_HWID devices[1];
  INSTALLED_HOTFIX hotfixes[1];
  std::memset(apps, 0xAB, sizeof(apps));
  std::memset(devices, 0xAB, sizeof(devices));
  std::memset(hotfixes, 0xAB, sizeof(hotfixes));
  std::vector<uint8_t> pattern(sizeof(apps), 0xAB);
  kfptest::FaultPlan count;
  {
    kfptest::ScopedFaults counted(&count, Lib().slot());
    LIB(GetMachineInfo)(devices, 0, apps, 0, hotfixes, 0);
  }
  EXPECT_EQ(count.Calls(kfptest::FaultOp::kOpenPresentDevices), 1);  // enumerated all the same
  EXPECT_EQ(std::memcmp(apps, pattern.data(), sizeof(apps)), 0);
  EXPECT_EQ(std::memcmp(devices, pattern.data(), sizeof(devices)), 0);
  EXPECT_EQ(std::memcmp(hotfixes, pattern.data(), sizeof(hotfixes)), 0);

  LIB(GetMachineInfo)(devices, 0, apps, 1, hotfixes, 0);
  EXPECT_EQ(std::memcmp(&apps[0], &apps_now[0], sizeof(INSTALLED_AP)), 0);
  EXPECT_EQ(std::memcmp(&apps[1], pattern.data(), sizeof(INSTALLED_AP)), 0);
  kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault);
}

TEST_F(SupportTest, GetAllInstalledAppSizeProtocol) {
  kfptest::ScratchKey scratch;
  u16string path = u16string(kfp::kUninstallRoot) + u"\\" + scratch.name();
  {
    std::unique_ptr<kfp::RegKey> key;
    ASSERT_TRUE(
        kfp::Sys()
            .registry->CreateKey(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault, &key)
            .ok());
    const char16_t name[] = u"Size Protocol App";
    const char16_t version[] = u"2.0";
    const char16_t uninstall[] = u"C:\\x\\uninst.exe /S";
    key->SetValue(u"DisplayName", kfp::kRegSz, name, sizeof(name));
    key->SetValue(u"DisplayVersion", kfp::kRegSz, version, sizeof(version));
    key->SetValue(u"UninstallString", kfp::kRegSz, uninstall, sizeof(uninstall));
  }
  std::vector<INSTALLED_AP> now;
  kfp::EnumerateInstalledAP(&now);
  uint32_t needed = static_cast<uint32_t>(now.size() * sizeof(INSTALLED_AP));
  ASSERT_GT(needed, 0u);

  uint32_t size = 0;
  EXPECT_EQ(LIB(GetAllInstalledApp)(nullptr, &size), KFP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0u);
  std::vector<INSTALLED_AP> buffer(now.size() + 1);
  size = needed - 1;
  EXPECT_EQ(LIB(GetAllInstalledApp)(buffer.data(), &size), KFP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed - 1);
  EXPECT_TRUE(Has("Input buffer: " + std::to_string(needed - 1) + "\n"));
  EXPECT_TRUE(
      Has("Installed app: " + std::to_string(now.size()) + ", sizeof(INSTALLED_AP)=1424\n"));

  size = needed + 1424;
  EXPECT_EQ(LIB(GetAllInstalledApp)(buffer.data(), &size), KFP_OK);
  EXPECT_EQ(size, needed);
  bool found = false;
  for (size_t i = 0; i < now.size(); ++i) {
    if (u16string(buffer[i].DisplayName) != u"Size Protocol App") continue;
    found = true;
    EXPECT_EQ(u16string(buffer[i].DisplayVersion), u"2.0");
    EXPECT_EQ(u16string(buffer[i].UninstallString), u"C:\\x\\uninst.exe /S");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(LIB(GetAllInstalledApp)(buffer.data(), nullptr), KFP_ERR_GENERAL);
  kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault);
}

TEST_F(SupportTest, VersionStringIsLookedUpOnceAndKeptInOneBuffer) {
  // Nobody else in this process asks for it, so the buffer starts empty.
  const KFP_WCHAR* first = LIB(GetVersionString)();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(u16string(first), u"");  // the client is not installed yet

  kfptest::ScratchKey scratch;
  u16string path = u16string(kfp::kUninstallRoot) + u"\\" + scratch.name();
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(
      kfp::Sys()
          .registry->CreateKey(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault, &key)
          .ok());
  const char16_t name[] = u"KELO Fleet Patch";
  const char16_t v1[] = u"3.4.9";
  const char16_t v2[] = u"3.5.0";
  key->SetValue(u"DisplayName", kfp::kRegSz, name, sizeof(name));
  key->SetValue(u"DisplayVersion", kfp::kRegSz, v1, sizeof(v1));

  const KFP_WCHAR* second = LIB(GetVersionString)();  // empty before: looked up again
  EXPECT_EQ(second, first);
  EXPECT_EQ(u16string(second), u"3.4.9");
  key->SetValue(u"DisplayVersion", kfp::kRegSz, v2, sizeof(v2));
  EXPECT_EQ(LIB(GetVersionString)(), first);
  EXPECT_EQ(u16string(LIB(GetVersionString)()), u"3.4.9");  // not looked up again

  KFP_WCHAR buffer[4];
  LIB(GetVersionString2)(buffer, 4);
  EXPECT_EQ(u16string(buffer), u"3.5");
  EXPECT_TRUE(Has("GetVersionString2 : 3.5.0\n"));
  key.reset();
  kfptest::DeleteKeyTree(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault);
}

TEST_F(SupportTest, SpecialItemsFlagIsReportedOncePerFile) {
  u16string flag = kfp::DataFile(u"kfpspecial");
  ASSERT_TRUE(kfptest::WriteBytes(flag, ""));
  // Start at 7, a value the export never reports here, so the checks prove that both are written
  // on each call.
  int32_t f1 = 7, f2 = 7;
  EXPECT_EQ(LIB(CheckIfSecialItemsExist)(&f1, &f2), 1);
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 1);
  EXPECT_FALSE(kfptest::Exists(flag));
  EXPECT_TRUE(Has("[3.4.7] CheckIfSpecialItemsExist"));
  EXPECT_TRUE(Has("[3.4.7] file kfpspecial deleted"));
  // The first call deleted the file, so the second finds nothing and sets both outputs to 0.
  EXPECT_EQ(LIB(CheckIfSecialItemsExist)(&f1, &f2), 0);
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

TEST_F(SupportTest, ProbesThatAnswerWithoutWork) {
  // No main window, then one; the titles searched are kept, nothing is
  // posted for real.
  kfptest::FaultPlan ui;
  ui.AnswerFrom(FaultOp::kFindWindow, 1, 0).Record(FaultOp::kFindWindow);
  ui.AnswerFrom(FaultOp::kPostMessage, 1, 1);
  kfptest::ScopedFaults faults(&ui, Lib().slot());
  EXPECT_EQ(LIB(IsMetroMode)(), 0);
  EXPECT_TRUE(Has("<CheckMetro>Ignore metro check.\n"));
  EXPECT_EQ(LIB(CheckIfForegroundAppsExist)(), 0);

  LIB(ShowMainUI)();
  std::vector<u16string> searched;
  for (const auto& call : ui.Recorded(FaultOp::kFindWindow)) searched.push_back(call.text);
  EXPECT_EQ(searched, std::vector<u16string>{u"FleetPatchMainWindow"});
  EXPECT_FALSE(Has("<CheckMetro>No Show UI\n"));
  ui.Reset();
  ui.AnswerFrom(FaultOp::kFindWindow, 1, 0x1234).AnswerFrom(FaultOp::kPostMessage, 1, 1);
  LIB(ShowMainUI)();
  EXPECT_TRUE(Has("<CheckMetro>No Show UI\n"));
  EXPECT_EQ(ui.Calls(FaultOp::kPostMessage), 0);
}

TEST_F(SupportTest, FullScreenProbeRunsHiddenFromTheHostFolder) {
  std::string log = kfptest::TempDir() + "/fsprobe.log";
  kfptest::SetEnv("KFP_FSPROBE_FILE", log.c_str());
  kfptest::FaultPlan shell;  // records, then starts
  shell.Record(FaultOp::kShellExecute);
  kfptest::ScopedFaults faults(&shell, Lib().slot());
  EXPECT_EQ(LIB(CheckIfInFullScreenMode)(), 0);
  kfptest::SetEnv("KFP_FSPROBE_FILE", nullptr);
  EXPECT_EQ(kfptest::ReadTextFile(log).compare(0, 12, "fsprobe cwd="), 0);  // the real probe ran
  const std::vector<kfptest::FaultPlan::Call> started = shell.Recorded(FaultOp::kShellExecute);
  ASSERT_EQ(started.size(), 1u);
  const kfptest::FaultPlan::Call& r = started[0];  // verb, parameters, directory, show
  u16string host = kfp::HostFolder();
  EXPECT_EQ(r.args[0], u"open");
  EXPECT_EQ(r.text, host + u"fsprobe.exe");
  EXPECT_EQ(r.args[2], host);
  EXPECT_EQ(r.args[1], u"");
  EXPECT_EQ(r.Number(3), kfp::kSwHide);
  EXPECT_TRUE(Has("CheckIfInFullScreenMode: " + kfp::ToUtf8(host)));
  EXPECT_TRUE(Has("CheckIfInFullScreenMode: No"));

  // The shell cannot start it: straight on.
  shell.FailFrom(FaultOp::kShellExecute, 1, kfp::kErrFileNotFound);
  EXPECT_EQ(LIB(CheckIfInFullScreenMode)(), 0);
  EXPECT_EQ(shell.Failed(FaultOp::kShellExecute), 1);
}

TEST_F(SupportTest, FullScreenProbeRunsToCompletion) {
  std::string log = kfptest::TempDir() + "/fsprobe.log";
  kfptest::SetEnv("KFP_FSPROBE_FILE", log.c_str());
  EXPECT_EQ(LIB(CheckIfInFullScreenMode)(), 0);
  kfptest::SetEnv("KFP_FSPROBE_FILE", nullptr);
  // Waited for: the probe's line is there when the export returns.
  std::string text = kfptest::ReadTextFile(log);
  EXPECT_EQ(text.compare(0, 12, "fsprobe cwd="), 0) << text;
  // The probe itself reports that it was started without arguments.
  EXPECT_NE(text.find(" args=0\n"), std::string::npos) << text;
}

}  // namespace

// The first successful check judges what an earlier run left for after the
// restart: the BIOS flash and the client's own update.
TEST_F(SupportTest, FirstSuccessJudgesTheBiosFlashAndTheSelfUpdate) {
  Lib().Flag("g_bBIOSChecked") = 0;
  std::unique_ptr<kfp::RegKey> key;
  ASSERT_TRUE(
      kfp::Sys()
          .registry
          ->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key)
          .ok());
  auto sz = [&key](const char16_t* name, const u16string& text) {
    key->SetValue(name, kfp::kRegSz, text.c_str(), (text.size() + 1) * 2);
  };
  uint32_t debug = 1;
  sz(u"BIOS", u"102%103");
  sz(u"SelfUpdating", u"3.4.8");
  key->SetValue(u"Mode", kfp::kRegDword, &debug, 4);
  KFP_WCHAR model[64] = {};
  EXPECT_EQ(LIB(IsSupported)(model, 64), 1);

  std::string log = kfptest::ReadBytes(kfp::DataFile(u"log.xml"));
  u16string text(log.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(&text[0], log.data(), text.size() * 2);
  EXPECT_NE(text.find(u"status=\"1\" type=\"1\" name=\"BIOS\" version=\"103\""), u16string::npos);
  EXPECT_NE(text.find(u"status=\"0\" type=\"3\" name=\"KELO Fleet Patch\""), u16string::npos);
  std::vector<uint8_t> data;
  uint32_t type = 0;
  EXPECT_FALSE(key->QueryValue(u"BIOS", &type, &data).ok());
  ASSERT_TRUE(key->QueryValue(u"SelfUpdating", &type, &data).ok());
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(*Lib().State<volatile int32_t>("_blMode"),
            0);  // taken from the stored Mode of a debug run
  EXPECT_EQ(Lib().Flag("g_bFlashedBIOS"), 1);

  for (const char16_t* v : {u"BIOSMode", u"SelfUpdating", u"Source", u"Mode"}) key->DeleteValue(v);
  kfp::Sys().files->DeleteFile(kfp::DataFile(u"log.xml"));
  Lib().Flag("g_bFlashedBIOS") = 0;
  Lib().Flag("g_bUpdatingKfpBios") = 0;
}
