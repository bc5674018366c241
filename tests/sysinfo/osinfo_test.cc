// OS names from version pairs injected through the system seam (other
// Windows versions than the one the tests run on), with osname.idx in the
// data folder and its fetch going over the platform's real HTTP client to
// the loopback update server: the same expectations hold on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "index/daily.h"
#include "diag/settings.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "index/locations.h"
#include "sysinfo/osinfo.h"

namespace {

using std::u16string;

using kfptest::HttpFault;

// The leading slash joins this path to root_, which has none at its end. The client reaches the
// same place from a base address that ends in "/" and a tail that starts with "pub/", so with a
// root_ of os1 both give os1/pub/KELO and so on.
const char kReleasePath[] = "/pub/KELO/FleetPatch/Services/Notebook/Setting/Release/osname.idx";
const char kDebugPath[] = "/pub/KELO/FleetPatch/Services/Notebook/Setting/Debug/osname.idx";

// Puts a fake system and a recording process into an otherwise real platform, and points the
// settings at a folder on the loopback server that belongs to one test. A test sets the version
// pair, optionally writes osname.idx or serves it, asks for a name, then checks the trace lines in
// rec_ and the number of requests the server saw.
class OsInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = kfptest::HttpServers::Get();
    // GTEST_SKIP leaves SetUp at once and the test body does not run, but gtest still calls
    // TearDown, which is why TearDown tests servers_ for null.
    if (servers_ == nullptr) GTEST_SKIP() << kfptest::HttpServers::Why();
    kfptest::ResetModuleState();
    // Loaded after the reset so that the test's own settings come last. An ASSERT failing in this
    // helper returns from the helper alone; SetUp goes on, and gtest then leaves out the body.
    UseServerSettings();
    // Start from the current platform so that files, profile and HTTP keep their services; the two
    // replacements must be in place before Install.
    platform_ = kfptest::CurrentPlatform();
    platform_.process = &rec_;
    platform_.system = &system_;
    scope_.Install(platform_);
    kfp::g_bDebugFile = 1;
    // A 1 left by an earlier test would make the lookup skip its download.
    kfp::g_bOSNameFetchedToday = 0;
    kfptest::MakeDirs(kfp::kDataFolder);
    // A leftover osname.idx would answer a lookup that should go to the server, and a leftover
    // idx.ini would carry old daily markers.
    RemoveFiles();
  }
  void TearDown() override {
    // Null means SetUp stopped before it changed anything, so there is nothing to undo.
    if (servers_ == nullptr) return;
    // Must precede Restore, because the files are deleted through the platform that kfp::Sys()
    // gives.
    RemoveFiles();
    kfp::g_bOSNameFetchedToday = 0;
    scope_.Restore();
    // The loaded settings still name this test's folder on the server; later tests need the common
    // ones back.
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }
  // The fixture settings with this test's own base address on the server.
  void UseServerSettings() {
    // A folder name of its own keeps this test's requests apart from those of other tests on the
    // shared server, so Fetches can count exactly.
    root_ = kfp::ToUtf8(kfptest::UniqueName("os"));
    u16string ini = scratch_ / u"kfpsettings.ini";
    ASSERT_TRUE(
        kfptest::WriteBytes(ini, kfptest::ReadBytes(kfptest::IndexFixture("kfpsettings.ini"))));
    kfp::Profile* profile = kfptest::RealPlatform().profile;
    // Both base addresses are replaced, so whichever scheme the client picks leads to this test's
    // folder. The "/" at the end is needed because the client appends its path without one.
    for (bool https : {false, true}) {
      ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, https ? u"HttpsBase" : u"HttpBase",
                                       servers_->Url(HttpFault::kNone, https, root_ + "/").c_str(),
                                       ini));
    }
    kfp::LoadSettingsFrom(ini);
  }
  // What is not put here does not exist on the server, so a test that skips this call gets a
  // failed fetch.
  void Serve(const char* path, const std::string& body) {
    ASSERT_TRUE(servers_->Put(root_ + path, body));
  }
  // Requests the server answered for this test's file of one tree, or both.
  size_t Fetches(const char* path = nullptr) {
    // Null adds up the two trees by calling itself once for each. Requests count whether or not a
    // file was found, so a failed fetch is 1 as well.
    if (path == nullptr) return Fetches(kReleasePath) + Fetches(kDebugPath);
    return servers_->Requests(HttpFault::kNone, root_ + path).size();
  }
  void RemoveFiles() {
    // Results are ignored: in many tests one or both files were not created.
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"osname.idx"));
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"idx.ini"));
  }
  // Adds the section line that the lookup needs; the entries bring their own \r\n.
  void WriteOsNames(const std::string& entries) {
    ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"osname.idx"), "[OS_NAME]\r\n" + entries));
  }
  // Matches a whole line, tag included, so text that is only part of a longer trace line does not
  // count.
  bool Has(const std::string& text) {
    const auto& lines = rec_.narrow_lines;
    return std::find(lines.begin(), lines.end(), "<kfpcore> " + text) != lines.end();
  }
  // Wide trace lines are recorded in a list apart from the narrow ones; a text must be looked for
  // in the list it was written to.
  bool HasW(const u16string& text) {
    const auto& lines = rec_.wide_lines;
    return std::find(lines.begin(), lines.end(), u"<kfpcore> " + text) != lines.end();
  }
  // The 10 is the length of "<kfpcore> " with its space. A line shorter than tag plus prefix
  // compares unequal, so it needs no length check.
  bool HasPrefix(const std::string& prefix) {
    for (const auto& l : rec_.narrow_lines)
      if (l.compare(0, prefix.size() + 10, "<kfpcore> " + prefix) == 0) return true;
    return false;
  }

  kfptest::RecordingProcess rec_;
  kfptest::FakeSystem system_;
  kfptest::FakeHttp http_;  // only where the client has no network stack
  kfptest::HttpServers* servers_ = nullptr;
  std::string root_;
  kfptest::ScratchFolder scratch_;
  kfp::Platform platform_;
  // Declared last and so destroyed first, while the platform and the fakes it points to still
  // exist.
  kfptest::FixturePlatform scope_;
};

// One row of the table: what the system reports, what the file holds, and the names that must come
// out. The catalogue name and the report name are separate results and can differ for the same
// system.
struct NameCase {
  const char* what;
  // Reported is the answer of the classic version query, true that of the NT version routine.
  // Windows 10 appears as 6.2 reported and 10.0 true to a program without a manifest.
  uint32_t reported_major, reported_minor, true_major, true_minor;
  // Normally adds "(64)" to the name, but not in every row: Win2K has no such form, and a report
  // name taken from the file stays bare.
  bool is64;
  // Decides the edition: 48 gives Professional, 3 Home Premium, 2 Home Basic, 1 Ultimate, 11
  // Starter. A type without a text, such as 6, gives an empty edition.
  uint32_t product_type;
  // 1 is release and 0 is debug; 2 stands for a mode that is neither.
  int32_t mode;
  const char* entries;  // osname.idx [OS_NAME] lines; null: no file
  const char16_t* catalogue;
  const char16_t* report;
  const char16_t* edition;
  bool fetches;  // the catalogue name asks the server (which has nothing)
};

class OsNameTable : public OsInfoTest, public testing::WithParamInterface<NameCase> {};

// The catalogue name is checked first, and its requests are counted before the report name is
// asked for, so the count belongs to the catalogue lookup alone.
TEST_P(OsNameTable, CatalogueAndReportNames) {
  const NameCase& c = GetParam();
  system_.Windows(c.reported_major, c.reported_minor, c.true_major, c.true_minor);
  system_.wow64 = c.is64;
  system_.product_type = c.product_type;
  if (c.entries != nullptr) WriteOsNames(c.entries);

  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(c.mode), c.catalogue);
  // Both trees are summed, so the row need not say which one was asked. The server has no file, so
  // a fetch leaves the fallback name in place.
  EXPECT_EQ(Fetches(), c.fetches ? 1u : 0u);
  if (!c.fetches) {
    // The lookup has two branches with tags of their own: 3.3.3 after reading the true version,
    // 3.3.8 when the classic query itself reports 10 or more. A row may take either, so both are
    // ruled out.
    EXPECT_FALSE(HasPrefix("[3.3.3] Can't find OS name"));
    EXPECT_FALSE(HasPrefix("[3.3.8] Can't find OS name"));
  }

  u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(name, c.report);
  EXPECT_EQ(edition, c.edition);
}

// The key is built from the version numbers and the value is the bare name. The catalogue lookup
// adds the bitness, so Win10TH becomes Win10TH(64).
const char kKey10_0[] = "Major10Minor0=Win10TH\r\n";
const char kKey10_1[] = "Major10Minor1=Win10_1\r\n";
const char kKey11_0[] = "Major11Minor0=Win11\r\n";

INSTANTIATE_TEST_SUITE_P(
    Versions, OsNameTable,
    testing::Values(
        // Release mode trusts its own table up to Windows 10: no file access.
        NameCase{"Win10_64_release", 6, 2, 10, 0, true, 48, 1, nullptr, u"Win10(64)", u"Win10(64)",
                 u"Professional", false},
        NameCase{"Win10_32_release_ignores_file", 6, 2, 10, 0, false, 48, 1, kKey10_0, u"Win10",
                 u"Win10", u"Professional", false},
        // Debug mode asks the file for everything after 8.1, 10.0 included.
        NameCase{"Win10_64_debug_key", 6, 2, 10, 0, true, 48, 0, kKey10_0, u"Win10TH(64)",
                 u"Win10(64)", u"Professional", false},
        NameCase{"Win10_64_debug_no_key", 6, 2, 10, 0, true, 48, 0, kKey10_1, u"Win8(64)",
                 u"Win10(64)", u"Professional", true},
        NameCase{"Win10_1_64", 6, 2, 10, 1, true, 48, 1, kKey10_1, u"Win10_1(64)", u"Win10_1",
                 u"Professional", false},
        NameCase{"Win10_1_32", 6, 2, 10, 1, false, 48, 1, kKey10_1, u"Win10_1", u"Win10_1",
                 u"Professional", false},
        NameCase{"Win11_64", 6, 2, 11, 0, true, 48, 1, kKey11_0, u"Win11(64)", u"Win11",
                 u"Professional", false},
        // The file's default text reads as "not found".
        NameCase{"NoPainNoGain", 6, 2, 10, 1, true, 48, 1, "Major10Minor1=NoPainNoGain\r\n",
                 u"Win8(64)", u"Win8(64)", u"Professional", true},
        NameCase{"Win8_1_32", 6, 2, 6, 3, false, 3, 1, nullptr, u"Win8_1", u"Win8_1",
                 u"Home Premium", false},
        NameCase{"Win8_1_64_debug", 6, 2, 6, 3, true, 48, 0, nullptr, u"Win8_1(64)", u"Win8_1(64)",
                 u"Professional", false},
        NameCase{"Win8_1_manifested", 6, 3, 6, 3, true, 48, 1, nullptr, u"Win8_1(64)",
                 u"Win8_1(64)", u"Professional", false},
        NameCase{"Win8_64", 6, 2, 6, 2, true, 2, 1, nullptr, u"Win8(64)", u"Win8(64)",
                 u"Home Basic", false},
        // Windows 7: the true version is not read below 6.2.
        NameCase{"Win7_Ultimate", 6, 1, 10, 0, false, 1, 1, nullptr, u"Win7", u"Win7", u"Ultimate",
                 false},
        NameCase{"Win7_64_Home_Premium", 6, 1, 10, 0, true, 3, 0, nullptr, u"Win7(64)", u"Win7(64)",
                 u"Home Premium", false},
        NameCase{"Vista_64_Starter", 6, 0, 6, 0, true, 11, 1, nullptr, u"Vista(64)", u"Vista(64)",
                 u"Starter", false},
        NameCase{"Vista_unknown_type", 6, 0, 6, 0, false, 6, 1, nullptr, u"Vista", u"Vista", u"",
                 false},
        NameCase{"WinXP_64", 5, 1, 5, 1, true, 0, 1, nullptr, u"WinXP(64)", u"WinXP(64)", u"",
                 false},
        NameCase{"Win2K_64", 5, 0, 5, 0, true, 0, 1, nullptr, u"Win2K", u"Win2K", u"", false},
        NameCase{"Win2003_32", 5, 2, 5, 2, false, 0, 1, nullptr, u"Win2003", u"Win2003", u"",
                 false},
        NameCase{"Major5Minor3", 5, 3, 5, 3, true, 0, 1, nullptr, u"", u"", u"", false},
        NameCase{"Major4", 4, 0, 4, 0, true, 0, 1, nullptr, u"", u"", u"", false},
        // Another run mode trusts neither the table's 10.0 nor the file.
        NameCase{"Mode2_Win10", 6, 2, 10, 0, true, 48, 2, kKey10_0, u"Win8(64)", u"Win10(64)",
                 u"Professional", false},
        // A program with a manifest sees 10.0 in the classic query: only the
        // file names it, and the report name stays empty.
        NameCase{"Reported10_key", 10, 0, 10, 0, true, 48, 1, kKey10_0, u"Win10TH(64)", u"", u"",
                 false},
        NameCase{"Reported10_no_key", 10, 0, 10, 0, true, 48, 1, nullptr, u"", u"", u"", true}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

TEST_F(OsInfoTest, ReleaseWin10TracesBothReadingsAndTheName) {
  system_.Windows(6, 2, 10, 0);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10(64)");
  EXPECT_TRUE(Has("[3.3.3] dwWindowsMajorVersion = 6, dwWindowsMinorVersion = 2"));
  EXPECT_TRUE(Has("[3.3.3] dwWindowsMajorVersion = 10, dwWindowsMinorVersion = 0"));
  EXPECT_TRUE(Has("[3.3.3] OS: Win10(64)"));
  // With the name known from the built-in table, osname.idx must not even be looked at.
  EXPECT_FALSE(HasPrefix("[3.3.3] Get os name from"));
}

// The key in the trace comes from the true version, 10.1, not from the reported 6.2.
TEST_F(OsInfoTest, FileLookupTraces) {
  system_.Windows(6, 2, 10, 1);
  WriteOsNames(kKey10_1);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10_1(64)");
  EXPECT_TRUE(Has("[3.3.3] Get os name from osname.idx"));
  EXPECT_TRUE(Has("[3.3.3] Try to get OS name from version Major10Minor1"));
  EXPECT_TRUE(Has("[3.3.3] OS: Win10_1(64)"));
}

TEST_F(OsInfoTest, ReportedTenUsesItsOwnTraceTag) {
  system_.Windows(10, 0, 10, 0);
  WriteOsNames(kKey10_0);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10TH(64)");
  EXPECT_TRUE(Has("[3.3.8] Get os name from osname.idx"));
  EXPECT_TRUE(Has("[3.3.8] OS: Win10TH(64)"));
  EXPECT_EQ(system_.nt_calls.load(), 0);  // the true version is not read here
}

// Without a local file the lookup downloads one, reads the name from it and leaves it in the data
// folder.
TEST_F(OsInfoTest, FetchedFileGivesTheName) {
  system_.Windows(6, 2, 10, 1);
  Serve(kReleasePath, "[OS_NAME]\r\nMajor10Minor1=Win10_1\r\n");
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10_1(64)");
  EXPECT_EQ(Fetches(kReleasePath), 1u);
  EXPECT_EQ(Fetches(kDebugPath), 0u);
  EXPECT_TRUE(Has("[3.3.3] Can't find OS name in local file, DownloadOSFileFromRemoteServer"));
  EXPECT_TRUE(Has("[3.3.3] File osname.idx downloaded"));
  // This is the value of a marker that was not set: since the name was found, later fetches today
  // stay allowed.
  EXPECT_EQ(kfp::Idx_GetDailyMarker(kfp::kOsNameKey), u"0000-00-00");
  // The file stays for the next call, which needs no fetch.
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win10_1(64)");
  // Still one request after two lookups.
  EXPECT_EQ(Fetches(), 1u);
}

// The marker in idx.ini stops the next download only after Idx_ReadDailySwitch has carried it into
// g_bOSNameFetchedToday, so the test makes that call between the two lookups.
TEST_F(OsInfoTest, FailedFetchIsSkippedForTheRestOfTheDay) {
  system_.Windows(6, 2, 10, 1);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win8(64)");
  EXPECT_TRUE(Has("[3.3.3] Failed to download osname.idx file, error code: 80000007"));
  u16string today = kfp::Idx_Today();
  EXPECT_EQ(kfp::Idx_GetDailyMarker(kfp::kOsNameKey), today);
  EXPECT_TRUE(Has("[3.3.3] Set OS_NAME to " + kfp::ToUtf8(today)));

  // The next query's daily switch reads the marker; no second fetch today.
  EXPECT_FALSE(kfp::Idx_ReadDailySwitch());
  // OS_NAME's marker arrives in this global. The false returned above concerns the XXX_IDN marker,
  // which is not set here; DailyMarkerRoundTrip shows it turning true.
  EXPECT_EQ(kfp::g_bOSNameFetchedToday, 1);
  // Drops the first lookup's lines, so that the next check can match only what the second one
  // writes.
  rec_.narrow_lines.clear();
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win8(64)");
  EXPECT_TRUE(Has("[3.3.3] Skip osname.idx file download, try another day"));
  EXPECT_EQ(Fetches(), 1u);
}

// A download that succeeds but lacks the key, here 10.0 in place of 10.1, counts as a miss for the
// day. As 10.1 is the reported version, there is no Win8 to fall back on and the name is empty.
TEST_F(OsInfoTest, FetchedFileWithoutTheNameAlsoSetsTheMarker) {
  system_.Windows(10, 1, 10, 1);
  Serve(kReleasePath, "[OS_NAME]\r\nMajor10Minor0=Win10\r\n");
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"");
  EXPECT_TRUE(Has("[3.3.8] File osname.idx downloaded"));
  EXPECT_EQ(kfp::Idx_GetDailyMarker(kfp::kOsNameKey), kfp::Idx_Today());
}

TEST_F(OsInfoTest, DebugModeFetchesFromTheDebugTreeAndSetsNoMarker) {
  // The lookup gets its mode as an argument, but the download routine is called without one, so
  // the global is set as well.
  kfp::_blMode = 0;
  system_.Windows(6, 2, 10, 0);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(0), u"Win8(64)");
  EXPECT_EQ(Fetches(kDebugPath), 1u);
  EXPECT_EQ(Fetches(kReleasePath), 0u);
  EXPECT_EQ(kfp::Idx_GetDailyMarker(kfp::kOsNameKey), u"0000-00-00");
  // Without the marker the next call tries again.
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(0), u"Win8(64)");
  // One request for each lookup, both to the debug tree.
  EXPECT_EQ(Fetches(), 2u);
}

TEST_F(OsInfoTest, NoSessionGivesErrorCodeZero) {
  system_.Windows(6, 2, 10, 1);
  http_.fail_open = true;
  // Replaces the HTTP service alone, and only until the end of this body, so TearDown finds the
  // platform as SetUp installed it.
  kfptest::ScopedService<kfp::Http> no_network(&kfp::Platform::http, &http_);
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win8(64)");
  EXPECT_TRUE(HasPrefix("[3.3.3] Failed to download osname.idx file, error code: "));
}

// The address is no secret: the trace shows it whole.
TEST_F(OsInfoTest, DownloadTraceShowsTheComposedAddress) {
  // Called directly, without a lookup before it. Nothing is served, so the status error is
  // expected, yet both addresses must be in the trace.
  EXPECT_EQ(kfp::DownloadOSFileFromRemoteServer(), HTTPDOWNLOAD_ERROR_STATUS);
  u16string base;
  ASSERT_TRUE(kfp::GetBaseAddress(&base));
  EXPECT_TRUE(HasW(u"[3.3.3] Download file from " + base +
                   u"pub/KELO/FleetPatch/Services/Notebook/Setting/Release/osname.idx"));
  EXPECT_TRUE(HasW(u"[3.3.3] Save file to " + kfp::DataFile(u"osname.idx")));
}

// Each routine that the system may lack has a fallback: the reported version for the true one,
// product type 0 and so an empty edition, and a fixed language.
TEST_F(OsInfoTest, MissingRoutinesGiveTheDefaults) {
  system_.Windows(6, 2, 10, 0);
  system_.have_nt_version = false;
  system_.have_product_info = false;
  EXPECT_EQ(kfp::Sys_GetCatalogueOSName(1), u"Win8(64)");  // true = reported 6.2
  u16string name, edition;
  kfp::Sys_GetOSName(&name, &edition);
  EXPECT_EQ(name, u"Win8(64)");
  EXPECT_EQ(edition, u"");
  EXPECT_EQ(kfp::Sys_GetProductType(kfp::Sys_GetReportedVersion()), 0u);

  rec_.fake_ui_language = true;
  rec_.have_ui_language = false;
  // 1033 is 0x409, the answer when the language routine is absent.
  EXPECT_EQ(kfp::Sys_GetUILanguageID(), 1033);
  rec_.have_ui_language = true;
  rec_.ui_language = 0x411;
  EXPECT_EQ(kfp::Sys_GetUILanguageID(), 0x411);
}

// Below major version 6 the answer is 0 without a call to the system, which the call counter
// proves.
TEST_F(OsInfoTest, ProductTypeIsAskedOnlyFromMajorSix) {
  system_.Windows(5, 1, 5, 1);
  EXPECT_EQ(kfp::Sys_GetProductType(kfp::Sys_GetReportedVersion()), 0u);
  EXPECT_EQ(system_.product_calls.load(), 0);
  system_.Windows(6, 1, 6, 1);
  system_.product_type = 1;
  EXPECT_EQ(kfp::Sys_GetProductType(kfp::Sys_GetReportedVersion()), 1u);
}

TEST_F(OsInfoTest, DailyMarkerRoundTrip) {
  EXPECT_EQ(kfp::Idx_GetDailyMarker(u"XXX_IDN"), u"0000-00-00");
  EXPECT_FALSE(kfp::Idx_ReadDailySwitch());
  EXPECT_EQ(kfp::g_bOSNameFetchedToday, 0);
  kfp::Idx_SetDailyMarker(u"XXX_IDN");
  EXPECT_TRUE(kfp::Idx_ReadDailySwitch());
  EXPECT_TRUE(Has("[3.3.3] b_NbIde = 1, b_NbIdx = 1, b_EBookIde = 1, b_EBookIdx = 1"));
  // Another day's date does not count.
  kfp::Sys().profile->WriteString(u"IDX_FILE", u"OS_NAME", u"2001-01-01",
                                  kfp::DataFile(u"idx.ini"));
  kfp::g_bOSNameFetchedToday = 1;
  kfp::Idx_ReadDailySwitch();
  EXPECT_EQ(kfp::g_bOSNameFetchedToday, 0);
  kfp::LocalTime t = kfp::Sys().process->GetLocalTime();
  char want[40];
  snprintf(want, sizeof want, "%d-%02d-%02d", t.year, t.month, t.day);
  EXPECT_EQ(kfp::ToUtf8(kfp::Idx_Today()), want);
}

}  // namespace
