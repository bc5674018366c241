// The update run over packages on disk: pick order, dependency walks (with
// cycles), restarts and shutdowns, cancel, progress and the result bits.
// Step programs really run: each package holds the built installer
// companion as its setup.exe, which writes the uninstall entry its command
// names; package signatures are made with the fixtures' package key.
#include "install/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "api/query_state.h"
#include "state/identity_state.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "index/container.h"
#include "install/bios.h"
#include "install/command.h"
#include "install/install_fixture.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/crypto.h"
#include "platform/xml.h"
#ifndef _WIN32
#include "platform/posix/image.h"
#endif
#include "install/session.h"
#include "diag/history.h"
#include "catalogue/environment.h"
#include "catalogue/parser.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "tasks/tasks.h"
#include "support/index_fixtures.h"
#include "support/package_signer.h"
#include "support/platform_scratch.h"

namespace kfptest {
namespace {

using kfp::UPDATE_ITEM;
using kfp::UpdateItemList;

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A ZIP archive of stored files.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body, dir;
  for (const auto& f : files) {
    const uint32_t offset = static_cast<uint32_t>(body.size());
    const uint32_t crc = Crc32(f.second), size = static_cast<uint32_t>(f.second.size());
    Put32(&body, 0x04034b50);
    Put16(&body, 10);
    Put16(&body, 0);
    Put16(&body, 0);
    Put16(&body, 0);
    Put16(&body, 0x21);
    Put32(&body, crc);
    Put32(&body, size);
    Put32(&body, size);
    Put16(&body, static_cast<uint32_t>(f.first.size()));
    Put16(&body, 0);
    body += f.first + f.second;
    const bool program = f.first.size() > 4 && f.first.substr(f.first.size() - 4) == ".exe";
    Put32(&dir, 0x02014b50);
    Put16(&dir, program ? (3u << 8) | 20u : 20u);  // made on Unix: programs keep 0755
    Put16(&dir, 10);
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put16(&dir, 0x21);
    Put32(&dir, crc);
    Put32(&dir, size);
    Put32(&dir, size);
    Put16(&dir, static_cast<uint32_t>(f.first.size()));
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put16(&dir, 0);
    Put32(&dir, program ? 0100755u << 16 : 0u);
    Put32(&dir, offset);
    dir += f.first;
  }
  std::string out = body + dir;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(files.size()));
  Put16(&out, static_cast<uint32_t>(files.size()));
  Put32(&out, static_cast<uint32_t>(dir.size()));
  Put32(&out, static_cast<uint32_t>(body.size()));
  Put16(&out, 0);
  return out;
}

// The built installer companion, read once.
const std::string& InstallerProgram() {
  static const std::string program = ReadBytes(kfp::HostFolder() + u"KfpInstall.exe");
  return program;
}

// A title as a companion parameter: '+' for each space.
std::u16string Plus(std::u16string s) {
  for (char16_t& c : s)
    if (c == u' ') c = u'+';
  return s;
}

std::vector<int> g_percents;
void KFPAPI Progress(const KFP_WCHAR*, int percent) { g_percents.push_back(percent); }

class UpdateRunTest : public InstallTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IndexFixtures().empty()) << IndexFixturesWhy();
    ASSERT_FALSE(InstallerProgram().empty()) << "no KfpInstall.exe beside the test program";
    package_key_ = ReadBytes(IndexFixture("maker\\package-key.pem"));
    ASSERT_FALSE(package_key_.empty()) << "no package key in the fixtures";
    InstallTest::SetUp();
    UseFixtureSettings();
    // The built power helper, without a script: mains power; its log goes
    // to a folder of the test.
    kfptest::SetEnv("KFP_POWERINFO_FILE", (kfptest::TempDir() + "/powerinfo").c_str());
    FakeStarts(false);  // step programs really run
    g_percents.clear();
  }
  void TearDown() override {
    kfptest::SetEnv("KFP_POWERINFO_FILE", nullptr);
    if (auto key = Library(true)) {  // opened for writing
      key->DeleteValue(u"SelectCount");
      key->DeleteValue(u"UpdateCount");
    }
    RemoveFolder(kfp::DataPath() + u"Temp");
    for (const char16_t* f : {u"logtrack.txt", u"list.ini", u"log2.xml"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(f));
    InstallTest::TearDown();
  }
  static void RemoveFolder(const std::u16string& path) {
    std::vector<kfp::DirEntry> entries;
    kfp::Sys().files->ListDirectory(path, &entries);
    for (const auto& e : entries) {
      if (e.attributes & kfp::kAttrDirectory) RemoveFolder(path + u"\\" + e.name);
      else kfp::Sys().files->DeleteFile(path + u"\\" + e.name);
    }
    kfp::Sys().files->RemoveDirectory(path);
  }

  // An application item whose package (with `extra` files and the installer
  // companion as setup.exe) lies in Temp\<index>; its install command
  // writes the uninstall entry of version 1.0 of its title, which TearDown
  // removes.
  UPDATE_ITEM App(const char16_t* title, uint32_t index,
                  std::vector<std::pair<std::string, std::string>> extra = {}) {
    UPDATE_ITEM item;
    item.Type = KFP_TYPE_AP;
    kfp::CopyCut(item.wszTitle, 100, title);
    kfp::CopyCut(item.wszFriendlyTitle, 100, std::u16string(title) + u" display");
    kfp::CopyCut(item.wszVersion, 100, u"1.0");
    kfp::CopyCut(item.wszInstall, 256, u"setup.exe%%%app " + Plus(title) + u" 1.0");
    Forget(std::u16string(kfp::kUninstallRoot) + u"\\" + title);
    item.Index = index;
    const std::u16string folder =
        kfp::DataPath() + u"Temp\\" + kfp::Widen(std::to_string(index).c_str());
    MakeDirs(folder);
    extra.push_back({"setup.exe", InstallerProgram()});
    const std::string zip = StoredZip(extra);
    const std::u16string path = folder + u"\\pkg.zip";
    EXPECT_TRUE(WriteBytes(path, zip));
    kfp::CopyCut(item.wszDestPath, 1024, path);
    kfp::CopyCut(item.wszZipPath, 512, u"pub/pkg.zip");
    item.Size = static_cast<uint32_t>(zip.size());
    Sign(&item);
    return item;
  }
  void Sign(UPDATE_ITEM* item) {
    char hex[65] = {};
    ASSERT_EQ(kfp::Hash_FileSha256(item->wszDestPath, hex, sizeof hex), 1);
    uint8_t digest[32];
    for (int i = 0; i < 32; ++i) {
      unsigned v = 0;
      sscanf(hex + 2 * i, "%2x", &v);
      digest[i] = static_cast<uint8_t>(v);
    }
    std::string why;
    ASSERT_TRUE(SignPackageDigest(package_key_, digest, item->PackSig, &why)) << why;
  }
  // Waits up to 20 s for a line of the companion of package <index>.
  bool WaitForJournal(uint32_t index, const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      if (Journal(index).find(line) != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and its exit
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // What the companion of package <index> journalled.
  std::string Journal(uint32_t index) {
    return ReadBytes(kfp::DataPath() + u"Temp\\" + kfp::Widen(std::to_string(index).c_str()) +
                     u"\\KfpInstall.log");
  }
  // The version of the uninstall entry named `title`, empty when none.
  static std::u16string InstalledVersion(const char16_t* title) {
    char16_t version[64] = {};
    kfp::GetAPVersionStringFromUninstallKey(title, version, sizeof version);
    return version;
  }
  // The parameters of every step command started, in order.
  std::vector<std::string> Started() const {
    std::vector<std::string> out;
    for (const auto& r : InstallTest::Started()) out.push_back(kfp::ToUtf8(r.parameters));
    return out;
  }
  uint32_t RunItems(UpdateItemList* items, KFP_PROGRESS_CALLBACK cb = nullptr) {
    return kfp::UpdateItems(u"KFP/TEST-1", u"KB9.100", 1, items, cb);
  }
  size_t Traces(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : process_.narrow_lines) n += l.find(text) != std::string::npos;
    return n;
  }

  std::string package_key_;
};

TEST_F(UpdateRunTest, EmptyListEndsAtOnceWithOne) {
  UpdateItemList items;
  EXPECT_EQ(RunItems(&items), 1u);
}

TEST_F(UpdateRunTest, RestartItemWaitsWhileTheNextIsInstalled) {
  UpdateItemList items = {App(u"A", 1), App(u"B", 2)};
  kfp::CopyCut(items[0].wszPrepatch, 256, u"setup.exe%%%pre");
  kfp::CopyCut(items[0].wszUninstall, 256, u"setup.exe%%%un");
  items[0].RebootAfterInstall = 1;
  EXPECT_EQ(RunItems(&items), 0x42u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"pre", "un", "app A 1.0", "app B 1.0"}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::u16string(items[0].wszTitle), u"A");
  EXPECT_EQ(items[0].wszPrepatch[0], 0);
  EXPECT_EQ(items[0].wszUninstall[0], 0);
  EXPECT_EQ(items[0].wszInstall[0], 0);
  EXPECT_EQ(items[0].RebootAfterInstall, 0);
  EXPECT_EQ(LibraryDword(u"SelectCount"), 1);
  EXPECT_EQ(LibraryDword(u"UpdateCount"), 0);
  EXPECT_NE(History().find("B display"), std::string::npos);
  EXPECT_EQ(InstalledVersion(u"B"), u"1.0");
  // The interactive program starts again after the restart.
  EXPECT_EQ(tasks_.tasks.count(u"KELO Fleet Patch"), 1u);
  EXPECT_EQ(LibraryDword(u"TotalSteps"), 10);  // (3 + 3) + (3 + 1)
}

TEST_F(UpdateRunTest, ShutdownMarkerOfAWaitingItemGivesExactlyFour) {
  UpdateItemList items = {App(u"A", 1, {{"kfpshutdown", ""}}), App(u"B", 2)};
  items[0].RebootAfterInstall = 1;
  EXPECT_EQ(RunItems(&items), 4u);
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(UpdateRunTest, DependencyIsInstalledFirst) {
  UpdateItemList items = {App(u"X", 1), App(u"Y", 2)};
  items[0].Dependence[0] = 2;
  EXPECT_EQ(RunItems(&items), 0x41u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"app Y 1.0", "app X 1.0"}));
  EXPECT_TRUE(items.empty());
}

TEST_F(UpdateRunTest, DependencyModeEndsAtTheFirstRestart) {
  UpdateItemList items = {App(u"X", 1), App(u"Y", 2), App(u"Z", 3)};
  items[0].Dependence[0] = 2;
  items[1].RebootAfterInstall = 1;
  EXPECT_EQ(RunItems(&items), 2u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"app Y 1.0"}));
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(LibraryDword(u"SelectCount"), -1);
}

TEST_F(UpdateRunTest, CyclesStopAtAVisitedItem) {
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    starts_.ClearCounts();
    UpdateItemList items;
    for (int i = 0; i < n; ++i) {
      std::u16string title(1, static_cast<char16_t>(u'P' + i));
      items.push_back(App(title.c_str(), static_cast<uint32_t>(i + 1)));
      items.back().Dependence[0] = static_cast<uint32_t>((i + 1) % n + 1);
    }
    EXPECT_EQ(RunItems(&items), 0x41u);
    EXPECT_EQ(Started().size(), static_cast<size_t>(n));
    EXPECT_TRUE(items.empty());
  }
}

TEST_F(UpdateRunTest, SelfDependencyIsReportedOncePerEntry) {
  UpdateItemList items = {App(u"S", 7)};
  items[0].Dependence[0] = 7;
  items[0].Dependence[1] = 7;
  EXPECT_EQ(RunItems(&items), 0x41u);
  EXPECT_EQ(Traces("Dependency can't be itself"), 2u);
  const std::string journal = ReadBytes(kfp::DataFile(u"logtrack.txt"));
  size_t lines = 0;
  for (size_t at = journal.find("Dependency can't be itself"); at != std::string::npos;
       at = journal.find("Dependency can't be itself", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_GE(process_.Count(2000), 2u);
}

TEST_F(UpdateRunTest, FlashToolBeforeBiosAndClientBeforeBoth) {
  {
    UpdateItemList items = {App(u"A", 1), App(u"RomWrite", 2), App(u"KELO Fleet Patch", 3)};
    EXPECT_EQ(RunItems(&items), 0x20u);
    ASSERT_EQ(Started().size(), 1u);
    // The client's installer, by its full path in the package folder.
    EXPECT_EQ(InstallTest::Started()[0].file, kfp::DataPath() + u"Temp\\3\\setup.exe");
    EXPECT_EQ(InstallTest::Started()[0].parameters, u"-s");
    EXPECT_EQ(items.size(), 2u);
    // Started without a wait: it ends before its folder is reused.
    EXPECT_TRUE(WaitForJournal(3, "unknown -s"));
  }
  starts_.ClearCounts();
  {
    UpdateItemList items = {App(u"A", 1), App(u"BIOS", 2), App(u"RomWrite", 3)};
    items[1].Type = KFP_TYPE_BIOS;
    EXPECT_EQ(RunItems(&items), 0x140u);
    EXPECT_EQ(Started(), (std::vector<std::string>{"app RomWrite 1.0"}));
    // The BIOS item waits for UpdateBIOS_UEFI.
    EXPECT_EQ(items.size(), 2u);
    EXPECT_TRUE(kfp::g_UefiHandOver.bValid);
  }
}

TEST_F(UpdateRunTest, FlashToolThatAsksForARestartFinishesBeforeIt) {
  UpdateItemList items = {App(u"A", 1), App(u"RomWrite", 2)};
  items[1].RebootAfterInstall = 1;
  kfp::CopyCut(items[1].wszPostpatch, 256, u"setup.exe%%%post");
  EXPECT_EQ(RunItems(&items), 0x42u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"app RomWrite 1.0", "post", "app A 1.0"}));
  EXPECT_TRUE(items.empty());
}

TEST_F(UpdateRunTest, CancelDuringAStepStopsTheRun) {
  // The caller's window asks the run to stop while the first step starts.
  starts_.OnCall(kfptest::FaultOp::kShellExecute, [](const kfptest::FaultPlan::Call& start) {
    if (start.args[1] == u"cancel")  // the parameters
      std::thread([] { kfp::RequestCancelUpdate(); }).join();
  });
  UpdateItemList items = {App(u"A", 1), App(u"B", 2)};
  kfp::CopyCut(items[0].wszPrepatch, 256, u"setup.exe%%%cancel");
  EXPECT_EQ(RunItems(&items), 8u);
  EXPECT_EQ(Started(), (std::vector<std::string>{"cancel"}));
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].wszPrepatch[0], 0);
  EXPECT_NE(ReadBytes(kfp::DataFile(u"logtrack.txt")).find("User cancelled update"),
            std::string::npos);
}

TEST_F(UpdateRunTest, ProgressOfOneInstallCommand) {
  UpdateItemList items = {App(u"A", 1)};
  EXPECT_EQ(RunItems(&items, &Progress), 0x41u);
  EXPECT_EQ(g_percents, (std::vector<int>{25, 50, 75, 100, 100}));
}

// A restart item and the next one, then the resume with the stored pair:
// the waiting item's start and unpacking were counted before the restart,
// so the resumed run ends at 100 without going past it or back.
TEST_F(UpdateRunTest, ProgressOfAResumedRunNeverGoesBack) {
  UpdateItemList items = {App(u"A", 1), App(u"B", 2)};
  items[0].RebootAfterInstall = 1;
  EXPECT_EQ(RunItems(&items, &Progress), 0x42u);
  EXPECT_EQ(g_percents, (std::vector<int>{12, 25, 37, 50, 62, 75, 87}));
  EXPECT_EQ(LibraryDword(u"TotalSteps"), 8);
  EXPECT_EQ(LibraryDword(u"CurrentStep"), 8);
  ASSERT_TRUE(kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items));
  g_percents.clear();
  EXPECT_EQ(RunItems(&items, &Progress), 0x41u);
  EXPECT_EQ(g_percents, (std::vector<int>{100, 100}));
}

TEST_F(UpdateRunTest, FailedVerificationAndBadSignature) {
  {
    UpdateItemList items = {App(u"A", 1)};
    kfp::CopyCut(items[0].wszInstall, 256, u"setup.exe%%%exit 0");  // it leaves no entry
    EXPECT_EQ(RunItems(&items), 0x81u);
    EXPECT_EQ(InstalledVersion(u"A"), u"");
    EXPECT_TRUE(items.empty());
  }
  {
    UpdateItemList items = {App(u"A", 1), App(u"B", 2)};
    items[0].PackSig[0] ^= 1;
    starts_.ClearCounts();
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"log.xml"));
    EXPECT_EQ(RunItems(&items), 0x70001015u);
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(items.size(), 2u);
    EXPECT_FALSE(Exists(items[0].wszDestPath.str()));
    // The item that ended the run has its failed entry; B was not reached.
    const std::string history = History();
    EXPECT_NE(history.find("status=\"0\" type=\"3\" name=\"A display\""), std::string::npos)
        << history;
    EXPECT_EQ(history.find("B display"), std::string::npos);
  }
}

// The installer companion really runs from the unpacked package and leaves
// the uninstall entry and the shutdown marker the run reads.
TEST_F(UpdateRunTest, InstallerCompanionInstallsForReal) {
  Forget(std::u16string(kfp::kUninstallRoot) + u"\\KFP Real App");
  Forget(std::u16string(kfp::kUninstallRoot) + u"\\KFP Other App");
  const std::string program = ReadBytes(kfp::HostFolder() + u"KfpInstall.exe");
  ASSERT_FALSE(program.empty());
  UpdateItemList items = {App(u"KFP Real App", 1, {{"KfpInstall.exe", program}}),
                          App(u"KFP Other App", 2, {{"KfpInstall.exe", program}})};
  kfp::CopyCut(items[0].wszInstall, 256, u"KfpInstall.exe%%%app KFP+Real+App 1.0 shutdown");
  items[0].RebootAfterInstall = 1;
  kfp::CopyCut(items[1].wszInstall, 256, u"KfpInstall.exe%%%app KFP+Other+App 1.0");
  EXPECT_EQ(RunItems(&items), 4u);
  // The second item was verified from the entry its installer wrote.
  EXPECT_NE(History().find("KFP Other App display"), std::string::npos);
  ASSERT_EQ(items.size(), 1u);
  char16_t version[64] = {};
  kfp::GetAPVersionStringFromUninstallKey(u"KFP Real App", version, sizeof version);
  EXPECT_EQ(std::u16string(version), u"1.0");
  EXPECT_TRUE(Exists(kfp::DataPath() + u"Temp\\1\\kfpshutdown"));
}

bool DocumentedRunResult(uint32_t r) {
  const uint32_t base = r & ~(kfp::kRunFinishedBit | kfp::kRunFailedBit);
  for (uint32_t ok : {1u, 2u, 4u, 8u, 0x20u, 0x100u, 0x70001012u, 0x70001015u})
    if (base == ok) return true;
  return r == 0x70001013u;
}

// The flash tool installed and a UEFI BIOS image staged through Update
// (0x140, the finished bit added to 0x100): Update leaves the session to
// the UEFI step, as for 0x100 alone, and the UEFI step's session holds the
// image taken.
TEST_F(UpdateRunTest, UpdateLeavesAStagedUefiBiosToTheUefiStep) {
  kfptest::TestIdentity identity;
  identity.Set(u"KFP/TEST-1", u"BOARD-9", u"KB9.100", true);
  kfp::g_bSupported = 1;
  kfp::g_bHostIsFleetPatch = 1;
  FakeStarts(true);
  Installed(u"RomWrite", u"1.0");
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool);
  FakeStarts(true);
  SetDword(Key(kfp::kBiosFlashKey).get(), u"Error Code", 0x212);
  // The list of the last query, and the caller's records of both items.
  UpdateItemList items = {App(u"RomWrite", 4), App(u"BIOS KB9", 5, {{"image.bin", "image"}})};
  items[1].Type = KFP_TYPE_BIOS;
  kfp::CopyCut(items[1].wszInstall, 256, u"image.bin");
  kfp::CopyCut(items[1].wszVersion, 100, u"112");
  kfp::g_ModuleItems = items;
  std::vector<SWITEM> records(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    records[i].Index = items[i].Index;
    records[i].Size = items[i].Size;
    records[i].Severity = items[i].Severity;
    kfp::CopyCut(records[i].Name, 256, items[i].wszFriendlyTitle.str());
    kfp::CopyCut(records[i].DestPath, 1024, items[i].wszDestPath.str());
  }
  ASSERT_TRUE(WriteBytes(kfp::DataFile(u"kfpfromchecker"), ""));
  EXPECT_EQ(Update(2, 1, records.data(), static_cast<uint32_t>(records.size() * sizeof(SWITEM)),
                   nullptr, nullptr),
            0x140u);
  EXPECT_TRUE(process_.Traced("Skip SaveUpdateStatus\n"));
  EXPECT_EQ(kfp::UpdateBIOSInUEFI(u"KFP/TEST-1", 1), 1);
  UpdateItemList saved;
  MACHINE_IDENTITY id = {};
  kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
  kfp::ParseUpdateItemFile(kfp::DataFile(u"process.xml").c_str(), u"KFP/TEST-1", &saved, 1, id,
                           nullptr);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Type, KFP_TYPE_BIOS);
  EXPECT_EQ(saved[0].wszInstall[0], 0);
  kfp::g_bSupported = 0;
  kfp::ClearUpdateItemList(&kfp::g_ModuleItems);
}

// The names of the entries of log.xml, all of them (the run's entries have
// no text here: there is no kfpcore.ini); false when it does not parse.
bool LogNames(std::vector<std::string>* names) {
  names->clear();
  kfp::XmlNode root;
  kfp::XmlParseError error;
  if (kfp::Sys().xml->LoadFile(kfp::DataFile(u"log.xml"), &root, &error) != kfp::XmlLoad::kOk)
    return false;
  for (const kfp::XmlNode& child : root.children) {
    if (!child.IsElement()) continue;
    for (const kfp::XmlAttribute& attr : child.attributes)
      if (attr.name == u"name") names->push_back(kfp::ToUtf8(attr.value));
  }
  return true;
}

// A full disk at the n-th file write of a host's run (the flash tool, a
// UEFI BIOS image, an application and one that waits for a restart) and of
// the UEFI step or session save after it, once and from then on; then the
// restarts with room on the disk again. The run and the UEFI step end with
// documented codes, log.xml reads with its earlier entries after each,
// no item is recorded twice, and the image is never flashed twice.
TEST_F(UpdateRunTest, FullDiskAtEveryWrite) {
  // The run is repeated once for each write, and the faults reach this
  // process only: step programs and the flash tool are not started; the
  // entries they would leave are there beforehand, and the tool's report.
  FakeStarts(true);
  for (const char16_t* name : {u"A", u"B", u"RomWrite"}) Installed(name, u"1.0");
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool);
  FakeStarts(true);
  SetDword(Key(kfp::kBiosFlashKey).get(), u"Error Code", 0x212);
  const std::u16string session = kfp::DataFile(u"process.xml");
  MACHINE_IDENTITY id = {};
  kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
  auto flashes = [&] {
    int n = 0;
    for (const auto& r : InstallTest::Started()) n += kfp::EndsWith(r.file, u"RomWrite.exe");
    return n;
  };
  // What a host does after a run: the UEFI step after 0x100, else the
  // session save; true when a session is left for after the restart.
  auto after_run = [&](uint32_t r, UpdateItemList* items) {
    EXPECT_TRUE(DocumentedRunResult(r)) << std::hex << r;
    if (r < 0x70001000u && (r & ~0xC0u) == 0x100u) {
      const int flashed = kfp::UpdateBIOSInUEFI(u"KFP/TEST-1", 1);
      EXPECT_TRUE(flashed == 0 || flashed == 1);
    } else if (!items->empty() && r < 0x70001000u && (r & 8u) == 0) {
      kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, *items);
    } else {
      kfp::DeleteProcessFile();
    }
  };
  auto whole_run = [&](FaultPlan* plan) {
    UpdateItemList items = {App(u"A", 1), App(u"B", 2), App(u"RomWrite", 4),
                            App(u"BIOS KB9", 5, {{"image.bin", "image"}})};
    items[1].RebootAfterInstall = 1;
    items[3].Type = KFP_TYPE_BIOS;
    kfp::CopyCut(items[3].wszInstall, 256, u"image.bin");
    kfp::CopyCut(items[3].wszVersion, 100, u"112");
    kfp::Sys().files->DeleteFile(session);
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"log.xml"));
    if (auto key = Library(true)) {
      for (const char16_t* v : {u"BIOS", u"BIOSSrc", u"Severity", u"LogPending", u"BIOSJudged"})
        key->DeleteValue(v);
    }
    starts_.ClearCounts();
    kfp::WriteLog(1, 0, u"before the run", 3, u"Old", u"0.9", 0);
    std::vector<std::string> names;
    uint32_t result = 0;
    {
      kfptest::ScopedFaults faults(plan);
      result = RunItems(&items);
      after_run(result, &items);
      // Still full: the earlier entries read.
      EXPECT_TRUE(LogNames(&names));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Old"), names.end());
    EXPECT_EQ(kfp::GetLogCount(), 1u);
    // The restarts, with room again.
    for (int round = 0; round < 4 && Exists(session); ++round) {
      ResetInstallState();
      kfp::CheckBIOSUpdate(u"KFP/TEST-1", flashes() > 0 ? u"KB9.112" : u"KB9.100");
      UpdateItemList next;
      kfp::ParseUpdateItemFile(session.c_str(), u"KFP/TEST-1", &next, 1, id, nullptr);
      if (next.empty()) break;
      const uint32_t r = RunItems(&next);
      after_run(r, &next);
    }
    ResetInstallState();
    kfp::CheckBIOSUpdate(u"KFP/TEST-1", flashes() > 0 ? u"KB9.112" : u"KB9.100");
    EXPECT_LE(flashes(), 1);
    EXPECT_TRUE(LogNames(&names));
    for (const char* name : {"A display", "B display", "RomWrite display", "BIOS"})
      EXPECT_LE(std::count(names.begin(), names.end(), name), 1) << name;
    return result;
  };
  FaultPlan clean;
  ASSERT_EQ(whole_run(&clean), 0x140u);
  EXPECT_EQ(flashes(), 1);
  const int writes = clean.Calls(FaultOp::kWrite);
  ASSERT_GT(writes, 5);
  int injected = 0;
  for (bool from_then_on : {false, true}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(testing::Message() << "write " << n << (from_then_on ? " and on" : ""));
      FaultPlan plan;
      plan.FailNth(FaultOp::kWrite, n, kfp::kErrDiskFull, {}, from_then_on);
      whole_run(&plan);
      injected += plan.Failed(FaultOp::kWrite) >= 1;
    }
  }
  // The last write or two of a run vary with timing (journal lines).
  EXPECT_GE(injected, 2 * (writes - 2));
  std::printf("full disk: %d writes in a clean run, %d runs with a failed write\n", writes,
              injected);
  kfp::Sys().files->DeleteFile(session);
}

class FixedCatalogueEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A host's whole update in a second process (the flash tool, a UEFI BIOS
// image and three applications, one of them waiting for a restart, with the
// restarts and resumes), killed at each of its file writes and moves, right
// after each write of the history log, and before and after each program
// it starts, the flash tool included; then the rest of the restarts and
// resumes in this process until no session is left. Every item gets
// exactly one history entry, and no program and no flash runs twice.
TEST_F(UpdateRunTest, KilledAtEveryStep) {
  FixedCatalogueEnvironment env;
  kfp::SetCatalogueEnvironment(&env);
  const std::string program = ReadBytes(kfp::HostFolder() + u"KfpInstall.exe");
  ASSERT_FALSE(program.empty());
  const std::u16string titles[] = {u"KFP Kill A", u"KFP Kill B", u"KFP Kill C", u"RomWrite",
                                   u"KFP Kill BIOS"};
  const std::u16string session = kfp::DataFile(u"process.xml");
  const std::u16string log = kfp::DataFile(u"log.xml");
  const std::string dir = TempDir();
  const std::string settings = kfp::ToUtf8(IndexFixture("kfpsettings.ini"));
  kfptest::ScratchFolder tool;
  InstallRomWrite(tool);
  Forget(kfp::kBiosFlashKey);
  auto packages = [&] {
    for (uint32_t i = 0; i < 5; ++i)
      App(titles[i].c_str(), i + 1,
          {{"KfpInstall.exe", program}, {"notes.txt", "original"}, {"image.bin", "image"}});
  };
  auto forget_installs = [&] {
    for (const std::u16string& t : titles)
      DeleteKeyTree(kfp::RegRoot::kLocalMachine, std::u16string(kfp::kUninstallRoot) + u"\\" + t,
                    kfp::RegView::kDefault);
  };
  auto prepare = [&] {
    RemoveFolder(kfp::DataPath() + u"Temp");
    for (const std::u16string& f : {session, log, kfp::DataFile(u"list.ini"),
                                    kfp::DataFile(u"process.xml.tmp"), tool / u"RomWrite.log"})
      kfp::Sys().files->DeleteFile(f);
    forget_installs();
    if (auto key = Library(true)) {
      for (const char16_t* v : {u"BIOS", u"BIOSSrc", u"Severity", u"LogPending", u"BIOSJudged"})
        key->DeleteValue(v);
    }
    std::remove((dir + "/starts").c_str());
    packages();
    starts_.ClearCounts();
    kfp::WriteLog(1, 0, u"before the run", 3, u"Old", u"0.9", 0);
  };
  std::string tool_native = kfp::ToUtf8(tool.path());
#ifndef _WIN32
  ASSERT_TRUE(kfp::posix::MapPath(tool.path(), &tool_native).ok());
#endif
  auto child = [&](int n) {
    std::remove((dir + "/steps").c_str());
    std::remove((dir + "/result").c_str());
    Child c({"updaterun", dir, std::to_string(n), settings, tool_native});
    return c.started() ? c.Wait() : -1;
  };
  auto flashes = [&] { return Occurrences(ReadBytes(tool / u"RomWrite.log"), "cmdline="); };
  auto log_text = [&] {
    const std::string bytes = ReadBytes(log);
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    return text;
  };
  MACHINE_IDENTITY id = {};
  kfp::CopyCut(id.Type1Model, 64, u"KFP/TEST-1");
  // The restarts after the child's run, as the host meets them: the BIOS
  // check with the version the machine has then, and the resume of the
  // session until none is left.
  auto restarts = [&] {
    for (int round = 0; round < 6; ++round) {
      ResetInstallState();  // a new process
      kfp::CheckBIOSUpdate(u"KFP/TEST-1", flashes() > 0 ? u"KB9.112" : u"KB9.100");
      if (!Exists(session)) return;
      UpdateItemList next;
      kfp::ParseUpdateItemFile(session.c_str(), u"KFP/TEST-1", &next, 1, id, nullptr);
      if (next.empty()) {
        kfp::DeleteProcessFile();
        return;
      }
      const uint32_t r = RunItems(&next);
      EXPECT_TRUE(DocumentedRunResult(r)) << std::hex << r;
      if (r < 0x70001000u && (r & ~0xC0u) == 0x100u) {
        const int flashed = kfp::UpdateBIOSInUEFI(u"KFP/TEST-1", 1);
        EXPECT_TRUE(flashed == 0 || flashed == 1);
      } else if (!next.empty() && r < 0x70001000u && (r & 8u) == 0) {
        kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, next);
      } else {
        kfp::DeleteProcessFile();
      }
    }
    ADD_FAILURE() << "the session never ended";
  };
  // Every start of a program, in the child and in this process.
  auto starts = [&] {
    std::vector<std::string> all;
    std::string text = ReadTextFile(dir + "/starts");
    for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
      all.push_back(text.substr(text.find(' ', at) + 1, eol - text.find(' ', at) - 1));
    for (const auto& r : InstallTest::Started()) all.push_back(kfp::ToUtf8(r.parameters));
    return all;
  };

  auto one_entry_each = [&](const std::string& entries) {
    for (const char* name : {"KFP Kill A", "KFP Kill B", "KFP Kill C", "RomWrite", "BIOS"})
      if (Occurrences(entries, std::string("name=\"") + name + "\"") != 1) return false;
    return true;
  };

  prepare();
  ASSERT_EQ(child(0), 0);
  // The flash tool and the staged image, then B's restart, then C.
  EXPECT_EQ(ReadTextFile(dir + "/result"), "0x140 1;0x42;0x41");
  const int steps = std::atoi(ReadTextFile(dir + "/steps").c_str());
  ASSERT_GT(steps, 10);
  restarts();
  EXPECT_EQ(flashes(), 1);
  EXPECT_TRUE(one_entry_each(log_text())) << log_text();
  for (const std::u16string& t : titles)
    EXPECT_TRUE(t == titles[4] || InstalledVersion(t.c_str()) == u"1.0");

  int killed = 0, resumed = 0, failed_items = 0;
  int uefi_saved = 0;  // the first kill after the UEFI step's save
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at step " << n);
    prepare();
    if (child(n) != 0) ++killed;
    // Every entry that reached log.xml is whole, and the file reads.
    const std::string text = log_text();
    ASSERT_GE(text.size(), 9u);
    EXPECT_EQ(text.substr(text.size() - 9), "</logs>\r\n");
    EXPECT_EQ(kfp::GetLogCount(), 1u);
    // process.xml is absent or whole; without it nothing ran yet (the host
    // runs the whole update again), or everything is done.
    const std::string saved = ReadBytes(session);
    const std::string tail("<\0/\0p\0r\0o\0d\0u\0c\0t\0>\0\r\0\n\0", 24);
    EXPECT_TRUE(saved.empty() ||
                (saved.size() > tail.size() &&
                 saved.compare(saved.size() - tail.size(), tail.size(), tail) == 0));
    if (uefi_saved == 0 && flashes() == 1 && !saved.empty() && starts().size() == 2) uefi_saved = n;
    if (saved.empty()) {
      if (starts().empty()) {
        EXPECT_EQ(child(0), 0);
      } else {
        EXPECT_TRUE(one_entry_each(text)) << text;
      }
    } else {
      ++resumed;
    }
    restarts();
    EXPECT_FALSE(Exists(session));
    // One entry per item: the run's own (A, B, C, the flash tool) and the
    // BIOS check's.
    const std::string entries = log_text();
    EXPECT_TRUE(one_entry_each(entries)) << entries;
    failed_items += static_cast<int>(Occurrences(entries, "status=\"0\""));
    // Nothing ran twice.
    EXPECT_LE(flashes(), 1);
    std::vector<std::string> all = starts();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
        << "a program ran twice: " << *std::adjacent_find(all.begin(), all.end());
  }
  std::printf(
      "kill test: %d steps, %d kills, %d resumed from process.xml, %d items recorded as "
      "failed (killed before their program started)\n",
      steps, killed, resumed, failed_items);
  EXPECT_EQ(killed, steps);
  EXPECT_GE(resumed, steps / 2);

  // Killed after the save of the UEFI step, and C's package changed before
  // the restart: the resumed run refuses it and runs none of its commands.
  {
    SCOPED_TRACE("tampered package after the restart");
    ASSERT_GT(uefi_saved, 0);
    prepare();
    EXPECT_NE(child(uefi_saved), 0);
    // A whole, working package of the same size: only its digest differs.
    App(titles[2].c_str(), 3,
        {{"KfpInstall.exe", program}, {"notes.txt", "changed!"}, {"image.bin", "image"}});
    DeleteKeyTree(kfp::RegRoot::kLocalMachine,
                  std::u16string(kfp::kUninstallRoot) + u"\\" + titles[2], kfp::RegView::kDefault);
    restarts();
    EXPECT_EQ(InstalledVersion(titles[2].c_str()), u"");
    for (const std::string& s : starts()) EXPECT_EQ(s.find("KFP+Kill+C"), std::string::npos);
  }
  forget_installs();
  kfp::Sys().files->DeleteFile(session);
  kfp::Sys().files->DeleteFile(kfp::DataFile(u"process.xml.tmp"));
  kfp::SetCatalogueEnvironment(nullptr);
  // The child's restart task went to the machine's scheduler.
  {
    kfptest::ScopedService<kfp::TaskScheduler> machine(&kfp::Platform::tasks,
                                                       kfptest::RealPlatform().tasks);
    kfp::DisableLogonAtStartup(u"KELO Fleet Patch");
  }
  std::filesystem::remove_all(dir);
}

TEST_F(UpdateRunTest, EmptyPackagePathEndsTheRunWithItsFailedEntry) {
  UpdateItemList items = {App(u"A", 1)};
  items[0].wszDestPath.clear();
  items[0].Type = KFP_TYPE_HOTFIX;  // logged as an application
  EXPECT_EQ(RunItems(&items), 0x70001012u);
  EXPECT_EQ(items.size(), 1u);
  const std::string history = History();
  EXPECT_NE(history.find("status=\"0\" type=\"3\" name=\"A display\""), std::string::npos)
      << history;
}

// The run unpacks, starts and removes only in the item's own package
// folder: a package path anywhere else counts as none. The folder it names
// keeps its file and folder, and nothing starts.
TEST_F(UpdateRunTest, PackagePathOutsideTheItemsFolderCountsAsNone) {
  kfptest::ScratchFolder bystander;
  MakeDirs(bystander / u"sub");
  ASSERT_TRUE(WriteBytes(bystander / u"keep.zip", "keep"));
  const std::u16string leaf = bystander.path().substr(bystander.path().rfind(u'\\') + 1);
  const std::u16string rows[] = {
      u"",
      bystander / u"keep.zip",
      bystander.path() + u"\\",
      kfp::DataPath() + u"Temp\\1\\..\\..\\..\\..\\kfptest\\" + leaf + u"\\keep.zip",
      kfp::DataPath() + u"Temp\\2\\pkg.zip",  // the folder of another item
      kfp::DataPath() + u"Temp\\1\\sub\\pkg.zip",
  };
  for (const std::u16string& path : rows) {
    UpdateItemList items = {App(u"A", 1)};
    kfp::CopyCut(items[0].wszDestPath, 1024, path);
    starts_.ClearCounts();
    EXPECT_EQ(RunItems(&items), 0x70001012u) << kfp::ToUtf8(path);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(Started().empty()) << kfp::ToUtf8(path);
    EXPECT_EQ(ReadBytes(bystander / u"keep.zip"), "keep") << kfp::ToUtf8(path);
    EXPECT_TRUE(Exists(bystander / u"sub")) << kfp::ToUtf8(path);
    EXPECT_TRUE(Exists(kfp::DataPath() + u"Temp\\1\\pkg.zip")) << kfp::ToUtf8(path);
  }
}

// A step program named by a path outside the package and the system folder
// counts as missing: the step runs nothing, the item goes on. One named by
// its full path inside the package starts.
TEST_F(UpdateRunTest, StepProgramOutsideThePackageNeverStarts) {
  const std::string marker = kfptest::TempDir() + "/touched";
  UpdateItemList items = {App(u"KFP Outside Step", 1)};
  kfp::CopyCut(items[0].wszPrepatch, 256,
               u"Z:\\bin\\sh%%%-c \"touch " + kfp::FromUtf8(marker) + u"\"");
  kfp::CopyCut(items[0].wszInstall, 256, u"%CURDIR%\\setup.exe%%%app KFP+Outside+Step 1.0");
  EXPECT_EQ(RunItems(&items), 0x41u);
  ASSERT_EQ(Started().size(), 1u);
  EXPECT_EQ(InstallTest::Started()[0].file, kfp::DataPath() + u"Temp\\1\\setup.exe");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(InstalledVersion(u"KFP Outside Step"), u"1.0");
}

}  // namespace
}  // namespace kfptest
