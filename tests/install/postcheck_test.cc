// Post-install verification: the version check's retries, the hotfix
// table, and the self-update hand-over with its check at the next load.
#include "install/postcheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "install/install_fixture.h"
#include "install/install_state.h"
#include "sysinfo/inventory.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#endif

namespace {

using kfp::UPDATE_ITEM;
using kfptest::InstallTest;
using std::u16string;

// Checks how an installed version is read back, retried and judged after an update. InstallTest
// supplies a clock whose waits take no time, so a retry shows up as a counted 2000 ms sleep and a
// trace line built by Rescan. A self-update runs in two steps joined by registry values:
// SetSelfUpdating writes them, and CheckSelfUpdating reads them at the next load, records the
// result in the history log and empties them. Pending plays the first step for the tests of the
// second.
UPDATE_ITEM Item(uint8_t type, const u16string& title, const u16string& version) {
  UPDATE_ITEM item;
  item.Type = type;
  kfp::CopyCut(item.wszTitle, 100, title);
  kfp::CopyCut(item.wszFriendlyTitle, 100, title + u" (display)");
  kfp::CopyCut(item.wszVersion, 100, version);
  return item;
}

u16string Rescan(const u16string& title, int left) {
  return u"Failed to detected the version of " + title + u". Sleep 2 seconds and rescan. (" +
         kfp::Widen(std::to_string(left).c_str()) + u" times left)";
}

using CheckUpdateTest = InstallTest;

TEST_F(CheckUpdateTest, DriverFoundOnTheThirdReadAfterTwoTracedRetries) {
  kfptest::ScratchKey scratch;
  auto key = Key(scratch.path());
  UPDATE_ITEM item = Item(KFP_TYPE_DRIVER, u"Audio Driver", u"6.0.9.2");
  // The assistant text is a registry key path with the name of the value to read as its last part.
  kfp::CopyCut(item.wszAssistant, 256, scratch.path() + u"\\DriverVersion");
  // The installer's value lands while the check waits the second time.
  process_.on_sleep = [&](size_t n) {
    // The first read fails and waits, the second fails and waits, and the value written during
    // that second wait is found by the third read. One wait later would be too late, as there is
    // no fourth read.
    if (n == 2) SetSz(key.get(), u"DriverVersion", u"6.0.9.2");
  };
  EXPECT_EQ(kfp::CheckUpdate(item, u"KB15"), 1);
  EXPECT_EQ(process_.Count(2000), 2u);
  EXPECT_TRUE(HasW(Rescan(u"Audio Driver", 1)));
  EXPECT_TRUE(HasW(Rescan(u"Audio Driver", 0)));
  EXPECT_TRUE(Has("Acquire driver version from reg\n"));
  EXPECT_TRUE(HasW(u"Driver version: 6.0.9.2\n"));
  EXPECT_TRUE(Has("CheckUpdate success\n"));
}

TEST_F(CheckUpdateTest, BiosItemNeverReadsAVersionAndFailsAfterThreeAttempts) {
  Installed(u"KB15 BIOS", u"112");  // an uninstall entry is no BIOS version
  // Name and version match the uninstall entry exactly, so the failure shows that this type is not
  // looked up there. Two waits mean three attempts.
  EXPECT_EQ(kfp::CheckUpdate(Item(KFP_TYPE_BIOS, u"KB15 BIOS", u"112"), u"KB15"), 0);
  EXPECT_EQ(process_.Count(2000), 2u);
  EXPECT_TRUE(HasW(Rescan(u"KB15 BIOS", 0)));
  EXPECT_TRUE(Has("CheckUpdate failed\n"));
}

TEST_F(CheckUpdateTest, OlderInstalledVersionFailsAndANewerOnePasses) {
  const u16string name = kfptest::UniqueName("App");
  Installed(name, u"1.4");
  // The installed 1.4 is below the wanted 1.5 and fails. An equal version passes, and so does a
  // wanted 1.3.9, since the check asks for at least the wanted version.
  EXPECT_EQ(kfp::CheckUpdate(Item(KFP_TYPE_AP, name, u"1.5"), u"KB15"), 0);
  EXPECT_EQ(kfp::CheckUpdate(Item(KFP_TYPE_AP, name, u"1.4"), u"KB15"), 1);
  EXPECT_EQ(kfp::CheckUpdate(Item(KFP_TYPE_AP, name, u"1.3.9"), u"KB15"), 1);
}

TEST_F(CheckUpdateTest, RecordsOnlyWhenCancelledWithARestartFlag) {
  const u16string name = kfptest::UniqueName("App");
  Installed(name, u"2.0");
  UPDATE_ITEM ok = Item(KFP_TYPE_AP, name, u"2.0");
  UPDATE_ITEM bad = Item(KFP_TYPE_AP, name, u"3.0");
  // Not cancelled, with or without a restart flag: nothing recorded.
  ok.RebootAfterInstall = 1;
  bad.RebootAfterPostpatch = 1;
  EXPECT_EQ(kfp::CheckUpdate(ok, u"KB15"), 1);
  EXPECT_EQ(kfp::CheckUpdate(bad, u"KB15"), 0);
  kfp::RequestCancelUpdate();
  UPDATE_ITEM no_flag = Item(KFP_TYPE_AP, name, u"2.0");
  EXPECT_EQ(kfp::CheckUpdate(no_flag, u"KB15"), 1);
  EXPECT_EQ(History(), "");

  // Cancelled and waiting for a restart: the run will not verify it again.
  EXPECT_EQ(kfp::CheckUpdate(ok, u"KB15"), 1);
  EXPECT_EQ(kfp::CheckUpdate(bad, u"KB15"), 0);
  std::string log = History();
  const std::string display = kfp::ToUtf8(name) + " (display)";
  EXPECT_NE(log.find("status=\"1\" type=\"3\" name=\"" + display + "\" version=\"2.0\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("status=\"0\" type=\"3\" name=\"" + display + "\" version=\"3.0\""),
            std::string::npos)
      << log;
  EXPECT_TRUE(HasW(u"Delete item " + name + u" from uninstall list"));
  EXPECT_TRUE(HasW(u"wszVersion = 2.0, pUI->wszVersion = 3.0"));
}

TEST_F(CheckUpdateTest, InstalledVersionByType) {
  kfptest::ScratchKey scratch;
  // The temporary key is closed at the end of the statement; the value stays until TearDown
  // deletes the path.
  SetSz(Key(scratch.path()).get(), u"Version", u"2.0.1");
  const u16string assistant = scratch.path() + u"\\Version";
  const u16string app = kfptest::UniqueName("App");
  Installed(app, u"1.7");
  const u16string hotfix = kfptest::UniqueName("HF");
  auto table = Key(u16string(kfp::kHotfixRoot) + u"\\" + hotfix);
  SetSz(table.get(), u"DisplayVersion", u"4");
  // The type decides the source. An application tries its uninstall entry and falls back to the
  // assistant value, so a title without an entry gives 2.0.1. A driver uses the assistant value
  // even though an uninstall entry of that title exists. A hotfix looks in its own table alone,
  // and a BIOS item or an unknown type gives an empty version.
  struct Case {
    uint8_t type;
    u16string title;
    bool with_assistant;
    u16string want;
  } cases[] = {
      {KFP_TYPE_AP, app, true, u"1.7"},  // the uninstall entry first
      {KFP_TYPE_AP, kfptest::UniqueName("Gone"), true, u"2.0.1"},
      {KFP_TYPE_AP, kfptest::UniqueName("Gone"), false, u""},
      {KFP_TYPE_DRIVER, app, true, u"2.0.1"},
      {KFP_TYPE_HOTFIX, hotfix, true, u"4"},  // only the hotfix table
      {KFP_TYPE_HOTFIX, app, true, u""},
      {KFP_TYPE_BIOS, app, true, u""},
      {0, app, true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + kfp::ToUtf8(c.title));
    UPDATE_ITEM item = Item(c.type, c.title, u"1");
    if (c.with_assistant) kfp::CopyCut(item.wszAssistant, 256, assistant);
    EXPECT_EQ(kfp::GetInstalledVersion(item), c.want);
  }
}

using HotfixTableTest = InstallTest;

TEST_F(HotfixTableTest, PlainNameAndKeyPathTitles) {
  const u16string plain = kfptest::UniqueName("HF");
  // A key path names its key itself; the hotfix inventory reads the
  // table's own sub-keys, so the path ends there.
  const u16string leaf = kfptest::UniqueName("Touchpad");
  const u16string path_title = u16string(kfp::kHotfixRoot) + u"\\" + leaf;
  struct Case {
    u16string title, key, name;
  } cases[] = {
      {plain, u16string(kfp::kHotfixRoot) + u"\\" + plain, plain},
      {path_title, path_title, leaf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kfp::ToUtf8(c.title));
    Forget(c.key);
    Installed(c.title, u"1.0.3");
    UPDATE_ITEM item = Item(KFP_TYPE_HOTFIX, c.title, u"1.0.3");
    EXPECT_EQ(kfp::UpdateHotfixInRegTable(item), 1);
    std::unique_ptr<kfp::RegKey> key;
    ASSERT_TRUE(
        kfp::Sys()
            .registry
            ->OpenKey(kfp::RegRoot::kLocalMachine, c.key, kfp::RegView::kDefault, false, &key)
            .ok());
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(Raw(key.get(), u"DisplayVersion", &type, &data));
    EXPECT_EQ(type, kfp::kRegSz);
    EXPECT_EQ(data.size(), (5u + 1u) * 2u);  // with its terminator
    EXPECT_EQ(Text(data), u"1.0.3");
    ASSERT_TRUE(Raw(key.get(), u"DisplayName", &type, &data));
    EXPECT_EQ(Text(data), c.name);
    // The hotfix branch of the version check finds it there.
    EXPECT_EQ(kfp::CheckUpdate(item, u"KB15"), 1);
  }
  EXPECT_EQ(process_.Count(2000), 0u);
}

TEST_F(HotfixTableTest, NoVersionAfterSixReadsLeavesTheRegistryAlone) {
  const u16string title = kfptest::UniqueName("HF");
  const u16string key_path = u16string(kfp::kHotfixRoot) + u"\\" + title;
  Forget(key_path);
  EXPECT_EQ(kfp::UpdateHotfixInRegTable(Item(KFP_TYPE_HOTFIX, title, u"1")), 0);
  EXPECT_EQ(process_.Count(2000), 5u);
  for (int left = 4; left >= 0; --left) EXPECT_TRUE(HasW(Rescan(title, left))) << left;
  std::unique_ptr<kfp::RegKey> key;
  EXPECT_FALSE(
      kfp::Sys()
          .registry
          ->OpenKey(kfp::RegRoot::kLocalMachine, key_path, kfp::RegView::kDefault, false, &key)
          .ok());
}

using SelfUpdateTest = InstallTest;

TEST_F(SelfUpdateTest, HandOverValuesAndTheModeRule) {
  // The stored Mode is the reverse of the mode passed in, but only where there is a source: mode 0
  // with a source stores 1, mode 1 stores 0, and an empty source stores 0 even for mode 0.
  struct Case {
    const char16_t* source;
    int32_t mode;
    int64_t stored;
  } cases[] = {
      {u"pub/fp.zip", 0, 1},
      {u"pub/fp.zip", 1, 0},
      {u"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kfp::ToUtf8(c.source) + " mode " + std::to_string(c.mode));
    // A path left by an earlier update must go, because CheckSelfUpdating deletes the folder named
    // there.
    SetSz(Library(true).get(), u"SelfUpdtPath", u"C:\\Old");
    kfp::SetSelfUpdating(u"3.4.8", c.source, c.mode);
    EXPECT_EQ(LibraryText(u"SelfUpdating"), u"3.4.8");
    EXPECT_EQ(LibraryText(u"Source"), c.source);
    EXPECT_EQ(LibraryDword(u"Mode"), c.stored);
    EXPECT_EQ(LibraryText(u"SelfUpdtPath"), u"<none>");
  }
  EXPECT_TRUE(Has("Reg dwMode = 1\n"));
  EXPECT_TRUE(HasW(u"SetSelfUpdating: Opened SOFTWARE\\Kelo\\KELO Fleet Patch registry key\n"));
}

// Prepares a pending hand-over and checks that it is used up, whatever the outcome of the update
// was.
class SelfUpdateCheckTest : public InstallTest {
 protected:
  // The first argument is the version that was installed before the update. SelfUpdtPath is
  // written only when a folder is given, so the other tests run without that value.
  void Pending(const u16string& last, uint32_t mode, const u16string& path = u"") {
    auto key = Library(true);
    SetSz(key.get(), u"SelfUpdating", last);
    SetSz(key.get(), u"Source", u"pub/KELO/fleetpatch.zip");
    SetDword(key.get(), u"Mode", mode);
    if (!path.empty()) SetSz(key.get(), u"SelfUpdtPath", path);
  }
  void ExpectCleared() {
    EXPECT_EQ(LibraryText(u"SelfUpdating"), u"");
    EXPECT_EQ(LibraryText(u"Source"), u"");
    EXPECT_EQ(LibraryDword(u"Mode"), 0);
    EXPECT_EQ(kfp::g_bUpdatingKfpBios, 1);
  }
};

TEST_F(SelfUpdateCheckTest, EqualVersionIsAFailureAndStillClearsTheHandOver) {
  Installed(kfp::kClientTitle, u"3.4.8");
  Pending(u"3.4.8", 1);
  int32_t mode = 1;
  kfp::CheckSelfUpdating(u"KB15", &mode);
  EXPECT_EQ(mode, 0);  // Mode 1 was a debug run
  std::string log = History();
  EXPECT_NE(log.find("status=\"0\" type=\"3\" name=\"KELO Fleet Patch\" version=\"3.4.8\" "
                     "severity=\"1\""),
            std::string::npos)
      << log;
  EXPECT_TRUE(
      HasW(u"CheckSelfUpdating, Last Version : 3.4.8, Source : pub/KELO/fleetpatch.zip, "
           u"Path : "));
  ExpectCleared();
  EXPECT_EQ(process_.Count(2000), 0u);
}

TEST_F(SelfUpdateCheckTest, NewerVersionSucceedsAndRemovesTheOldFolder) {
  kfptest::ScratchFolder old_folder;
  const u16string leftover = old_folder.path() + u"\\leftover";
  kfptest::MakeDirs(leftover);
  kfptest::WriteBytes(leftover + u"\\setup.exe", "x");
  Installed(kfp::kClientTitle, u"3.5.0");
  Pending(u"3.4.8", 0, leftover);
  int32_t mode = 0;
  kfp::CheckSelfUpdating(u"KB15", &mode);
  EXPECT_EQ(mode, 1);
  std::string log = History();
  EXPECT_NE(log.find("status=\"1\" type=\"3\" name=\"KELO Fleet Patch\" version=\"V3.5.0\""),
            std::string::npos)
      << log;
  EXPECT_FALSE(kfptest::Exists(leftover));
  EXPECT_TRUE(HasW(u"[3.4.8] Trying to remove folder " + leftover));
  ExpectCleared();
}

TEST_F(SelfUpdateCheckTest, NoInstalledVersionIsReadSixTimesThenFails) {
  // No uninstall entry is set up, so all six reads come back empty.
  Pending(u"3.4.8", 0);
  int32_t mode = 1;
  kfp::CheckSelfUpdating(u"KB15", &mode);
  EXPECT_EQ(process_.Count(2000), 5u);
  EXPECT_TRUE(HasW(Rescan(kfp::kClientTitle, 0)));
  // The record holds the version that was read, here an empty one, and not the 3.4.8 from before
  // the update.
  EXPECT_NE(History().find("status=\"0\" type=\"3\" name=\"KELO Fleet Patch\" version=\"\""),
            std::string::npos);
  ExpectCleared();
}

TEST_F(SelfUpdateCheckTest, NothingPendingKeepsEverythingButTakesTheMode) {
  // Mode alone does not make an update pending; that takes a SelfUpdating value.
  SetDword(Library(true).get(), u"Mode", 1);
  int32_t mode = 5;
  kfp::CheckSelfUpdating(u"KB15", &mode);
  // The stored Mode is applied even with nothing pending: 1 gives mode 0, and the 5 passed in is
  // overwritten.
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(LibraryDword(u"Mode"), 1);
  EXPECT_EQ(History(), "");
  EXPECT_EQ(kfp::g_bUpdatingKfpBios, 0);

  Library(true)->DeleteValue(u"Mode");
  // With the value gone there is nothing to reverse, so the mode passed in is kept but reduced to
  // 0 or 1, which makes 5 a 1.
  mode = 5;  // unreadable Mode: the mode in force, as 0 or 1
  kfp::CheckSelfUpdating(u"KB15", &mode);
  EXPECT_EQ(mode, 1);
}

// The client's installer (the installer companion as setup.exe) really
// starts in its folder; the call does not wait for it.
TEST_F(SelfUpdateTest, InstallerStartsByFullPathInItsFolderWithoutWaiting) {
  const std::string program = kfptest::ReadBytes(kfp::HostFolder() + u"KfpInstall.exe");
  ASSERT_FALSE(program.empty());
  kfptest::ScratchFolder folder;
  const u16string setup = folder / u"setup.exe";
  ASSERT_TRUE(kfptest::WriteBytes(setup, program));
#ifndef _WIN32
  std::string native;
  ASSERT_TRUE(kfp::posix::MapPath(setup, &native).ok());
  ASSERT_EQ(chmod(native.c_str(), 0755), 0);
#endif
  FakeStarts(false);
  EXPECT_EQ(kfp::StartSelfUpdateInstaller(setup.c_str(), folder.path().c_str()), 1);
  ASSERT_EQ(Started().size(), 1u);
  const kfp::ShellExecuteRequest r = Started()[0];
  EXPECT_EQ(r.file, setup);
  EXPECT_EQ(r.parameters, u"-s");
  EXPECT_EQ(r.directory, folder.path());
  EXPECT_EQ(r.verb, u"open");
  EXPECT_EQ(r.show, kfp::kSwShow);
  // It ran with that parameter (and ends before its folder goes).
  bool ran = false;
  for (int i = 0; i < 200 && !ran; ++i) {
    ran = kfptest::ReadBytes(folder / u"KfpInstall.log").find("unknown -s") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(kfp::StartSelfUpdateInstaller((folder / u"missing.exe").c_str(), folder.path().c_str()),
            0);
  EXPECT_EQ(kfp::StartSelfUpdateInstaller(u"", folder.path().c_str()), 0);
}

}  // namespace
