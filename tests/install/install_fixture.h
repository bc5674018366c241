// The machine of the installation tests: the real registry and files of
// the backend, with the clock, program starts, short names and the task
// scheduler answered by the test, and the trace captured.
#ifndef KFP_TESTS_INSTALL_INSTALL_FIXTURE_H_
#define KFP_TESTS_INSTALL_INSTALL_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "install/bios.h"
#include "install/install_state.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
#include "support/census.h"
#include "support/faults.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/task_recorder.h"
#include "sysinfo/inventory.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#endif

namespace kfptest {

using kfp::SysError;
using std::u16string;

// Records every wait and lets a test act at the n-th one; waits take no time.
class ClockProcess : public RecordingProcess {
 public:
  std::vector<uint32_t> sleeps;
  std::function<void(size_t)> on_sleep;  // called with the count so far
  // The wait is stored before the callback runs, so the first call sees 1. The callback runs
  // inside the code under test, between two of its attempts, which lets a test change the registry
  // at a chosen retry. The check is needed because calling an empty std::function throws.
  void Sleep(uint32_t ms) override {
    sleeps.push_back(ms);
    if (on_sleep) on_sleep(sleeps.size());
  }
  // Counts waits of one length, so the 2000 ms retries can be told from other pauses.
  size_t Count(uint32_t ms) const { return std::count(sleeps.begin(), sleeps.end(), ms); }
};

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetModuleState();
    ResetInstallState();
    platform_ = kfptest::CurrentPlatform();
    platform_.process = &process_;
    platform_.tasks = &tasks_;
    starts_.Record(FaultOp::kShellExecute);
    FakeStarts(true);
    Install();
    kfp::g_bDebugFile = 1;
    MakeDirs(kfp::kDataFolder);
    std::unique_ptr<kfp::RegKey> key;
    had_library_key_ = kfp::Sys()
                           .registry
                           ->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey,
                                     kfp::RegView::k32, false, &key)
                           .ok();
    Library(true);
  }

  void TearDown() override {
    if (auto key = Library(true)) {
      for (const char16_t* v : {u"BIOS", u"BIOSSrc", u"BIOSMode", u"Severity", u"SelfUpdating",
                                u"Source", u"Mode", u"SelfUpdtPath", u"KFPIsUpdating",
                                u"TotalSteps", u"CurrentStep", u"LogPending", u"BIOSJudged"})
        key->DeleteValue(v);
    }
    if (!had_library_key_)
      DeleteKeyTree(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32);
    for (const auto& k : keys_)
      DeleteKeyTree(kfp::RegRoot::kLocalMachine, k, kfp::RegView::kDefault);
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"log.xml"));
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"process.xml"));
    start_faults_.reset();
    scope_.Restore();
    ResetInstallState();
    ResetModuleState();
  }

  // Installs platform_ (again, after a change), with the starts' plan over it.
  void Install() {
    start_faults_.reset();
    scope_.Install(platform_);
    start_faults_.reset(new ScopedFaults(&starts_));
  }
  // Every start is recorded; `fake`: none runs and no process comes back.
  void FakeStarts(bool fake) {
    starts_.Drop(FaultOp::kShellExecute);
    if (fake) starts_.AnswerFrom(FaultOp::kShellExecute, 1, kfp::kErrSuccess);
  }
  std::vector<kfp::ShellExecuteRequest> Started() const {
    std::vector<kfp::ShellExecuteRequest> out;
    for (const auto& call : starts_.Recorded(FaultOp::kShellExecute))
      out.push_back(ShellRequestOf(call));
    return out;
  }

  static void ResetInstallState() {
    kfp::ClearUefiHandOver();
    kfp::g_bBIOSChecked = 0;
    kfp::g_bFlashedBIOS = 0;
    kfp::g_bUpdatingKfpBios = 0;
  }

  // The library's key (32-bit view), created when `create`.
  std::unique_ptr<kfp::RegKey> Library(bool create = false) {
    // The pointer starts out null and the status of the call is dropped, so callers test the
    // pointer, as TearDown does, or hand it to Raw, which accepts null.
    std::unique_ptr<kfp::RegKey> key;
    auto* reg = kfp::Sys().registry;
    if (create) {
      reg->CreateKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, &key);
    } else {
      reg->OpenKey(kfp::RegRoot::kLocalMachine, kfp::kRegistryKey, kfp::RegView::k32, false, &key);
    }
    return key;
  }

  // Creates a key of HKLM (default view) that TearDown removes.
  std::unique_ptr<kfp::RegKey> Key(const u16string& path) {
    keys_.push_back(path);
    std::unique_ptr<kfp::RegKey> key;
    EXPECT_TRUE(
        kfp::Sys()
            .registry->CreateKey(kfp::RegRoot::kLocalMachine, path, kfp::RegView::kDefault, &key)
            .ok())
        << kfp::ToUtf8(path);
    return key;
  }
  void Forget(const u16string& path) { keys_.push_back(path); }

  static void SetSz(kfp::RegKey* key, const char16_t* name, const u16string& text) {
    ASSERT_TRUE(
        key->SetValue(name, kfp::kRegSz, text.c_str(), (text.size() + 1) * sizeof(char16_t)).ok());
  }
  static void SetDword(kfp::RegKey* key, const char16_t* name, uint32_t v) {
    ASSERT_TRUE(key->SetValue(name, kfp::kRegDword, &v, sizeof v).ok());
  }
  // The raw value, or nothing when it is missing.
  static bool Raw(kfp::RegKey* key, const char16_t* name, uint32_t* type,
                  std::vector<uint8_t>* data) {
    return key != nullptr && key->QueryValue(name, type, data).ok();
  }
  static u16string Text(const std::vector<uint8_t>& data) {
    u16string s(data.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(&s[0], data.data(), s.size() * 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
  }
  u16string LibraryText(const char16_t* name) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    auto key = Library();
    return Raw(key.get(), name, &type, &data) && type == kfp::kRegSz ? Text(data) : u"<none>";
  }
  int64_t LibraryDword(const char16_t* name) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    auto key = Library();
    if (!Raw(key.get(), name, &type, &data) || type != kfp::kRegDword || data.size() != 4)
      return -1;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    return v;
  }

  // The built flash tool companion in `folder`, named by its App Paths entry;
  // it reports `result` (see RomWrite.result; empty: its default, success).
  void InstallRomWrite(const ScratchFolder& folder, const std::string& result = "") {
    const u16string tool = folder / u"RomWrite.exe";
    ASSERT_TRUE(kfp::Sys().files->CopyFile(kfp::HostFolder() + u"RomWrite.exe", tool, false).ok());
#ifndef _WIN32
    std::string native;
    ASSERT_TRUE(kfp::posix::MapPath(tool, &native).ok() && chmod(native.c_str(), 0755) == 0);
#endif
    SetSz(Key(kfp::kRomWriteAppPathsKey).get(), u"Path", folder.path());
    if (!result.empty()) {
      ASSERT_TRUE(WriteBytes(folder / u"RomWrite.result", result + "\r\n"));
    }
    FakeStarts(false);
  }

  // An uninstall entry with a name and version that TearDown removes.
  void Installed(const u16string& name, const u16string& version) {
    // A unique sub-key per call lets several entries exist side by side, even with the same name.
    auto key = Key(u16string(kfp::kUninstallRoot) + u"\\" + UniqueName("u"));
    SetSz(key.get(), u"DisplayName", name);
    SetSz(key.get(), u"DisplayVersion", version);
  }

  // Compares the whole line with its prefix, so the text must include the line end where the trace
  // has one.
  bool Has(const std::string& line) const {
    const auto& l = process_.narrow_lines;
    return std::find(l.begin(), l.end(), "<kfpcore> " + line) != l.end();
  }
  bool HasW(const u16string& line) const {
    const auto& l = process_.wide_lines;
    return std::find(l.begin(), l.end(), u"<kfpcore> " + line) != l.end();
  }
  // The history log as UTF-8 text (empty when there is none).
  std::string History() {
    std::string bytes = ReadBytes(kfp::DataFile(u"log.xml"));
    // The log is UTF-16 with two leading bytes that are skipped. A missing or shorter file counts
    // as no history.
    if (bytes.size() < 2) return {};
    u16string s((bytes.size() - 2) / 2, u'\0');
    if (!s.empty()) std::memcpy(&s[0], bytes.data() + 2, s.size() * 2);
    return kfp::ToUtf8(s);
  }

  ClockProcess process_;
  FaultPlan starts_;  // the programs started
  std::unique_ptr<ScopedFaults> start_faults_;
  RecordingTaskScheduler tasks_;
  kfp::Platform platform_;
  kfptest::FixturePlatform scope_;
  bool had_library_key_ = false;
  std::vector<u16string> keys_;
};

}  // namespace kfptest

#endif  // KFP_TESTS_INSTALL_INSTALL_FIXTURE_H_
