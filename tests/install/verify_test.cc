// The two package gates: the RSA package signature before unpacking, the
// size and Authenticode checks after it, the program names they check and
// the status rows of one Authenticode verification.
#include "install/verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "diag/trace.h"
#include "diag/settings.h"
#include "index/unzip.h"
#include "platform/platform.h"
#include "platform/trust.h"
#include "platform/wrappers.h"
#include "support/authenticode_fixtures.h"
#include "support/index_fixtures.h"
#include "support/faults.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::u16string;
using kfptest::FaultOp;

// Turns pairs of hex digits into bytes: "0aff" gives 0x0a and 0xff. A last digit without a partner
// is dropped, an empty text gives no bytes, and a pair that does not start with a hex digit makes
// std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class PackageCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::AuthenticodeFixtures().empty()) << kfptest::AuthenticodeFixturesWhy();
    kfptest::ResetModuleState();
    kfp::_blMode = 0;  // usage events are traced, never sent
    kfp::g_bDebugFile = 1;
    kfptest::UseFixtureSettings();
    first_run_.reset(new kfptest::ScopedFirstRun);
    ASSERT_TRUE(first_run_->ok());
    first_run_->Set(0);
    kfptest::MakeDirs(kfp::DataPath());
    Cleanup();

    platform_ = kfptest::CurrentPlatform();
    platform_.process = &rec_;
    scope_.Install(platform_);
    // Message boxes (text; caption, type, owner) and window lookups are
    // recorded; the system's own still answer (without a display a box
    // returns at once; no main window is open) unless a test opens one.
    ui_.Record(FaultOp::kMessageBox).Record(FaultOp::kFindWindow);
    faults_.reset(new kfptest::ScopedFaults(&ui_));
    context_.model = "KFP/TEST-1";
  }

  void TearDown() override {
    faults_.reset();
    scope_.Restore();
    Cleanup();
    kfp::g_bDebugFile = 0;
    first_run_.reset();
    kfptest::ResetModuleState();
  }

  // Removes the three files that carry state from one test to the next: the journal read by
  // Journal, the list read by BlackListed, and the marker that TestModeMessageBoxes writes, which
  // would make later tests open message boxes.
  static void Cleanup() {
    for (const char16_t* name : {u"logtrack.txt", u"list.ini", u"kfpqtc"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
  }

  // Every verification answers `status` with `last_error`, without the
  // system's verifier; verifications and their closings are counted, the
  // paths recorded.
  void AnswerTrust(uint32_t status, uint32_t last_error) {
    ui_.AnswerFrom(FaultOp::kTrustVerify, 1, status).WithNative(last_error);
    ui_.Record(FaultOp::kTrustVerify);
  }
  int Verifies() const { return ui_.Calls(FaultOp::kTrustVerify); }
  // The texts of the message boxes shown.
  std::vector<u16string> Boxes() const {
    std::vector<u16string> out;
    for (const auto& call : ui_.Recorded(FaultOp::kMessageBox)) out.push_back(call.text);
    return out;
  }

  // A working folder holding copies of fixture files under new names.
  u16string Folder(std::initializer_list<std::pair<const char*, const char*>> files) {
    // Each pair is the fixture's name, then its new name. Repeated calls add to the same working
    // folder, and the path comes back without a final backslash, so callers add their own.
    for (const auto& f : files)
      EXPECT_TRUE(kfptest::WriteBytes(work_ / kfp::Widen(f.second),
                                      kfptest::ReadBytes(kfptest::AuthenticodeFixture(f.first))));
    return work_.path();
  }

  // An item for the package file at `path` with the pack-sig of `sig_file`.
  static kfp::UPDATE_ITEM Item(const u16string& path, const char* sig_file) {
    kfp::UPDATE_ITEM item;
    // Title and version are part of what the helpers below search for: Events expects the label
    // "VerifyTool-1.2.3", and BlackListed reads the section "VerifyTool". Change them together.
    kfp::CopyCut(item.wszTitle, 100, u"VerifyTool");
    kfp::CopyCut(item.wszVersion, 100, u"1.2.3");
    kfp::CopyCut(item.wszDestPath, 1024, path);
    kfp::CopyCut(item.wszZipPath, 512, u"pub/KELO/pkg/VerifyTool.zip");
    kfp::CopyCut(item.wszZipHash, 65, u16string(64, u'0'));
    std::string text = kfptest::ReadBytes(kfptest::AuthenticodeFixture(sig_file));
    // The 256 signature bytes are the first 512 hex digits of the file; whatever follows, such as
    // a line end, is cut off. A shorter file gives fewer bytes, which fails the test and skips the
    // copy, so memcpy does not read past the vector.
    std::vector<uint8_t> sig = FromHex(text.substr(0, 512));
    EXPECT_EQ(sig.size(), 256u);
    if (sig.size() == 256) memcpy(item.PackSig, sig.data(), 256);
    // Taken from the real file so that the size check passes by default. Tests that want a
    // mismatch add 1 afterwards.
    item.Size = static_cast<uint32_t>(kfptest::ReadBytes(path).size());
    // The earliest date on which the step programs must be signed, so an item goes through the
    // full set of checks unless a test moves the date back.
    item.ReleaseDate = kfp::kAuthenticodeReleaseDate;
    return item;
  }

  bool Traced(const std::string& text) { return Count(text) > 0; }
  // Counts lines, not occurrences: a line holding the text twice counts once. Narrow and wide
  // traces are both searched, the wide ones after conversion to UTF-8, so callers need not know
  // which kind the code used.
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (const auto& l : rec_.narrow_lines)
      if (l.find(text) != std::string::npos) ++n;
    for (const auto& l : rec_.wide_lines)
      if (kfp::ToUtf8(l).find(text) != std::string::npos) ++n;
    return n;
  }
  // Finds usage events by their traced request text, which works because SetUp chose the mode that
  // traces them. It matches just the events labelled with the title and version that Item sets.
  size_t Events(const char* action) {
    return Count("&ea=" + kfp::Ga_EncodeValue(action) + "&el=VerifyTool-1.2.3&ev=3");
  }
  // The journal with its CR LF line ends read as LF.
  static std::string Journal() {
    std::string text = kfptest::ReadBytes(kfp::DataFile(u"logtrack.txt")), out;
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  static bool BlackListed() {
    return kfp::Sys().profile->GetString(u"VerifyTool", u"Count", u"", kfp::DataFile(u"list.ini"),
                                         64) != u"";
  }

  kfptest::RecordingProcess rec_;
  kfptest::FaultPlan ui_;  // the windows, and the verifier where a test answers for it
  std::unique_ptr<kfptest::ScopedFaults> faults_;
  kfp::Platform platform_;
  kfptest::FixturePlatform scope_;
  kfp::PackageCheckContext context_;
  kfptest::ScratchFolder work_;
  kfptest::ScopedTrustStore store_;
  std::unique_ptr<kfptest::ScopedFirstRun> first_run_;
};

// ---- stage 1 -------------------------------------------------------------

TEST_F(PackageCheckTest, PackageSignatureOfThePublishingTool) {
  u16string zip = kfptest::AuthenticodeFixture("package.zip");
  kfp::UPDATE_ITEM item = Item(zip, "package.sig");
  // The index's zip-hash is only traced: a wrong one does not fail.
  EXPECT_TRUE(kfp::CheckPackageSignature(item));
  EXPECT_TRUE(Traced("idx package hash code = " + std::string(64, '0') + "\n"));
  EXPECT_TRUE(Traced("Package sig_verify_result = 1\n"));

  // The same package with the signature of a different one must fail, which shows that the
  // signature is tied to the content and not merely well formed.
  kfp::UPDATE_ITEM other = Item(zip, "unsigned-package.sig");
  EXPECT_FALSE(kfp::CheckPackageSignature(other));
  EXPECT_TRUE(Traced("Package sig_verify_result = 0\n"));

  std::string bytes = kfptest::ReadBytes(zip);
  // Flips one bit in the middle of the package while the signature stays as it was. The size does
  // not change, so the signature check alone has to notice.
  bytes[bytes.size() / 2] ^= 1;
  u16string changed = work_ / u"changed.zip";
  ASSERT_TRUE(kfptest::WriteBytes(changed, bytes));
  kfp::CopyCut(item.wszDestPath, 1024, changed);
  EXPECT_FALSE(kfp::CheckPackageSignature(item));
  kfp::CopyCut(item.wszDestPath, 1024, work_ / u"missing.zip");
  EXPECT_FALSE(kfp::CheckPackageSignature(item));
}

// ---- VerifyAuthenticode status rows ------------------------------------------

struct StatusRow {
  // Becomes the last part of the test's name, so it has to be unique among the rows and made of
  // letters and digits.
  const char* name;
  uint32_t status;
  // Matters for the status 0x800B0100, where it separates "not signed" from an unknown error; the
  // other rows leave it at 0.
  uint32_t last_error;
  const char* trace;  // %s stands for the path
};

class AuthenticodeRowTest : public PackageCheckTest,
                            public testing::WithParamInterface<StatusRow> {};

TEST_P(AuthenticodeRowTest, TraceResultAndClosingCall) {
  AnswerTrust(GetParam().status, GetParam().last_error);
  u16string file = Folder({{"unsigned.exe", "a.exe"}}) + u"\\a.exe";
  bool result = kfp::VerifyAuthenticode(file.c_str());
  EXPECT_EQ(result, GetParam().status == 0);
  std::string want = GetParam().trace;
  size_t at = want.find("%s");
  if (at != std::string::npos) want.replace(at, 2, kfp::ToUtf8(file));
  EXPECT_TRUE(Traced(want)) << want;
  EXPECT_EQ(Verifies(), 1);
  EXPECT_EQ(ui_.Calls(FaultOp::kTrustClose), 1);
}

// The first four rows with status 0x800B0100 differ in the last error: three values mean "not
// signed", while 5 falls through to the unknown error text. The final row has a status without a
// text of its own and is traced as eight lower-case hex digits.
const StatusRow kRows[] = {
    {"Verified", 0, 0, "The file \"%s\" is signed and the signature was verified.\n"},
    {"NoSignature", 0x800B0100, 0x800B0100, "The file \"%s\" is not signed.\n"},
    {"NoSignatureProviderUnknown", 0x800B0100, 0x800B0001, "The file \"%s\" is not signed.\n"},
    {"NoSignatureFormUnknown", 0x800B0100, 0x800B0003, "The file \"%s\" is not signed.\n"},
    {"NoSignatureOtherError", 0x800B0100, 5,
     "An unknown error occurred trying to verify the signature of the \"%s\" file.\n"},
    {"ExplicitDistrust", 0x800B0111, 0, "The signature is present, but specifically disallowed.\n"},
    {"NotTrusted", 0x800B0004, 0, "The signature is present, but not trusted.\n"},
    {"SecuritySettings", 0x80092026, 0, "CRYPT_E_SECURITY_SETTINGS\n"},
    {"Other", 0x800B0109, 0, "Error is: 0x800b0109.\n"},
};
INSTANTIATE_TEST_SUITE_P(Rows, AuthenticodeRowTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<StatusRow>& i) { return i.param.name; });

TEST_F(PackageCheckTest, MissingFileIsNeverHandedToTheVerifier) {
  AnswerTrust(0, 0);
  u16string file = work_ / u"gone.exe";
  EXPECT_FALSE(kfp::VerifyAuthenticode(file.c_str()));
  EXPECT_TRUE(Traced("The file \"" + kfp::ToUtf8(file) + "\" does not exist.\n"));
  EXPECT_NE(Journal().find("The file \"" + kfp::ToUtf8(file) + "\" does not exist.\n"),
            std::string::npos);
  EXPECT_EQ(Verifies(), 0);
}

// The backend's own verifier on the fixtures. Wine's WinVerifyTrust does
// not check the root (an untrusted or disallowed signer verifies there), so
// those two rows come from the injected answers above under Wine.
struct RealCase {
  const char* file;
  bool verified;
  const char* trace;  // empty: only the result is compared
  // False for rows where Wine gives a different answer; the loop skips those in a Windows build.
  bool wine_too;
};

TEST_F(PackageCheckTest, BackendVerifierOnSignedUnsignedAndChangedFiles) {
#ifdef _WIN32
  const bool native = false;
#else
  const bool native = true;
#endif
  const RealCase cases[] = {
      {"signed.exe", true, "is signed and the signature was verified.\n", true},
      {"unsigned.exe", false, "is not signed.\n", true},
      {"tampered.exe", false, "Error is: 0x80096010.\n", true},
      {"untrusted.exe", false, "The signature is present, but not trusted.\n", false},
      {"distrusted.exe", false, "The signature is present, but specifically disallowed.\n", false},
      {"text.exe", false, "Error is: 0x800b0003.\n", true},
      {"signed.msi", true, "is signed and the signature was verified.\n", true},
      {"unsigned.msi", false, "is not signed.\n", true},
      {"tampered.msi", false, "Error is: 0x80096010.\n", false},
      {"untrusted.msi", false, "The signature is present, but not trusted.\n", false},
  };
  for (const RealCase& c : cases) {
    if (!native && !c.wine_too) continue;
    rec_.narrow_lines.clear();
    rec_.wide_lines.clear();
    u16string file = kfptest::AuthenticodeFixture(c.file);
    EXPECT_EQ(kfp::VerifyAuthenticode(file.c_str()), c.verified) << c.file;
    EXPECT_TRUE(Traced(c.trace)) << c.file << ": " << ::testing::PrintToString(rec_.narrow_lines)
                                 << ::testing::PrintToString(rec_.wide_lines);
  }
}

#ifdef _WIN32
// Wine's answers for the rows it cannot give (measured with Wine 8.0): it
// accepts a signer under a root nobody trusts and one that is disallowed,
// so those rows are injected above, and an installer package with a stream
// added after signing (a changed program it does refuse). When a Wine release starts to check
// roots, this test tells, and the native expectations can run here too.
TEST_F(PackageCheckTest, WineAcceptsUntrustedAndDisallowedSigners) {
  for (const char* f :
       {"untrusted.exe", "distrusted.exe", "untrusted.msi", "tampered.msi", "text.exe"}) {
    u16string file = kfptest::AuthenticodeFixture(f);
    std::unique_ptr<kfp::TrustCheck> check = kfp::Sys().trust->Verify(file);
    std::printf("[ wine     ] WinVerifyTrust(%s) = 0x%08x, last error 0x%08x\n", f, check->status(),
                check->last_error());
    if (std::string(f) != "text.exe") {
      EXPECT_EQ(check->status(), 0u) << f << ": Wine now refuses it; test the native row here";
    }
    check->Close();
  }
}
#endif

// ---- IsPackageSigned ---------------------------------------------------------

TEST_F(PackageCheckTest, StepsMsiexecBatchAndMissingPrograms) {
  AnswerTrust(0, 0);
  u16string folder = Folder({{"unsigned.exe", "pre.exe"}, {"unsigned.exe", "pkg.msi"}});
  kfp::UPDATE_ITEM item = Item(kfptest::AuthenticodeFixture("package.zip"), "package.sig");
  kfp::CopyCut(item.wszPrepatch, 256, u"Pre.exe%%%/q");
  kfp::CopyCut(item.wszUninstall, 256, u"msiexec.exe%%%/x {12345678-1234-1234-1234-123456789012}");
  kfp::CopyCut(item.wszInstall, 256, u"msiexec%%%/i \"pkg.msi\" /qn");
  kfp::CopyCut(item.wszPostpatch, 256, u"after.bat%%%");
  EXPECT_TRUE(kfp::IsPackageSigned(folder.c_str(), item, context_.model));
  const std::vector<kfptest::FaultPlan::Call> paths = ui_.Recorded(FaultOp::kTrustVerify);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].text, folder + u"\\pre.exe");
  EXPECT_EQ(paths[1].text, folder + u"\\pkg.msi");
  EXPECT_TRUE(Traced("IsPackageSigned\n"));
  EXPECT_TRUE(Traced("Prepatch: File " + kfp::ToUtf8(folder) + "\\pre.exe\n"));
  EXPECT_TRUE(Traced("Uninstall: Ignore msiexec check\n"));
  EXPECT_TRUE(Traced("Install: File " + kfp::ToUtf8(folder) + "\\pkg.msi\n"));
  EXPECT_TRUE(Traced("Postpatch: File after.bat ignored\n"));
  EXPECT_EQ(Events("Digital sign check fail"), 0u);
}

TEST_F(PackageCheckTest, EveryFailingStepIsJournalledButOneEventIsSent) {
  AnswerTrust(kfp::kTrustNoSignature, kfp::kTrustNoSignature);
  u16string folder = Folder({{"unsigned.exe", "a.exe"}});
  kfp::UPDATE_ITEM item = Item(kfptest::AuthenticodeFixture("package.zip"), "package.sig");
  kfp::CopyCut(item.wszPrepatch, 256, u"a.exe%%%");
  // No separator: the whole text is the name, which no file has.
  kfp::CopyCut(item.wszInstall, 256, u"a.exe /s /v");
  // An absolute program is looked for inside the working folder.
  kfp::CopyCut(item.wszPostpatch, 256, u"C:\\Windows\\notepad.exe%%%");
  EXPECT_FALSE(kfp::IsPackageSigned(folder.c_str(), item, context_.model));
  std::string journal = Journal();
  const std::string f = kfp::ToUtf8(folder);
  EXPECT_NE(journal.find("The file \"" + f + "\\a.exe\" is not signed.\n"), std::string::npos);
  EXPECT_NE(journal.find("The file \"" + f + "\\a.exe /s /v\" does not exist.\n"),
            std::string::npos);
  EXPECT_NE(journal.find("The file \"" + f + "\\a.exe /s /v\" is not signed.\n"),
            std::string::npos);
  EXPECT_NE(journal.find("The file \"" + f + "\\c:\\windows\\notepad.exe\" is not signed.\n"),
            std::string::npos);
  EXPECT_EQ(Verifies(), 1);
  EXPECT_EQ(Events("Digital sign check fail"), 1u);
}

// ---- stage 2 -----------------------------------------------------------------

TEST_F(PackageCheckTest, ReleaseDateDecidesWhetherProgramsMustBeSigned) {
  u16string folder = Folder({{"unsigned.exe", "setup.exe"}});
  kfp::UPDATE_ITEM item =
      Item(kfptest::AuthenticodeFixture("unsigned-package.zip"), "unsigned-package.sig");
  kfp::CopyCut(item.wszInstall, 256, u"setup.exe%%%/s");
  item.ReleaseDate = kfp::kAuthenticodeReleaseDate - 1;
  EXPECT_TRUE(kfp::CheckUnpackedPackage(item, folder.c_str(), context_));
  EXPECT_FALSE(Traced("IsPackageSigned\n"));
  EXPECT_TRUE(Traced("Package check pass for VerifyTool\n"));
  EXPECT_FALSE(BlackListed());

  item.ReleaseDate = kfp::kAuthenticodeReleaseDate;
  EXPECT_FALSE(kfp::CheckUnpackedPackage(item, folder.c_str(), context_));
  EXPECT_TRUE(Traced("IsPackageSigned\n"));
  EXPECT_TRUE(Traced("Package check failed for VerifyTool\n"));
  EXPECT_TRUE(BlackListed());
  EXPECT_FALSE(Traced("Package size mismatch"));
  EXPECT_EQ(Events("Digital sign check fail"), 1u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackageCheckTest, SizeMismatchFailsWithoutLookingAtPrograms) {
  // The program is properly signed, which leaves the size as the one reason for the package to
  // fail.
  u16string folder = Folder({{"signed.exe", "setup.exe"}});
  kfp::UPDATE_ITEM item = Item(kfptest::AuthenticodeFixture("package.zip"), "package.sig");
  kfp::CopyCut(item.wszInstall, 256, u"setup.exe%%%/s");
  item.Size += 1;
  int steps = 0;
  context_.report_remaining_steps = [&steps] { ++steps; };
  EXPECT_FALSE(kfp::CheckUnpackedPackage(item, folder.c_str(), context_));
  EXPECT_FALSE(Traced("IsPackageSigned\n"));
  // The remaining steps are reported once even though the check ends before any program is
  // examined, so a caller counting progress is not left short.
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(Traced("Package size mismatch for VerifyTool\n"));
  EXPECT_NE(Journal().find("Package size mismatch for VerifyTool\n"), std::string::npos);
  EXPECT_EQ(Events("Package size mismatch"), 1u);
  EXPECT_TRUE(BlackListed());
  // Before 2016-07-01 the size alone decides too.
  item.ReleaseDate = 1;
  EXPECT_FALSE(kfp::CheckUnpackedPackage(item, folder.c_str(), context_));
}

TEST_F(PackageCheckTest, FlashedBiosMarkerSkipsEveryCheck) {
  kfp::UPDATE_ITEM item = Item(kfptest::AuthenticodeFixture("package.zip"), "package.sig");
  // With this size the package would fail, as the second call proves with the same item, so a pass
  // can come from the marker alone.
  item.Size += 1;
  context_.bios_flashed = true;
  EXPECT_TRUE(kfp::CheckUnpackedPackage(item, work_.path().c_str(), context_));
  EXPECT_TRUE(Traced("BIOS flashed, skip this check\n"));
  // The size is not even traced, which places the marker test ahead of the size check.
  EXPECT_FALSE(Traced("size = "));
  // The caller clears the marker: the next package is checked again.
  context_.bios_flashed = false;
  EXPECT_FALSE(kfp::CheckUnpackedPackage(item, work_.path().c_str(), context_));
}

TEST_F(PackageCheckTest, TestModeMessageBoxes) {
  ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"kfpqtc"), ""));
  u16string folder = Folder({{"unsigned.exe", "setup.exe"}});
  kfp::UPDATE_ITEM item = Item(kfptest::AuthenticodeFixture("package.zip"), "package.sig");
  kfp::CopyCut(item.wszInstall, 256, u"setup.exe%%%/s");
  item.Size += 1;
  item.ReleaseDate = 1;  // the second look at the programs ignores the date
  // No main window, then the interactive program's window open: the boxes
  // belong to it.
  for (kfp::WindowHandle window : {kfp::WindowHandle(0), kfp::WindowHandle(0x5a)}) {
    SCOPED_TRACE(window);
    ui_.Reset();
    ui_.Record(FaultOp::kMessageBox).Record(FaultOp::kFindWindow);
    if (window != 0) ui_.AnswerFrom(FaultOp::kFindWindow, 1, window);
    EXPECT_FALSE(kfp::CheckUnpackedPackage(item, folder.c_str(), context_));
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(Boxes()[0], u"Package MD5 test. Press OK to continue.\n");
    EXPECT_EQ(Boxes()[1], u"Package check failed. Package size mismatch.\n");
    EXPECT_EQ(Boxes()[2], u"Package check failed. Package is not signed.\n");
    std::vector<kfp::WindowHandle> owners;
    for (const auto& box : ui_.Recorded(FaultOp::kMessageBox)) {  // caption, type, owner
      EXPECT_EQ(box.args[0], u"KELO Fleet Patch");
      EXPECT_EQ(box.Number(1), 0x40);
      owners.push_back(static_cast<kfp::WindowHandle>(box.Number(2)));
    }
    EXPECT_EQ(owners, std::vector<kfp::WindowHandle>(3, window));
    std::vector<u16string> finds;
    for (const auto& find : ui_.Recorded(FaultOp::kFindWindow)) finds.push_back(find.text);
    EXPECT_EQ(finds, std::vector<u16string>{u"FleetPatchMainWindow"});
  }
}

// A package of the publishing tool, signed with key 1 and holding a signed
// step program, passes both gates on the backend's own verifier.
TEST_F(PackageCheckTest, PublishedPackagePassesBothGates) {
  u16string zip = work_ / u"VerifyTool.zip";
  ASSERT_TRUE(
      kfptest::WriteBytes(zip, kfptest::ReadBytes(kfptest::AuthenticodeFixture("package.zip"))));
  kfp::UPDATE_ITEM item = Item(zip, "package.sig");
  kfp::CopyCut(item.wszPrepatch, 256, u"msiexec.exe%%%/i \"tool.msi\" /qn");
  kfp::CopyCut(item.wszInstall, 256, u"Setup.exe%%%/s");
  kfp::CopyCut(item.wszPostpatch, 256, u"post.bat%%%");
  ASSERT_TRUE(kfp::CheckPackageSignature(item));
  ASSERT_EQ(kfp::UnZipFolder(zip.c_str(), work_.path().c_str()), 1u);
  EXPECT_TRUE(kfp::CheckUnpackedPackage(item, work_.path().c_str(), context_));
  EXPECT_TRUE(Traced("Prepatch: File " + kfp::ToUtf8(work_.path()) + "\\tool.msi\n"));
  EXPECT_TRUE(Traced("Install: File " + kfp::ToUtf8(work_.path()) + "\\setup.exe\n"));
  EXPECT_TRUE(Traced("Postpatch: File post.bat ignored\n"));
  EXPECT_FALSE(BlackListed());
}

}  // namespace
