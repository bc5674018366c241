// Feedback files: names, the free-name search, the plain file they are
// built from, and the enciphered result read back with the feedback key.
#include "diag/feedback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "state/identity_state.h"
#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "diag/cipher.h"
#include "diag/settings.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::u16string;

// File names are appended directly, so the folder constant has to end in a separator.
const u16string kData = kfp::kDataFolder;

std::string Ansi(const u16string& s) { return kfp::Sys().process->ToAnsi(s); }

// The text of a plain feedback file: mark, then UTF-16LE.
std::string Utf16File(const u16string& text) {
  // Copies the units in the host's byte order, which has to be little-endian for this to match the
  // file. "A" becomes FF FE 41 00.
  std::string out = "\xFF\xFE";
  out.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return out;
}

// Works in the library's own data folder rather than a scratch folder. Each test therefore gets a
// unique model name, and since feedback file names begin with the model, that prefix is enough to
// find and delete what the test made.
class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
    kfptest::MakeDirs(kData);
    // With this flag set, SaveFeedbackFile names the file after the model passed in; with 0 it
    // takes the board model from the machine identity.
    kfp::g_bUseType1 = 1;
    model_ = kfptest::UniqueName("FB");
  }
  void TearDown() override {
    // Matching by prefix also catches a plain .raw file or a deciphered .txt that a failed test
    // left behind.
    for (const u16string& f : Files()) kfp::Sys().files->DeleteFile(kData + f);
    kfp::g_bUseType1 = 0;
    // One test loads settings of its own, so the fixture settings are put back for whatever runs
    // next.
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  // Names in the data folder that begin with `prefix` (default: this
  // test's model), sorted.
  std::vector<u16string> Files(const u16string& prefix = u"") {
    std::vector<kfp::DirEntry> entries;
    kfp::Sys().files->ListDirectory(kData, &entries);
    std::vector<u16string> out;
    const u16string p = prefix.empty() ? FileModel() : prefix;
    for (const auto& e : entries)
      if (kfp::StartsWith(e.name, p)) out.push_back(e.name);
    // Sorted so that tests can compare whole lists without depending on the order of the directory
    // listing.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Override this when the file name begins with something other than the model, or Files and
  // TearDown will miss the test's files.
  virtual u16string FileModel() { return model_; }

  // The deciphered content of a .fbk file of the data folder.
  std::string Decipher(const u16string& name) {
    auto s = kfp::GetSettings();
    // The temporary output also begins with the model, so it would turn up in Files() if it were
    // not deleted before returning.
    u16string out = kData + name + u".txt";
    // An ASSERT cannot be used in a function that returns a value; EXPECT records the failure and
    // lets the clean-up below run.
    EXPECT_TRUE(kfp::Aes_DecryptFile(s->feedback_key.c_str(), s->vector.c_str(), nullptr, 0,
                                     Ansi(kData + name).c_str(), Ansi(out).c_str()))
        << kfp::ToUtf8(name);
    std::string text = kfptest::ReadBytes(out);
    kfp::Sys().files->DeleteFile(out);
    return text;
  }

  u16string model_;
};

TEST_F(FeedbackTest, FileHoldsMarkProductZipPathAndClosingLines) {
  // No such package exists here: the zip path is only recorded as text.
  ASSERT_EQ(kfp::SaveFeedbackFile(u"pkg\\x.zip", model_.c_str(), u"Drv-1.0-Fail"), 1);
  // Comparing the whole list also shows that the plain .raw file is gone.
  ASSERT_EQ(Files(), std::vector<u16string>{model_ + u"-Drv-1.0-Fail.fbk"});
  EXPECT_EQ(Decipher(model_ + u"-Drv-1.0-Fail.fbk"),
            Utf16File(u"<product name=\"" + model_ +
                      u"\">\r\n<zip-path> pkg\\x.zip </zip-path>\r\n"
                      u"</product>\r\n"));
}

TEST_F(FeedbackTest, SameModelAndTagTakeTheNextFreeCounter) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kfp::SaveFeedbackFile(u"t", model_.c_str(), u"A-B-C"), 1);
  // The first save has no counter, the next two get -1 and -2. The plain name sorts last because
  // '-' comes before '.'.
  EXPECT_EQ(Files(), (std::vector<u16string>{model_ + u"-A-B-C-1.fbk", model_ + u"-A-B-C-2.fbk",
                                             model_ + u"-A-B-C.fbk"}));
}

TEST_F(FeedbackTest, ReservedCharactersOfTheTagBecomeUnderscores) {
  // Replacement is one for one: nine reserved characters give nine underscores.
  struct Case {
    const char16_t* tag;
    const char16_t* clean;
  } cases[] = {
      {u"a/b:c", u"a_b_c"},
      {u"\\/:*?\"<>|", u"_________"},
      {u"BIOS-1.02", u"BIOS-1.02"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(kfp::Fb_CleanTag(c.tag), c.clean) << kfp::ToUtf8(c.tag);

  ASSERT_EQ(kfp::SaveFeedbackFile(u"t", model_.c_str(), u"a/b:c"), 1);
  EXPECT_EQ(Files(), std::vector<u16string>{model_ + u"-a_b_c.fbk"});
}

class SlashModelTest : public FeedbackTest {
 protected:
  // The library turns the slash into an underscore for the file name, so the search prefix must
  // have it too.
  u16string FileModel() override { return u"AB_" + model_; }
};

TEST_F(SlashModelTest, SlashIsUnderscoreInTheNameButKeptInTheProductLine) {
  u16string model = u"AB/" + model_;
  ASSERT_EQ(kfp::SaveFeedbackFile(u"z", model.c_str(), u"BIOS-1.0"), 1);
  ASSERT_EQ(Files(), std::vector<u16string>{u"AB_" + model_ + u"-BIOS-1.0.fbk"});
  EXPECT_EQ(Decipher(u"AB_" + model_ + u"-BIOS-1.0.fbk"),
            Utf16File(u"<product name=\"" + model +
                      u"\">\r\n<zip-path> z </zip-path>\r\n"
                      u"</product>\r\n"));
}

TEST_F(FeedbackTest, SurvivingPlainFileIsAppendedToAndRemoved) {
  // A complete document. The new zip-path has to land before its closing line, and the product
  // line must not appear twice.
  const u16string earlier =
      u"<product name=\"" + model_ + u"\">\r\n<zip-path> first </zip-path>\r\n</product>\r\n";
  ASSERT_TRUE(kfptest::WriteBytes(kData + model_ + u".raw", Utf16File(earlier)));
  ASSERT_EQ(kfp::SaveFeedbackFile(u"second", model_.c_str(), u"T"), 1);
  ASSERT_EQ(Files(), std::vector<u16string>{model_ + u"-T.fbk"});  // the .raw is gone
  EXPECT_EQ(Decipher(model_ + u"-T.fbk"),
            Utf16File(u"<product name=\"" + model_ +
                      u"\">\r\n<zip-path> first </zip-path>\r\n"
                      u"<zip-path> second </zip-path>\r\n</product>\r\n"));
}

TEST_F(FeedbackTest, BoardModelNamesTheFileUnlessTheStageChoseType1) {
  kfp::g_bUseType1 = 0;
  // Still begins with model_, so Files() and TearDown find the file under this name as well.
  u16string board = model_ + u"-board";
  kfp::CopyCut(kfp::g_MachineIdentity.Type2Model, 64, board);
  kfptest::CensusNoteInjection("identity");
  kfp::Dbg_ResetTraceLibrary();
  kfptest::ScopedRecording rec;
  kfp::g_bDebugFile = 1;
  ASSERT_EQ(kfp::SaveFeedbackFile(u"z", u"Type1Name", u"T"), 1);
  kfp::g_bDebugFile = 0;
  EXPECT_EQ(Files(), std::vector<u16string>{board + u"-T.fbk"});
  EXPECT_NE(std::find(rec.process.narrow_lines.begin(), rec.process.narrow_lines.end(),
                      "<kfpcore> [3.5.5] Save Feedback File by type2 model name\n"),
            rec.process.narrow_lines.end());
  // The journal is searched, not compared, because it can hold other lines. Its line follows a
  // bracketed stamp and ends in CRLF, while the trace line has a bare newline.
  std::string journal = kfptest::ReadBytes(kData + u"logtrack.txt");
  EXPECT_NE(journal.find("] [3.5.5] Save Feedback File by type2 model name\r\n"),
            std::string::npos);
}

TEST_F(FeedbackTest, PreIndexFileIsReplacedNotNumbered) {
  ASSERT_EQ(kfp::SavePreIdxFeedbackFile(model_.c_str(), u"RT=1"), 1);
  // The same model again: there is no counter here, so the second text is the only one left.
  ASSERT_EQ(kfp::SavePreIdxFeedbackFile(model_.c_str(), u"RT=2"), 1);
  ASSERT_EQ(Files(), std::vector<u16string>{model_ + u"_pre.fbk"});
  EXPECT_EQ(Decipher(model_ + u"_pre.fbk"), Utf16File(u"<product name=\"" + model_ +
                                                      u"\">\r\n<zip-path> RT=2 </zip-path>\r\n"
                                                      u"</product>\r\n"));
}

TEST_F(FeedbackTest, PlainFileThatCannotBeCreatedGivesZeroAndNoFile) {
  kfptest::FaultPlan plan;
  plan.FailFrom(kfptest::FaultOp::kOpenFile, 1, kfp::kErrAccessDenied, u".raw");
  // Results are collected while the fault is active and checked after it is lifted, so the listing
  // below runs on the normal file service.
  int saved = 0, saved_pre = 0;
  {
    kfptest::ScopedFaults faults(&plan);
    saved = kfp::SaveFeedbackFile(u"z", model_.c_str(), u"T");
    saved_pre = kfp::SavePreIdxFeedbackFile(model_.c_str(), u"RT");
  }
  // One failed open for each call, so neither of them retries.
  EXPECT_EQ(plan.Failed(kfptest::FaultOp::kOpenFile), 2);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(saved_pre, 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(FeedbackTest, WithoutTheFeedbackKeyNothingIsEncipheredAndThePlainFileGoes) {
  kfptest::ScratchFolder dir;
  u16string ini = dir / u"kfpsettings.ini";
  // Edits a copy, which leaves the shared fixture file as it was.
  ASSERT_TRUE(
      kfptest::WriteBytes(ini, kfptest::ReadBytes(kfptest::IndexFixture("kfpsettings.ini"))));
  ASSERT_TRUE(
      kfp::Sys().profile->WriteString(kfp::kSettingsSection, u"FeedbackKey", u"short", ini));
  kfp::LoadSettingsFrom(ini);
  // The five-character key is loaded as an empty one, the state this test depends on.
  ASSERT_TRUE(kfp::GetSettings()->feedback_key.empty());
  // Returns 1 although no .fbk appears, so 1 does not prove that a feedback file exists. Zero was
  // the answer when the plain file could not be created.
  EXPECT_EQ(kfp::SaveFeedbackFile(u"z", model_.c_str(), u"T"), 1);
  EXPECT_TRUE(Files().empty());
}

}  // namespace
