// The update exports against the update server: argument and state codes,
// the guard, a download-only call that hands back the package paths, and an
// install of the downloaded package through Type 2.
#include <gtest/gtest.h>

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
#include "install/session.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "install/install_state.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/library.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "api/update_export_fixture.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

constexpr uint32_t kRecord = sizeof(SWITEM);

class UpdateExportTest : public kfptest::UpdateExportFixture {
 protected:
  void SetUp() override { SetUpServerRun("upd"); }

  void ServeIndexAndPackage() {
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture("retrieval.dat"))));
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

TEST_F(UpdateExportTest, NoRecordsIsABadArgumentAndClearsTheBusyMark) {
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  kfp::SetUpdateFlag();
  SWITEM record = {};
  EXPECT_EQ(KFP_CALL(lib, Update)(0, 1, &record, 0, nullptr, nullptr), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_EQ(KFP_CALL(lib, Update)(0, 1, nullptr, kRecord, nullptr, nullptr), KFP_ERR_BAD_ARGUMENT);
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
  SWITEM tool = Tool(records);
  const uint32_t code = Update(0, 1, &tool, kRecord, nullptr, nullptr);
  EXPECT_TRUE(code == KFP_ERR_RUNNING_THIS_SESSION || code == KFP_ERR_RUNNING_OTHER_SESSION)
      << std::hex << code;
  // The refused call closed the module's guard handles, which in one
  // process are the other run's too: it takes the guard again.
  ASSERT_EQ(kfp::AcquireRunInstance(), KFP_OK);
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
  void SaveRun() {
    ServeIndexAndPackage();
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

}  // namespace
