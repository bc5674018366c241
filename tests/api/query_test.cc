// The catalogue query exports against the update server: the two-call
// protocol, the failure mapping (and the notifier's raw codes), a pending
// run, the check-now path and the re-check of held records.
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
#include "diag/feedback.h"
#include "diag/trace.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "install/run_status.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

// Sizes passed to the query exports are in bytes, so every expected size here is a multiple of
// this.
constexpr uint32_t kRecord = sizeof(SWITEM);

// Pins the operating system name and the user language, so that what a query selects does not
// depend on the machine running the tests.
class FixedOsName : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

// The index download meets a full disk.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If this fails or the next check skips, servers_ is still null, which TearDown takes as the
    // sign that nothing was set up.
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    // The reset comes before the values below are set, so whatever it clears cannot undo them.
    kfptest::ResetModuleState();
    kfp::_blMode = 1;
    rec_.reset(new kfptest::ScopedRecording);
    kfp::g_bDebugFile = 1;
    kfp::SetCatalogueEnvironment(&env_);
    // The slash of the model name becomes an underscore in file names: KFP/TEST-1 is looked up as
    // KFP_TEST-1.dat.
    identity_.Set(u"KFP/TEST-1", u"BOARD-9", u"KB9.100", true);
    kfp::g_bSupported = 1;  // an earlier IsSupported with a buffer
    kfp::g_bPreIdxDownloaded = 0;
    kfp::g_bUseType1 = 0;

    // A root of its own for each test keeps files served and requests counted in one test out of
    // the others.
    root_ = kfp::ToUtf8(kfptest::UniqueName("qry"));
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(HttpFault::kNone, false, root_ + "/"),
                                           servers_->Url(HttpFault::kNone, true, root_ + "/")));
    kfptest::MakeDirs(kfp::IndexWorkFolder());
    Clean();
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    Clean();
    kfp::SetCatalogueEnvironment(nullptr);
    kfp::g_bSupported = 0;
    kfp::g_bPreIdxDownloaded = 0;
    kfp::b_isUpdating = 0;
    kfp::g_pItems.Release();
    kfp::g_bItemsHeld = 0;
    kfp::ClearUpdateItemList(&kfp::g_ModuleItems);
    kfp::g_bDebugFile = 0;
    rec_.reset();
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  void Clean() {
    for (const char16_t* name : {u"model.cdat", u"model.dat", u"model.idx", u"idx.ini",
                                 u"logtrack.txt", u"log.xml", u"process.xml"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
    std::vector<kfp::DirEntry> entries;
    kfp::Sys().files->ListDirectory(kfp::IndexWorkFolder(), &entries);
    for (const auto& e : entries)
      kfp::Sys().files->DeleteFile(kfp::IndexWorkFolder() + u"\\" + e.name);
  }

  // Not part of SetUp, because a missing index is a case of its own.
  void ServeIndex(const char* fixture = "retrieval.dat") {
    ASSERT_TRUE(servers_->Put(root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat",
                              kfptest::ReadBytes(kfptest::IndexFixture(fixture))));
  }
  static std::vector<std::string> Names(const std::vector<SWITEM>& records) {
    std::vector<std::string> out;
    for (const SWITEM& r : records) out.push_back(kfp::ToUtf8(r.Title));
    return out;
  }
  std::string History() {
    // The history is UTF-16 with the low byte first. The loop starts at 2 to skip the byte order
    // mark, and an odd last byte is ignored: FF FE 3C 00 gives "<". The casts to uint8_t keep
    // bytes from 0x80 up from being sign-extended.
    std::string bytes = kfptest::ReadBytes(kfp::DataFile(u"log.xml"));
    u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return kfp::ToUtf8(text);
  }
  // Both calls of the two-call protocol.
  uint32_t Query(std::vector<SWITEM>* out) {
    // A null buffer with size 0 asks for the bytes needed. Any answer other than "too small" is
    // final and leaves out untouched; otherwise a size of 2 * kRecord makes room for two records,
    // and the same size goes into the second call.
    uint32_t size = 0;
    uint32_t first = GetUpgradableItems(1, nullptr, &size);
    if (first != KFP_ERR_BUFFER_TOO_SMALL) return first;
    out->assign(size / kRecord, SWITEM{});
    return GetUpgradableItems(1, out->data(), &size);
  }

  HttpServers* servers_ = nullptr;
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  FixedOsName env_;
  kfptest::ScratchFolder scratch_;
  std::string root_;
  kfptest::TestIdentity identity_;
};

TEST_F(QueryTest, TwoCallProtocolGivesTheCatalogueRecords) {
  ServeIndex();
  uint32_t size = 0;
  ASSERT_EQ(GetUpgradableItems(1, nullptr, &size), KFP_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(size, 2 * kRecord);
  EXPECT_EQ(kfp::g_bItemsHeld, 1);
  EXPECT_EQ(kfp::g_ModuleItems.size(), 2u);

  // A second call with room for one record copies one, and the rest of the
  // caller's memory stays as it was.
  std::vector<SWITEM> records(2);
  memset(records.data(), 0xAB, 2 * kRecord);
  uint32_t one = kRecord;
  ASSERT_EQ(GetUpgradableItems(1, records.data(), &one), KFP_OK);
  // Even a partial copy ends the hold, while g_ModuleItems keeps both items for the comparison
  // below.
  EXPECT_EQ(kfp::g_bItemsHeld, 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&records[1])[0], 0xAB);

  // What the second call copies is exactly the conversion of the list.
  std::vector<SWITEM> expected(kfp::g_ModuleItems.size());
  kfp::FillinUpgradableItems(kfp::g_ModuleItems, expected.data());
  EXPECT_EQ(memcmp(&records[0], &expected[0], kRecord), 0);
  EXPECT_EQ(records[0].DestPath[0], 0);

  std::vector<SWITEM> all;
  // Nothing is held any more, so this goes through both calls from the start.
  ASSERT_EQ(Query(&all), KFP_OK);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Names(all), (std::vector<std::string>{"RetrievalTool", "RetrievalBIOS"}));
  // The busy mark is gone, the index work files too.
  EXPECT_EQ(kfp::GetUpdateFlag(), 0);
  EXPECT_FALSE(kfptest::Exists(kfp::IndexWorkFolder() + u"\\KFP_TEST-1.idx"));
}

TEST_F(QueryTest, WithoutSupportNothingIsFetched) {
  kfp::g_bSupported = 0;
  kfp::g_MachineIdentity.SystemManufacturer[0] = 0;
  uint32_t size = 0;
  // With no index served, the answer is still the general error and not KFP_NO_ITEMS as in the
  // next test: support is decided first.
  EXPECT_EQ(GetUpgradableItems(1, nullptr, &size), KFP_ERR_GENERAL);
  EXPECT_EQ(GetAllUpgradableItems(1, nullptr, &size), KFP_ERR_GENERAL);
}

TEST_F(QueryTest, MissingIndexMapsPerExport) {
  // Starting from 5 shows that the export itself writes the zero. The server has no index under
  // this root; two exports turn that into "no items", the notifier's passes on the download
  // status.
  uint32_t size = 5;
  EXPECT_EQ(GetUpgradableItems2(1, nullptr, &size, 0), KFP_NO_ITEMS);
  EXPECT_EQ(size, 0u);
  size = 5;
  EXPECT_EQ(GetAllUpgradableItems(1, nullptr, &size), KFP_NO_ITEMS);
  size = 5;
  int32_t s1 = 7, s2 = 7;
  EXPECT_EQ(GetUpgradableItemsForPatchNotifier(1, nullptr, &size, &s1, &s2, 0),
            HTTPDOWNLOAD_ERROR_STATUS);
  EXPECT_EQ(size, 0u);
}

// An index that cannot be trusted, or that never ends, is a failed fetch
// with its history entry and journal lines, never "no items"; the
// notifier's query hands back the retrieval's own code.
TEST_F(QueryTest, UntrustedOrEndlessIndexIsAFailureNotNothing) {
  struct Case {
    HttpFault fault;
    const char* fixture;
    uint32_t notifier_code;
    const char* cause;
  } cases[] = {
      {HttpFault::kNone, "retrieval-signature-changed.dat", KFP_ERR_INDEX_UNWRAP, "signature"},
      {HttpFault::kEndless, "retrieval.dat", HTTPDOWNLOAD_ERROR_INCOMPLETE, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Clean();
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(c.fault, false, root_ + "/"),
                                           servers_->Url(c.fault, true, root_ + "/")));
    ServeIndex(c.fixture);
    uint32_t size = 5;
    EXPECT_EQ(GetUpgradableItems2(1, nullptr, &size, 1), KFP_ERR_INDEX_FETCH);
    EXPECT_EQ(size, 0u);
    std::string history = History();
    EXPECT_NE(history.find("status=\"0\" type=\"255\" name=\"(null)\""), std::string::npos)
        << history;
    const std::string journal = kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt"));
    EXPECT_NE(journal.find("Failed to connect to KELO web server!"), std::string::npos);
    EXPECT_NE(journal.find(std::string("Index retrieval failed: ") + c.cause), std::string::npos)
        << journal;
    size = 5;
    EXPECT_EQ(GetAllUpgradableItems(1, nullptr, &size), KFP_ERR_INDEX_FETCH);
    int32_t s1 = 7, s2 = 7;
    size = 5;
    EXPECT_EQ(GetUpgradableItemsForPatchNotifier(1, nullptr, &size, &s1, &s2, 1), c.notifier_code);
  }
}

TEST_F(QueryTest, FullDiskDuringTheIndexDownloadIsReportedAndLogged) {
  ServeIndex();
  // The downloaded index cannot be created: the disk is full.
  kfptest::FaultPlan full;
  full.FailFrom(kfptest::FaultOp::kOpenFile, 1, kfp::kErrDiskFull, u"KFP_TEST-1.dat");
  uint32_t size = 0;
  {
    kfptest::ScopedFaults faults(&full);
    EXPECT_EQ(GetUpgradableItems2(1, nullptr, &size, 1), KFP_ERR_DISK_FULL);
  }
  EXPECT_GE(full.Failed(kfptest::FaultOp::kOpenFile), 1);
  EXPECT_EQ(size, 0u);
  std::string history = History();
  EXPECT_NE(history.find("status=\"0\" type=\"255\" name=\"(null)\" version=\"(null)\""),
            std::string::npos)
      << history;
  EXPECT_NE(kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt"))
                .find("Downloading is aborted due to insufficient disk free space!"),
            std::string::npos);
}

TEST_F(QueryTest, PendingRunAnswersKeepUpdateFirstAndLeavesItsFiles) {
  ServeIndex();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  ASSERT_TRUE(kfptest::Exists(kfp::DataFile(u"model.cdat")));
  // Writes process.xml, the file that makes a run pending; deleting it below ends that state.
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, kfp::g_ModuleItems);
  uint32_t size = 123;
  EXPECT_EQ(IsUpdating(), 1);
  EXPECT_EQ(GetUpgradableItems(1, nullptr, &size), KFP_ERR_RUN_PENDING);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"process.xml")));
  EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"model.cdat")));

  kfp::DeleteProcessFile();
  EXPECT_EQ(IsUpdating(), 0);
  // The flag in memory is enough by itself, without the file.
  kfp::b_isUpdating = 1;
  EXPECT_EQ(IsUpdating(), 1);
}

TEST_F(QueryTest, ValidateDropsWhatIsNowInstalled) {
  ServeIndex();
  std::vector<SWITEM> records;
  ASSERT_EQ(Query(&records), KFP_OK);
  ASSERT_EQ(records.size(), 2u);
  records.push_back(records[0]);  // three records, the application twice
  uint32_t size = 0;
  EXPECT_EQ(ValidateUpgradableItems(records.data(), &size), KFP_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ValidateUpgradableItems(nullptr, &size), KFP_ERR_BAD_ARGUMENT);
  // The BIOS image is now the machine's own.
  kfp::CopyCut(kfp::g_MachineIdentity.BiosVersion, 64, u"KB9.205");
  // The records are tool, BIOS, tool. The BIOS record is dropped, the third moves up to index 1
  // and the size shrinks from three records to two. Duplicates are not merged.
  size = 3 * kRecord;
  EXPECT_EQ(ValidateUpgradableItems(records.data(), &size), KFP_OK);
  EXPECT_EQ(size, 2 * kRecord);
  EXPECT_EQ(kfp::ToUtf8(records[0].Title), "RetrievalTool");
  EXPECT_EQ(kfp::ToUtf8(records[1].Title), "RetrievalTool");
  // Past the remaining records the buffer is zeroed.
  std::vector<uint8_t> zero(kRecord, 0);
  EXPECT_EQ(memcmp(&records[2], zero.data(), kRecord), 0);
}

TEST_F(QueryTest, CheckNowWithoutPreIndexReturnsAtOnce) {
  ServeIndex();
  uint32_t size = 0;
  EXPECT_EQ(GetUpgradableItemsForCheckButton(1, nullptr, &size), KFP_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(servers_
                ->Requests(HttpFault::kNone,
                           root_ + "/pub/KELO/FleetPatch/Release/Notebook/KFP_TEST-1.dat")
                .size(),
            0u);
}

TEST_F(QueryTest, NotifierQueryReportsSpecialItems) {
  ServeIndex();
  uint32_t size = 0;
  int32_t s1 = 7, s2 = 7;
  ASSERT_EQ(GetUpgradableItemsForPatchNotifier(1, nullptr, &size, &s1, &s2, 0),
            KFP_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * kRecord);
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(s2, 0);  // no item of severity 1 with the reminder
  std::vector<SWITEM> records(2);
  // size still holds the two records' bytes from the first call. Both special-item outputs may be
  // null.
  EXPECT_EQ(GetUpgradableItemsForPatchNotifier(1, records.data(), &size, nullptr, nullptr, 0),
            KFP_OK);
  EXPECT_EQ(Names(records), (std::vector<std::string>{"RetrievalTool", "RetrievalBIOS"}));
}

}  // namespace
