// The update exports against the update server: argument and state codes,
// the guard, a download-only call that hands back the package paths, and an
// install of the downloaded package through Type 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "api/preindex_state.h"
#include "api/query_state.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/package_path.h"
#include "install/session.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/wrappers.h"
#include "support/child_process.h"
#include "support/faults.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"
#include "api/update_export_fixture.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

constexpr uint32_t kRecord = sizeof(SWITEM);

// A folder that a hostile path names, with a file and a folder in it that
// must survive whatever the run does.
class Bystander {
 public:
  Bystander() {
    kfptest::MakeDirs(folder_ / u"sub");
    EXPECT_TRUE(kfptest::WriteBytes(folder_ / u"keep.txt", "keep"));
    EXPECT_TRUE(kfptest::WriteBytes(folder_ / u"notapackage.zip", "not a package"));
  }
  const u16string& path() const { return folder_.path(); }
  // Everything is where it was.
  bool Intact() const {
    return kfptest::ReadBytes(folder_ / u"keep.txt") == "keep" &&
           kfptest::ReadBytes(folder_ / u"notapackage.zip") == "not a package" &&
           kfptest::Exists(folder_ / u"sub");
  }

 private:
  kfptest::ScratchFolder folder_;
};

class UpdateExportTest : public kfptest::UpdateExportFixture {
 protected:
  void SetUp() override { SetUpServerRun("upd"); }

  void ServeIndexAndPackage(const char* index = "retrieval.dat") {
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture(index))));
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/pkg/RetrievalTool.zip",
                              kfptest::ReadBytes(kfptest::IndexFixture("package.bin"))));
  }
  uint32_t Query(std::vector<SWITEM>* out) {
    uint32_t size = 0;
    uint32_t first = GetUpgradableItems(1, nullptr, &size);
    if (first != KFP_ERR_BUFFER_TOO_SMALL) return first;
    out->assign(size / kRecord, SWITEM{});
    return GetUpgradableItems(1, out->data(), &size);
  }
  // The record of the application item (the other is a BIOS image).
  static SWITEM Tool(const std::vector<SWITEM>& records) {
    for (const SWITEM& r : records)
      if (kfp::ToUtf8(r.Title) == "RetrievalTool") return r;
    ADD_FAILURE() << "no RetrievalTool record";
    return SWITEM{};
  }
};

// No records, a size that is no whole number of records, a Type outside
// the table: refused before anything runs, the busy mark cleared.
TEST_F(UpdateExportTest, ArgumentsOutsideTheTablesAreRefusedAndClearTheBusyMark) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  std::vector<SWITEM> records(2);
  const struct {
    uint32_t type;
    SWITEM* items;
    uint32_t bytes;
  } cases[] = {
      {0, records.data(), 0},           {0, nullptr, kRecord},
      {0, records.data(), 1},           {0, records.data(), kRecord - 1},
      {2, records.data(), kRecord + 1}, {3, records.data(), 2 * kRecord - 1},
      {4, records.data(), kRecord},     {7, records.data(), kRecord},
      {9, records.data(), kRecord},     {0xFFFFFFFFu, records.data(), kRecord},
  };
  for (const auto& c : cases) {
    kfp::SetUpdateFlag();
    EXPECT_EQ(KFP_CALL(lib, Update)(c.type, 1, c.items, c.bytes, nullptr, nullptr),
              KFP_ERR_BAD_ARGUMENT)
        << "Type " << c.type << ", cbBuffer " << c.bytes;
    EXPECT_EQ(kfp::GetUpdateFlag(), 0) << "Type " << c.type << ", cbBuffer " << c.bytes;
  }
}

TEST_F(UpdateExportTest, KeepUpdateWithoutSessionHasNothingToDo) {
  kfp::SetUpdateFlag();
  kfp::SetUpdateSteps(7, 3);
  EXPECT_EQ(KeepUpdate(nullptr), KFP_NO_ITEMS);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_EQ(kfp::g_bUpdateCalled, 0);
  EXPECT_TRUE(rec_->process.Traced("After RestoreUpdateStatus, no more update items\n"));
}

TEST_F(UpdateExportTest, PendingSessionRefusesANewRun) {
  ServeIndexAndPackage();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, kfp::g_ModuleItems);
  SWITEM tool = Tool(records);
  EXPECT_EQ(Update(0, 1, &tool, kRecord, nullptr, nullptr), KFP_ERR_RUN_PENDING);
  EXPECT_TRUE(rec_->process.Traced("Need to do keep update\n"));
  // The list is empty: the status values go, the pending session stays.
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_EQ(kfp::b_isUpdating, 0);
}

TEST_F(UpdateExportTest, RunOfAnotherCallerIsRefusedAndLeftAlone) {
  ServeIndexAndPackage();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, kfp::g_ModuleItems);
  ASSERT_EQ(kfp::AcquireRunInstance(), KFP_OK);  // the other run
  kfp::SetUpdateFlag();                          // and its busy mark
  SWITEM tool = Tool(records);
  const uint32_t code = Update(0, 1, &tool, kRecord, nullptr, nullptr);
  EXPECT_TRUE(code == KFP_ERR_RUNNING_THIS_SESSION || code == KFP_ERR_RUNNING_OTHER_SESSION)
      << std::hex << code;
  // The refused call left the other run's guard handles open: the guard
  // is still taken.
  EXPECT_EQ(kfp::AcquireRunInstance(), KFP_ERR_RUNNING_THIS_SESSION);
  const uint32_t keep = KeepUpdate(nullptr);
  EXPECT_TRUE(keep == KFP_ERR_RUNNING_THIS_SESSION || keep == KFP_ERR_RUNNING_OTHER_SESSION)
      << std::hex << keep;
  kfp::ReleaseRunInstance();
  // The other run's session and busy mark are untouched.
  EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);
}

TEST_F(UpdateExportTest, DownloadOnlyHandsBackThePathThenType2InstallsIt) {
  ServeIndexAndPackage();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  SWITEM tool = Tool(records);
  ASSERT_EQ(tool.DestPath[0], 0);
  ASSERT_EQ(Update(1, 1, &tool, kRecord, nullptr, nullptr), KFP_OK);
  const u16string path = tool.DestPath;
  EXPECT_EQ(path, kfp::DataPath() + u"Temp\\" + kfp::Widen(std::to_string(tool.Index).c_str()) +
                      u"\\RetrievalTool.zip");
  EXPECT_TRUE(kfptest::Exists(path));
  EXPECT_EQ(kfp::GetUpdateFlag(), 1);
  EXPECT_NE(Journal().find("try to download setup package"), std::string::npos);

  // The package carries its real signature but is no archive: the run
  // records the unpack failure and ends with the list worked through.
  ASSERT_EQ(Query(&records), KFP_OK);
  SWITEM again = Tool(records);
  kfp::CopyCut(again.DestPath, 1024, path);
  EXPECT_EQ(Update(2, 1, &again, kRecord, nullptr, nullptr), KFP_OK);
  EXPECT_TRUE(rec_->process.Traced("Package sig_verify_result = 1\n"));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_FALSE(kfptest::Exists(path));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_FALSE(kfptest::ReadBytes(kfp::DataFile(u"log.xml")).empty());
}

// Type 2 unpacks, runs and removes where DestPath says: only a file of the
// item's own package folder is taken. Every row leaves a folder that the
// path names (with a file and a folder in it) and the downloaded package
// alone; only the last row, the path the download handed back, installs.
TEST_F(UpdateExportTest, Type2InstallsOnlyFromTheItemsPackageFolder) {
  ServeIndexAndPackage();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  SWITEM tool = Tool(records);
  ASSERT_EQ(Update(1, 1, &tool, kRecord, nullptr, nullptr), KFP_OK);
  const u16string package = tool.DestPath;
  ASSERT_TRUE(kfptest::Exists(package));

  Bystander b;
  const u16string leaf = b.path().substr(b.path().rfind(u'\\') + 1);
  struct Row {
    const char* what;
    u16string dest;
  };
  std::vector<Row> rows = {
      {"outside", b.path() + u"\\notapackage.zip"},
      {"climbing out with ..", kfp::PackageFolder(tool.Index) + u"\\..\\..\\..\\..\\kfptest\\" +
                                   leaf + u"\\notapackage.zip"},
      {"\\\\?\\ prefix", u"\\\\?\\" + b.path() + u"\\notapackage.zip"},
      {"\\\\.\\ prefix", u"\\\\.\\" + b.path() + u"\\notapackage.zip"},
      {"device name", b.path() + u"\\CON"},
      {"trailing backslash", b.path() + u"\\"},
  };
#ifndef _WIN32
  // The real file system of the host, as Wine names it.
  const std::string native = kfptest::TempDir();
  kfptest::WriteTextFile(native + "/keep.txt", "keep");
  u16string z = u"Z:" + kfp::FromUtf8(native) + u"/notapackage.zip";
  for (char16_t& c : z)
    if (c == u'/') c = u'\\';
  rows.push_back({"Z:\\ of the host", z});
#endif
  for (const Row& row : rows) {
    rec_->process.ClearLines();
    ASSERT_EQ(Query(&records), KFP_OK);
    SWITEM again = Tool(records);
    kfp::CopyCut(again.DestPath, 1024, row.dest);
    kfptest::FaultPlan started;  // counts the programs the run starts, and lets them start
    kfptest::ScopedFaults scope(&started);
    EXPECT_EQ(Update(2, 1, &again, kRecord, nullptr, nullptr), KFP_ERR_BAD_ARGUMENT) << row.what;
    EXPECT_TRUE(b.Intact()) << row.what;
    EXPECT_TRUE(kfptest::Exists(package)) << row.what;
    EXPECT_EQ(started.Calls(kfptest::FaultOp::kShellExecute), 0) << row.what;
    EXPECT_FALSE(rec_->process.Traced("Package sig_verify_result = 1\n")) << row.what;
    EXPECT_EQ(kfp::GetUpdateFlag(), 0) << row.what;
  }
#ifndef _WIN32
  EXPECT_EQ(kfptest::ReadTextFile(native + "/keep.txt"), "keep");
#endif

  ASSERT_EQ(Query(&records), KFP_OK);
  SWITEM right = Tool(records);
  kfp::CopyCut(right.DestPath, 1024, package);
  EXPECT_EQ(Update(2, 1, &right, kRecord, nullptr, nullptr), KFP_OK);
  EXPECT_TRUE(rec_->process.Traced("Package sig_verify_result = 1\n"));
  EXPECT_FALSE(kfptest::Exists(package));  // unpacked (it is no archive) and removed
  EXPECT_TRUE(b.Intact());
}

TEST_F(UpdateExportTest, ItemsFromTheCheckerComeFromTheLastQuery) {
  ServeIndexAndPackage();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"kfpfromchecker"), ""));
  // The index is gone from the server: only the held list can serve.
  ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat", ""));
  SWITEM tool = Tool(records);
  EXPECT_EQ(Update(1, 1, &tool, kRecord, nullptr, nullptr), KFP_OK);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"kfpfromchecker")));
  EXPECT_TRUE(rec_->process.Traced("[3.4.7] kfpfromchecker exists"));
  EXPECT_NE(tool.DestPath[0], 0);
}

// The built library on this machine, which is not the maker's: the update
// exports answer at their first checks.
TEST(ShippedUpdateExports, AnswerAtTheirFirstChecks) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  SWITEM item;
  std::memset(&item, 0, sizeof item);
  EXPECT_EQ(KFP_CALL(lib, Update)(0, 1, &item, 0, nullptr, nullptr), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(KFP_CALL(lib, Update)(0, 1, &item, kRecord, nullptr, nullptr), KFP_ERR_GENERAL);
  EXPECT_EQ(KFP_CALL(lib, KeepUpdate)(nullptr), KFP_ERR_GENERAL);
  // A step command that names no program starts nothing.
  EXPECT_EQ(KFP_CALL(lib, Proc_RunAndWaitTimeout)(u"C:\\", u"", 0), 0);
  EXPECT_EQ(KFP_CALL(lib, Proc_RunAndWaitTimeout)(nullptr, nullptr, 0), 0);
}

std::vector<int> g_percents;
void KFPAPI Progress(const KFP_WCHAR*, int percent) { g_percents.push_back(percent); }

std::string Utf16ToUtf8File(const std::string& bytes) {
  u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return kfp::ToUtf8(text);
}
std::string Utf8ToUtf16File(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : kfp::FromUtf8(utf8)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class KeepUpdateTest : public UpdateExportTest {
 protected:
  // A run saved before a restart: the downloaded tool package, and the
  // progress pair of the interrupted run.
  void SaveRun(const char* index = "retrieval.dat") {
    ServeIndexAndPackage(index);
    std::vector<SWITEM> records;
    ASSERT_EQ(Query(&records), KFP_OK);
    SWITEM tool = Tool(records);
    ASSERT_EQ(Update(1, 1, &tool, kRecord, nullptr, nullptr), KFP_OK);
    kfp::UpdateItemList run;
    for (const kfp::UPDATE_ITEM& item : kfp::g_ModuleItems)
      if (kfp::ToUtf8(item.wszTitle.str()) == "RetrievalTool") run.push_back(item);
    ASSERT_EQ(run.size(), 1u);
    kfp::CopyCut(run[0].wszDestPath, 1024, u16string(tool.DestPath));
    kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, run);
    kfp::SetUpdateSteps(7, 3);
    path_ = tool.DestPath;
    g_percents.clear();
  }
  u16string path_;
};

TEST_F(KeepUpdateTest, ResumesTheSavedRunWhereItStopped) {
  SaveRun();
  EXPECT_EQ(IsUpdating(), 1);
  // The package is no archive: the resumed run records the unpack failure.
  EXPECT_EQ(KeepUpdate(&Progress), KFP_OK);
  ASSERT_FALSE(g_percents.empty());
  EXPECT_EQ(g_percents[0], 3 * 100 / 7);  // counted on from the stored pair
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_FALSE(kfptest::Exists(path_));
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_EQ(IsUpdating(), 0);
  EXPECT_EQ(kfp::g_bUpdateCalled, 0);
  EXPECT_TRUE(rec_->process.Traced("KeepUpdate has been called\n"));
}

TEST_F(KeepUpdateTest, LowBatteryAtTheResumeKeepsTheSessionForTheNext) {
  SaveRun();
  // The built power helper: battery at 10 %, and the user stops.
  const std::string script = kfptest::TempDir() + "/powerinfo-keep";
  std::remove((script + ".log").c_str());
  {
    std::FILE* f = std::fopen(script.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("status dc 10\nchoice 2\n", f);
    std::fclose(f);
  }
  kfptest::SetEnv("KFP_POWERINFO_FILE", script.c_str());
  // The interactive program's window, open, so that the low-battery box can
  // be answered with "stop"; what is posted to it is kept.
  kfptest::FaultPlan ui;
  ui.AnswerFrom(kfptest::FaultOp::kFindWindow, 1, 0x2a, u"FleetPatchMainWindow")
      .AnswerFrom(kfptest::FaultOp::kPostMessage, 1, 1)
      .Record(kfptest::FaultOp::kPostMessage);
  {
    kfptest::ScopedFaults use(&ui);
    EXPECT_EQ(KeepUpdate(nullptr), KFP_ERR_BATTERY_LOW);
  }
  int posts = 0;
  for (const auto& post : ui.Recorded(kfptest::FaultOp::kPostMessage))
    posts += post.Number(0) == 0x2a;  // window, message, wparam, lparam
  EXPECT_EQ(posts, 1);
  // The run took the busy mark and the progress away; the session and the
  // index it is checked against wait for the next resume.
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_TRUE(kfptest::Exists(path_));
  EXPECT_EQ(IsUpdating(), 1);
  // Mains power again (no script): the next resume runs the item.
  std::remove(script.c_str());
  std::remove((script + ".log").c_str());
  EXPECT_EQ(KeepUpdate(nullptr), KFP_OK);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_FALSE(kfptest::Exists(path_));
  EXPECT_EQ(IsUpdating(), 0);
  kfptest::SetEnv("KFP_POWERINFO_FILE", nullptr);
}

TEST_F(KeepUpdateTest, EditedCommandInTheSessionRunsNothing) {
  SaveRun();
  std::string text = Utf16ToUtf8File(kfptest::ReadBytes(kfp::DataFile(u"process.xml")));
  const size_t at = text.find("<item name=\"RetrievalTool\">");
  ASSERT_NE(at, std::string::npos);
  const size_t eol = text.find("\r\n", at);
  text.insert(eol + 2, "<execute> evil.exe </execute>\r\n");
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"process.xml"), Utf8ToUtf16File(text)));
  EXPECT_EQ(IsUpdating(), 0);
  EXPECT_EQ(KeepUpdate(nullptr), KFP_NO_ITEMS);
  EXPECT_TRUE(g_percents.empty());
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  // The package was not touched, let alone run.
  EXPECT_TRUE(kfptest::Exists(path_));
}

// The session file names what the run unpacks, removes and starts: an
// edited path, key name or type fails the check against the catalogue.
// Nothing is restored, nothing started, and neither the folder the path
// names nor the package is touched.
TEST_F(KeepUpdateTest, EditedPathNameOrTypeInTheSessionTouchesNothing) {
  Bystander b;
  const u16string leaf = b.path().substr(b.path().rfind(u'\\') + 1);
  const struct {
    const char* what;
    std::string from;  // a line of the saved file, or "<path>" for its path line
    std::string to;
  } rows[] = {
      {"path outside", "<path>", "<path> " + kfp::ToUtf8(b.path()) + "\\notapackage.zip </path>"},
      {"path climbing out", "<path>",
       "<path> C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\1\\..\\..\\..\\..\\kfptest\\" +
           kfp::ToUtf8(leaf) + "\\notapackage.zip </path>"},
      {"path of the folder", "<path>", "<path> " + kfp::ToUtf8(b.path()) + "\\ </path>"},
      {"key name of the client", "<item name=\"RetrievalTool\">",
       "<item name=\"KELO Fleet Patch\">"},
      {"key name of the flash tool", "<item name=\"RetrievalTool\">", "<item name=\"RomWrite\">"},
      {"type BIOS", "<type> AP </type>", "<type> BIOS </type>"},
      {"type driver", "<type> AP </type>", "<type> driver </type>"},
  };
  for (const auto& row : rows) {
    SaveRun();
    std::string text = Utf16ToUtf8File(kfptest::ReadBytes(kfp::DataFile(u"process.xml")));
    size_t at = text.find(row.from);
    ASSERT_NE(at, std::string::npos) << row.what;
    const size_t end = row.from == "<path>" ? text.find("\r\n", at) : at + row.from.size();
    text.replace(at, end - at, row.to);
    ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"process.xml"), Utf8ToUtf16File(text)));
    kfptest::FaultPlan started;  // counts the programs the run starts, and lets them start
    kfptest::ScopedFaults scope(&started);
    EXPECT_EQ(IsUpdating(), 0) << row.what;
    EXPECT_EQ(KeepUpdate(nullptr), KFP_NO_ITEMS) << row.what;
    EXPECT_EQ(started.Calls(kfptest::FaultOp::kShellExecute), 0) << row.what;
    EXPECT_TRUE(b.Intact()) << row.what;
    EXPECT_TRUE(kfptest::Exists(path_)) << row.what;
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml"))) << row.what;
    // The self-update values stay unwritten.
    std::unique_ptr<kfp::RegKey> key = LibraryKey();
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_FALSE(key && key->QueryValue(u"SelfUpdating", &type, &data).ok()) << row.what;
    Clean();
  }
}

// The catalogue's install command is 256 characters long; the item keeps
// 255, ending in a blank. The saved run comes back whole after the restart.
TEST_F(KeepUpdateTest, CommandCutAtABlankResumesAfterTheRestart) {
  SaveRun("retrieval-long-command.dat");
  const std::string text = Utf16ToUtf8File(kfptest::ReadBytes(kfp::DataFile(u"process.xml")));
  EXPECT_NE(text.find("<execute xml:space=\"preserve\">setup.exe%%%/q"), std::string::npos) << text;
  EXPECT_NE(text.find("/q </execute>\r\n"), std::string::npos) << text;
  EXPECT_EQ(IsUpdating(), 1);
  // The package is no archive: the resumed run records the unpack failure.
  EXPECT_EQ(KeepUpdate(&Progress), KFP_OK);
  EXPECT_FALSE(rec_->process.Traced("After RestoreUpdateStatus, no more update items\n"));
  EXPECT_TRUE(rec_->process.Traced("Package sig_verify_result = 1\n"));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"process.xml")));
}

}  // namespace
