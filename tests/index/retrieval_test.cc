// Index retrieval against the update server: the served index files are
// the publishing tool's (tests/support/index_fixtures.h), the server is the
// test run's (tests/support/http_servers.h). Each test serves its files
// below a base address of its own, so tests never see each other's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "diag/analytics.h"
#include "base/text.h"
#include "diag/trace.h"
#include "index/daily.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;
using std::u16string;

// The slash is deliberate: the server and the disk use KFP_TEST-1, while the module is given the
// name as it stands here.
const char16_t kModel[] = u"KFP/TEST-1";
const char16_t kBoard[] = u"BOARD-9";
// Low enough that the catalogue's RetrievalBIOS counts as an update. With KB9.300 in its place the
// item is filtered out.
const char16_t kBios[] = u"KB9.100";

class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    kfptest::ResetModuleState();
    kfp::_blMode = 0;  // usage events are traced, never sent
    rec_.reset(new kfptest::ScopedRecording);
    kfp::g_bDebugFile = 1;
    identity_.Set(kModel, kBoard);

    first_run_.reset(new kfptest::ScopedFirstRun);
    ASSERT_TRUE(first_run_->ok());
    first_run_->Set(0);

    root_ = kfp::ToUtf8(kfptest::UniqueName("idx"));
    UseServerSettings();
    ServeOsNames();
    // The work folder has to exist before ClearState lists it and before tests plant files of
    // their own in it.
    kfptest::MakeDirs(kfp::IndexWorkFolder());
    ClearState();
  }

  void TearDown() override {
    // A null servers_ means that SetUp ended before it touched any module state. TearDown is still
    // called then, and must not go on.
    if (servers_ == nullptr) return;
    ClearState();
    kfp::g_bDebugFile = 0;
    rec_.reset();
    first_run_.reset();
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  // The fixture keys with this test's own base addresses on the server.
  void UseServerSettings() {
    ASSERT_TRUE(kfptest::UseServerSettings(scratch_ / u"kfpsettings.ini",
                                           servers_->Url(HttpFault::kNone, false, root_ + "/"),
                                           servers_->Url(HttpFault::kNone, true, root_ + "/")));
  }

  // The catalogue OS name is the system's own: its version (10.0 under Wine
  // and in the image) looked up in the debug tree's osname.idx.
  void ServeOsNames() {
    ASSERT_TRUE(
        servers_->Put(root_ + "/pub/KELO/FleetPatch/Services/Notebook/Setting/Debug/osname.idx",
                      "[OS_NAME]\r\nMajor10Minor0=Win10\r\n"));
  }

  // Everything a retrieval leaves between calls, and the daily switches.
  void ClearState() {
    for (const char16_t* name :
         {u"model.cdat", u"model.dat", u"idx.ini", u"logtrack.txt", u"osname.idx"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
    std::vector<kfp::DirEntry> entries;
    kfp::Sys().files->ListDirectory(kfp::IndexWorkFolder(), &entries);
    for (const auto& e : entries) kfp::Sys().files->DeleteFile(Work(e.name));
  }

  static u16string Work(const u16string& name) { return kfp::IndexWorkFolder() + u"\\" + name; }

  static std::string IndexPath(const char* tree, const std::string& m) {
    return std::string("pub/KELO/FleetPatch/") + tree + "/Notebook/" + m + ".dat";
  }
  // Serves a fixture as the model's index of `tree`.
  void Serve(const char* fixture, const char* tree = "Release",
             const std::string& m = "KFP_TEST-1") {
    // A failed ASSERT in a helper returns from the helper only. The test goes on, already marked
    // as failed.
    ASSERT_TRUE(servers_->Put(root_ + "/" + IndexPath(tree, m),
                              kfptest::ReadBytes(kfptest::IndexFixture(fixture))));
  }
  // Counts the requests for one index under the current root_, over HTTP and HTTPS together. A
  // test that changes root_ starts again from zero.
  size_t Fetches(const char* tree = "Release", const std::string& m = "KFP_TEST-1") {
    return servers_->Requests(HttpFault::kNone, root_ + "/" + IndexPath(tree, m)).size();
  }

  uint32_t Run(kfp::UpdateItemList* list, int32_t mode = 1, int32_t force = 0,
               const char16_t* model = kModel) {
    list->clear();
    bool board = false;
    uint32_t rc =
        kfp::MyGetUpgradableItems(mode, model, kBios, list, force, kfp::g_MachineIdentity, &board);
    if (board) kfp::ApplyBoardModel();
    return rc;
  }

  static std::vector<std::string> Titles(const kfp::UpdateItemList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(kfp::ToUtf8(item.wszTitle.str()));
    return out;
  }
  static bool Offers(const kfp::UpdateItemList& list, const char* title) {
    auto t = Titles(list);
    return std::find(t.begin(), t.end(), title) != t.end();
  }

  // Says only whether a text was traced, in narrow or wide form, not how often. Loops that need an
  // answer for one case alone clear the recording first.
  bool Traced(const std::string& text) {
    for (const auto& line : rec_->process.narrow_lines)
      if (line.find(text) != std::string::npos) return true;
    for (const auto& line : rec_->process.wide_lines)
      if (kfp::ToUtf8(line).find(text) != std::string::npos) return true;
    return false;
  }
  // The usage event of an index failure with this action, as Send2GA
  // traces it.
  bool IndexEvent(const std::string& action) {
    // The action goes through the same conversions as in the trace, from code page 1252 to UTF-8
    // and then to the encoded form. A plain search for the action's text would miss characters
    // that get encoded.
    return Traced("&ea=" + kfp::Ga_EncodeValue(kfp::ToUtf8(kfp::FromCp1252(action))) +
                  "&el=INDEX&ev=4");
  }
  bool AnyIndexEvent() { return Traced("&el=INDEX&ev=4"); }
  std::string Journal() { return kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt")); }

  // No work file of the retrieval is left in the work folder (other
  // entries an archive brought along may be).
  void ExpectWorkFolderEmpty(const char* other_entry = "") {
    std::vector<kfp::DirEntry> entries;
    kfp::Sys().files->ListDirectory(kfp::IndexWorkFolder(), &entries);
    std::vector<std::string> names;
    // The default empty name matches no entry, so by default every file counts as left over. All
    // such names are gathered first, and a failure prints the whole list.
    for (const auto& e : entries)
      if (kfp::ToUtf8(e.name) != other_entry) names.push_back(kfp::ToUtf8(e.name));
    EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
  }

  HttpServers* servers_ = nullptr;
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  kfptest::ScratchFolder scratch_;
  std::string root_;
  kfptest::TestIdentity identity_;
  std::unique_ptr<kfptest::ScopedFirstRun> first_run_;
};

// Over both transports and both trees: one request, the catalogue's items
// that this machine needs, and nothing left but the kept copy.
TEST_F(RetrievalTest, FetchesVerifiesParsesAndFiltersTheServedIndex) {
  struct Case {
    bool https;
    int32_t mode;
    const char* tree;
  };
  for (const Case& c : {Case{false, 1, "Release"}, Case{true, 1, "Release"},
                        Case{false, 0, "Debug"}, Case{true, 0, "Debug"}}) {
    SCOPED_TRACE(std::string(c.tree) + (c.https ? " over HTTPS" : " over HTTP"));
    ClearState();
    kfp::g_bUseHttps = c.https ? 1 : 0;
    // A new root for each round keeps the request count at 1 and stops a file served in an earlier
    // round from answering. The settings and the OS names depend on root_, so both have to be
    // written again after it changes.
    root_ = kfp::ToUtf8(kfptest::UniqueName("idx"));
    UseServerSettings();
    ServeOsNames();
    Serve("retrieval.dat", c.tree);

    kfp::UpdateItemList list;
    ASSERT_EQ(Run(&list, c.mode), KFP_OK);
    EXPECT_EQ(Fetches(c.tree), 1u);
    EXPECT_TRUE(Offers(list, "RetrievalTool")) << ::testing::PrintToString(Titles(list));
    EXPECT_TRUE(Offers(list, "RetrievalBIOS")) << ::testing::PrintToString(Titles(list));
    EXPECT_TRUE(Traced("Decrypt encrypted index file success"));
    EXPECT_TRUE(Traced("[3.4.8] Index file check passed"));
    EXPECT_NE(Journal().find("Index file check passed"), std::string::npos);
    EXPECT_FALSE(AnyIndexEvent());
    // After a good run only model.cdat stays behind. The deciphered model.dat is removed, and
    // later calls build it again from the kept copy.
    EXPECT_TRUE(kfptest::Exists(kfp::DataFile(u"model.cdat")));
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
    ExpectWorkFolderEmpty();
  }
}

TEST_F(RetrievalTest, AnOlderBiosThanTheMachinesIsFilteredOut) {
  Serve("retrieval.dat");
  kfp::UpdateItemList list;
  ASSERT_EQ(
      kfp::MyGetUpgradableItems(1, kModel, u"KB9.300", &list, 0, kfp::g_MachineIdentity, nullptr),
      KFP_OK);
  EXPECT_FALSE(Offers(list, "RetrievalBIOS"));
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
}

TEST_F(RetrievalTest, TodaysSkipMarkerStopsTheReleaseFetchButNotTheDebugOne) {
  Serve("retrieval.dat", "Release");
  Serve("retrieval.dat", "Debug");
  kfp::Idx_SetDailyMarker(kfp::kSkipIndexKey);
  kfp::Idx_SetDailyMarker(kfp::kOsNameKey);
  // A leftover index from some earlier run. A skipped download must still lead to the clean-up
  // that removes it.
  kfptest::WriteBytes(Work(u"KFP_TEST-1.idx"), "left over");

  kfp::UpdateItemList list;
  // No request is made, yet the caller sees the same state as for a failed download, along with
  // the same event and journal text.
  EXPECT_EQ(Run(&list, 1), HTTPDOWNLOAD_ERROR_STATUS);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Fetches("Release"), 0u);
  EXPECT_EQ(kfp::g_bOSNameFetchedToday, 1);
  EXPECT_TRUE(Traced("[3.3.3] Skip NB encrypted index file download"));
  EXPECT_TRUE(Traced("[3.3.3] b_NbIde = 1, b_NbIdx = 1, b_EBookIde = 1, b_EBookIdx = 1"));
  EXPECT_TRUE(IndexEvent("Sign Index Download fail"));
  EXPECT_NE(Journal().find("error code: 80000007"), std::string::npos);
  EXPECT_FALSE(kfptest::Exists(Work(u"KFP_TEST-1.idx")));  // the clean-up ran

  // Debug mode does not consult the switch.
  kfp::g_bOSNameFetchedToday = 0;
  EXPECT_EQ(Run(&list, 0), KFP_OK);
  EXPECT_EQ(Fetches("Debug"), 1u);
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
  EXPECT_EQ(kfp::g_bOSNameFetchedToday, 0);
}

TEST_F(RetrievalTest, AMarkerOfAnotherDayFetches) {
  Serve("retrieval.dat");
  // The date is written straight to the file, because Idx_SetDailyMarker takes no date. Any day
  // other than today must count as no marker at all.
  kfp::Sys().profile->WriteString(kfp::kIdxSection, kfp::kSkipIndexKey, u"2001-01-01",
                                  kfp::DataFile(kfp::kIdxIniName));
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list, 1), KFP_OK);
  EXPECT_EQ(Fetches(), 1u);
  EXPECT_TRUE(Traced("b_NbIde = 0"));
}

TEST_F(RetrievalTest, AVerifiedCopyOnDiskIsUsedWithoutTheNetwork) {
  // This is the signed container itself, not the enciphered file a server would send. Nothing is
  // served in this test, so a request would end in a 404 and no items.
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"model.dat"),
                                  kfptest::ReadBytes(kfptest::IndexFixture("retrieval.sign"))));
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list), KFP_OK);
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(Traced("[3.4.7] Skip download from server, Idx File "));
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
  // The container on disk is used up by the call. A later one would have to start from the kept
  // copy or from the server.
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
}

TEST_F(RetrievalTest, TheKeptCopyServesLaterCallsUntilForced) {
  Serve("retrieval.dat");
  kfp::UpdateItemList list;
  ASSERT_EQ(Run(&list), KFP_OK);
  ASSERT_EQ(Fetches(), 1u);

  EXPECT_EQ(Run(&list), KFP_OK);  // model.dat rebuilt from model.cdat
  EXPECT_EQ(Fetches(), 1u);
  EXPECT_TRUE(Offers(list, "RetrievalTool"));

  // The force flag makes the call pass over the kept copy that answered the call before it, so the
  // count goes from 1 to 2.
  EXPECT_EQ(Run(&list, 1, 1), KFP_OK);
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
  ExpectWorkFolderEmpty();
}

TEST_F(RetrievalTest, AMissingIndexReturnsTheDownloadStateAndCleansUp) {
  // Both leftovers belong to the model that is asked for. They must be gone after the failure, or
  // an old index could be taken for a fresh one.
  kfptest::WriteBytes(Work(u"KFP_TEST-1.idx"), "old");
  kfptest::WriteBytes(Work(u"KFP_TEST-1.ide"), "old");
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list), HTTPDOWNLOAD_ERROR_STATUS);
  EXPECT_TRUE(list.empty());
  // The server's own log shows that the request was made and answered with 404. With no request
  // logged, at(0) throws and the test fails.
  EXPECT_EQ(servers_->Requests(HttpFault::kNone, root_ + "/" + IndexPath("Release", "KFP_TEST-1"))
                .at(0)
                .status,
            404);
  EXPECT_TRUE(IndexEvent("Sign Index Download fail"));
  EXPECT_NE(Journal().find("Fail to connect to server or can't find index file in server, error "
                           "code: 80000007"),
            std::string::npos);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.cdat")));
  ExpectWorkFolderEmpty();
}

// Downloaded files that cannot be unwrapped: the code, the trace and the
// event of each step, and no work file left.
TEST_F(RetrievalTest, AnIndexThatCannotBeUnwrappedIsRejected) {
  struct Case {
    const char* fixture;
    const char* trace;
    const char* action;
    const char* other_entry;  // what the archive held besides
  };
  // Each row fails at a different point or with different data, but the caller gets
  // KFP_ERR_INDEX_UNWRAP for all of them. Only the trace and the event action tell them apart.
  // good.sign is a container served without the cipher around it, so it is rejected like a damaged
  // file.
  const Case cases[] = {
      {"index-bare.dat", "RC_DAT_COMPRESSED: can't create zip!", "Sign Index Unzip fail", ""},
      {"retrieval-no-sign.dat", "RC_DAT_COMPRESSED: a bad zip file!", "Bad Sign Index Zip",
       "OTHER.sign"},
      {"cipher-32.bin", "RC_DAT_ERROR or RC_DAT_UNKNOWN", "Sign Index Download fail", ""},
      {"retrieval-last-byte-changed.dat", "AES decrypt failed!", "Bad Index File", ""},
      {"good.sign", "AES decrypt failed!", "Bad Index File", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ClearState();
    // Cleared for each case, because several rows share a trace text or an action, and a match
    // left from an earlier row would hide a missing one.
    rec_->process.narrow_lines.clear();
    rec_->process.wide_lines.clear();
    Serve(c.fixture);
    kfp::UpdateItemList list;
    EXPECT_EQ(Run(&list), KFP_ERR_INDEX_UNWRAP);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(Traced(c.trace));
    EXPECT_TRUE(IndexEvent(c.action));
    EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
    ExpectWorkFolderEmpty(c.other_entry);
  }
}

TEST_F(RetrievalTest, AnArchiveWithOnlyTheBoardsContainerIsAccepted) {
  Serve("retrieval-board.dat");
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list), KFP_OK);
  // The module looks for a container under the board's name too, so an archive without one for the
  // system model still gives a normal result.
  EXPECT_TRUE(Traced("RC_DAT_NORMAL!"));
  EXPECT_TRUE(Traced("[3.4.7] Copy idx file succeeded"));
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
  ExpectWorkFolderEmpty();
}

TEST_F(RetrievalTest, AModelWithASlashUsesUnderscoreNames) {
  // The identity and the model passed to Run carry the slash, while the served file and the work
  // files use AB_CD.
  identity_.Set(u"AB/CD", kBoard);
  Serve("retrieval-ab_cd.dat", "Release", "AB_CD");
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list, 1, 0, u"AB/CD"), KFP_OK);
  EXPECT_EQ(Fetches("Release", "AB_CD"), 1u);
  EXPECT_TRUE(Traced("wszModelNameOri = AB/CD, wszModelName = AB_CD"));
  EXPECT_TRUE(Traced("AB_CD.idx"));
  EXPECT_TRUE(Offers(list, "RetrievalTool"));

  for (const char16_t* name : {u"AB_CD.idx", u"AB_CD.ide", u"AB_CD.dat", u"AB_CD.keep"})
    kfptest::WriteBytes(Work(name), "x");
  // Called with the slash form, so the function has to make the file name itself. It removes the
  // three known extensions and leaves AB_CD.keep, which shows that it does not delete by model
  // name alone.
  kfp::RemoveIndexFiles(u"AB/CD");
  EXPECT_FALSE(kfptest::Exists(Work(u"AB_CD.idx")));
  EXPECT_FALSE(kfptest::Exists(Work(u"AB_CD.ide")));
  EXPECT_FALSE(kfptest::Exists(Work(u"AB_CD.dat")));
  EXPECT_TRUE(kfptest::Exists(Work(u"AB_CD.keep")));
  EXPECT_TRUE(Traced("Delete index file: "));
  EXPECT_TRUE(Traced("Delete encrypted index file: "));
}

// One changed byte anywhere in what the server sends: no item, ever, and
// an index usage event; a later call from the kept copy offers nothing
// either.
TEST_F(RetrievalTest, ATamperedIndexNeverYieldsAnItem) {
  struct Case {
    const char* fixture;
    const char* action;  // null: any index event
  };
  const Case cases[] = {
      {"retrieval-cipher-changed.dat", nullptr},
      {"retrieval-signature-changed.dat", "Sign Index sign check fail\xA1\xA8"},
      {"retrieval-payload-changed.dat", "Sign Index sign check fail\xA1\xA8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ClearState();
    rec_->process.narrow_lines.clear();
    rec_->process.wide_lines.clear();
    Serve(c.fixture);
    kfp::UpdateItemList list;
    uint32_t rc = Run(&list);
    // Either code is allowed, because the step that notices the damage decides it. A broken
    // wrapping gives the unwrap error, whereas a refused signature ends as KFP_OK with no items.
    // The empty list is therefore the check that counts.
    EXPECT_TRUE(rc == KFP_OK || rc == KFP_ERR_INDEX_UNWRAP) << std::hex << rc;
    EXPECT_TRUE(list.empty()) << ::testing::PrintToString(Titles(list));
    EXPECT_TRUE(c.action != nullptr ? IndexEvent(c.action) : AnyIndexEvent());
    EXPECT_FALSE(Traced("Decrypt encrypted index file success"));
    EXPECT_FALSE(kfptest::Exists(Work(u"KFP_TEST-1.idx")));
    EXPECT_EQ(Journal().find("Index file check passed"), std::string::npos);

    // An unforced and then a forced repeat must end like the first call, so neither what is left
    // on disk nor a new download of the same bytes gets an item through.
    EXPECT_EQ(Run(&list), rc);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(Run(&list, 1, 1) == rc && list.empty());
  }
}

// A refused index is a failure, never an empty catalogue, and does not
// stick: the container and its kept copy go, and the next call without the
// force flag fetches the index again.
TEST_F(RetrievalTest, ASignatureFailureRemovesTheContainerSoTheNextCallFetches) {
  Serve("retrieval-signature-changed.dat");
  kfp::UpdateItemList list;
  EXPECT_EQ(Run(&list), KFP_ERR_INDEX_UNWRAP);
  EXPECT_TRUE(Traced("Decrypt encrypted index file failed"));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.cdat")));
  Serve("retrieval.dat");
  EXPECT_EQ(Run(&list), KFP_OK);
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_TRUE(Offers(list, "RetrievalTool"));
}

TEST_F(RetrievalTest, TheWorkFilesOfAnUnwrapAreRemovedAndAStaleContainerIsNotUsed) {
  // A container left by an interrupted run must not stand in for the one a
  // bad archive lacks.
  ASSERT_TRUE(kfptest::WriteBytes(Work(u"KFP_TEST-1.sign"),
                                  kfptest::ReadBytes(kfptest::IndexFixture("retrieval.sign"))));
  ASSERT_TRUE(
      kfptest::WriteBytes(kfp::DataFile(u"model.cdat"),
                          kfptest::ReadBytes(kfptest::IndexFixture("retrieval-no-sign.dat"))));
  EXPECT_EQ(kfp::UnwrapIndexFile(kfp::DataFile(u"model.cdat"), kfp::DataFile(u"model.dat"), kModel,
                                 kfp::g_MachineIdentity.Type2Model),
            KFP_ERR_INDEX_UNWRAP);
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
  ExpectWorkFolderEmpty("OTHER.sign");
}

// The archive is not trusted before its signature is checked: what it
// may unpack is bounded, and nothing it brings beyond the container stays.
TEST_F(RetrievalTest, AnArchiveUnpacksWithinBoundsAndLeavesNothingBehind) {
  struct Case {
    const char* fixture;
    uint32_t result;
  } cases[] = {
      {"retrieval-planted.dat", KFP_OK},
      {"retrieval-huge-entry.dat", KFP_ERR_INDEX_UNWRAP},
      {"retrieval-many-entries.dat", KFP_ERR_INDEX_UNWRAP},
  };
  for (const Case& c : cases) {
    ClearState();
    Serve(c.fixture);
    kfp::UpdateItemList list;
    // The fetch is forced, so each case reads the file it has just served whatever the disk holds.
    EXPECT_EQ(Run(&list, 1, 1), c.result) << c.fixture;
    if (c.result == KFP_OK) {
      EXPECT_TRUE(Offers(list, "RetrievalTool")) << c.fixture;
    } else {
      EXPECT_TRUE(Traced("Archive refused: ")) << c.fixture;
      EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat"))) << c.fixture;
    }
    // No other entry is allowed here, unlike in the test above. Even the archive that is accepted
    // must leave none of its additional entries, and the check on the next line names the planted
    // one.
    ExpectWorkFolderEmpty();
    EXPECT_FALSE(kfptest::Exists(Work(u"planted"))) << c.fixture;
  }
}

}  // namespace
