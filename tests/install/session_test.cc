// The session file: what it holds, the round trip through the parser, and
// the check of every restored item against the kept catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "install/session.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "support/faults.h"
#include "support/index_fixtures.h"
#include "support/seam.h"

namespace {

using std::u16string;

class FixedEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
};

std::string Utf16File(const u16string& path) {
  std::string bytes = kfptest::ReadBytes(path);
  u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                  (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return kfp::ToUtf8(text);
}

void WriteUtf16File(const u16string& path, const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : kfp::FromUtf8(utf8)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ASSERT_TRUE(kfptest::WriteBytes(path, bytes));
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::ResetModuleState();
    rec_.reset(new kfptest::ScopedRecording);
    kfp::g_bDebugFile = 1;
    kfp::SetCatalogueEnvironment(&env_);
    memset(&id_, 0, sizeof id_);
    kfp::CopyCut(id_.Type1Model, 64, u"KFP/TEST-1");
    kfp::CopyCut(id_.Type2Model, 64, u"BOARD-9");
    kfptest::UseFixtureSettings();
    kfptest::MakeDirs(kfp::DataPath());
    Clean();
    // The items as a run holds them: the catalogue's own.
    std::vector<INSTALLED_HOTFIX> hotfixes;
    ASSERT_EQ(kfp::ParsingUpdateItem(kfptest::IndexFixture("retrieval.xml").c_str(), &items_, 1,
                                     &hotfixes, id_, nullptr),
              1u);
    ASSERT_GE(items_.size(), 2u);
  }
  void TearDown() override {
    Clean();
    kfp::SetCatalogueEnvironment(nullptr);
    kfp::g_bDebugFile = 0;
    rec_.reset();
    kfptest::ResetModuleState();
  }
  void Clean() {
    for (const char16_t* name :
         {u"process.xml", u"process.xml.tmp", u"model.cdat", u"model.dat", u"model.idx"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(name));
  }
  void KeepCatalogue(const char* fixture = "retrieval.dat") {
    ASSERT_TRUE(kfptest::WriteBytes(kfp::DataFile(u"model.cdat"),
                                    kfptest::ReadBytes(kfptest::IndexFixture(fixture))));
  }
  uint32_t Restore(kfp::UpdateItemList* out) {
    int32_t mode = 7;
    uint32_t r = kfp::RestoreUpdateStatus(u"KFP/TEST-1", &mode, out, id_);
    if (kfptest::Exists(Session())) {
      EXPECT_EQ(mode, 1);  // saved for the release tree
    }
    return r;
  }
  bool Traced(const std::string& text) {
    for (const auto& line : rec_->process.narrow_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static u16string Session() { return kfp::DataFile(u"process.xml"); }

  FixedEnvironment env_;
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  MACHINE_IDENTITY id_;
  kfp::UpdateItemList items_;
};

TEST_F(SessionTest, RoundTripKeepsEveryFieldAndEscapesTexts) {
  kfp::UPDATE_ITEM& a = items_[0];
  kfp::CopyCut(a.wszDescription, 4096, u"Fixes A & B <fast> \"now\" 'ok'");
  kfp::CopyCut(a.wszDestPath, 1024, u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\12\\a&b.zip");
  a.Index = 12;
  a.Dependence[0] = 3;
  a.Dependence[1] = 5;
  a.Dependence[2] = 0;
  a.Dependence[3] = 9;
  a.RebootAfterInstall = 1;
  SYSTEM_HWID hw = {};
  kfp::CopyCut(hw.HardwareID, 256, u"PCI\\VEN_8086&DEV_1C3A");
  kfp::CopyCut(hw.DriverVersion, 100, u"1.2");
  a.HwIds.push_back(hw);
  const kfp::UpdateItemList saved = items_;

  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items_);
  // The list in memory is left as it was.
  EXPECT_EQ(u16string(items_[0].HwIds[0].HardwareID), u"PCI\\VEN_8086&DEV_1C3A");
  std::string text = Utf16File(Session());
  EXPECT_EQ(kfptest::ReadBytes(Session()).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(text.rfind("<product name=\"KFP/TEST-1\" opt=\"0\">\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("> PCI\\VEN_8086&amp;DEV_1C3A </hwid>"), std::string::npos);
  EXPECT_NE(text.find("<dependence> 3,5 </dependence>\r\n"), std::string::npos);
  EXPECT_NE(text.find("<reboot> 1 </reboot>\r\n"), std::string::npos);
  EXPECT_EQ(text.find("<execute>"), std::string::npos);
  EXPECT_EQ(text.find("<uninstall>"), std::string::npos);
  EXPECT_NE(text.find("Fixes A &amp; B &lt;fast&gt; &quot;now&quot; &apos;ok&apos;"),
            std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n</product>\r\n"), std::string::npos);
  EXPECT_FALSE(kfptest::Exists(Session() + u".tmp"));

  KeepCatalogue();
  kfp::UpdateItemList back;
  ASSERT_EQ(Restore(&back), 1u);
  ASSERT_EQ(back.size(), saved.size());
  const kfp::UPDATE_ITEM& r = back[0];
  EXPECT_EQ(u16string(r.wszTitle), u16string(saved[0].wszTitle));
  EXPECT_EQ(u16string(r.wszDescription), u"Fixes A & B <fast> \"now\" 'ok'");
  EXPECT_EQ(u16string(r.wszDestPath), u16string(saved[0].wszDestPath));
  ASSERT_EQ(r.HwIds.size(), 1u);
  EXPECT_EQ(u16string(r.HwIds[0].HardwareID), u"PCI\\VEN_8086&DEV_1C3A");
  EXPECT_EQ(r.Dependence[0], 3u);
  EXPECT_EQ(r.Dependence[1], 5u);
  EXPECT_EQ(r.Dependence[2], 0u);
  EXPECT_EQ(r.Index, 12u);
  EXPECT_EQ(r.RebootAfterInstall, 1);
  EXPECT_EQ(memcmp(r.PackSig, saved[0].PackSig, 256), 0);
  EXPECT_EQ(u16string(back[1].wszVersion), u16string(saved[1].wszVersion));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.dat")));
  EXPECT_FALSE(kfptest::Exists(kfp::DataFile(u"model.idx")));
}

TEST_F(SessionTest, ChangedSessionIsDiscardedWhole) {
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"an added command", "<index>", "<execute> evil.exe </execute>\r\n<index>"},
      {"a version the catalogue lacks", "<version> 1.0.0.1 </version>",
       "<version> 1.0.0.2 </version>"},
      {"another package signature", "", ""},
      {"the key name of the client", "<item name=\"RetrievalTool\">",
       "<item name=\"KELO Fleet Patch\">"},
      {"another type", "<type> AP </type>", "<type> BIOS </type>"},
      {"a path outside the package folder", "<path>  </path>",
       "<path> C:\\Users\\Public\\Documents\\none.zip </path>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items_);
    std::string text = Utf16File(Session());
    if (c.from.empty()) {
      // One digit of the signature changed.
      size_t at = text.find("<pack-sig> ") + 11;
      text[at] = text[at] == '0' ? '1' : '0';
    } else {
      size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    WriteUtf16File(Session(), text);
    KeepCatalogue();
    kfp::UpdateItemList back;
    EXPECT_EQ(Restore(&back), 0u);
    EXPECT_TRUE(back.empty());
  }
}

// The catalogue's install command has 256 characters: the item keeps 255,
// ending in a blank. Saved and restored, it still equals the catalogue's,
// as do other texts that begin or end with blanks.
TEST_F(SessionTest, TextsEndingInBlanksComeBackWhole) {
  kfp::UpdateItemList items;
  std::vector<INSTALLED_HOTFIX> hotfixes;
  ASSERT_EQ(kfp::ParsingUpdateItem(kfptest::IndexFixture("retrieval-long-command.xml").c_str(),
                                   &items, 1, &hotfixes, id_, nullptr),
            1u);
  ASSERT_FALSE(items.empty());
  const u16string install = items[0].wszInstall.str();
  ASSERT_EQ(install.size(), 255u);
  ASSERT_EQ(install.back(), u' ');
  kfp::CopyCut(items[0].wszDescription, 4096, u"  two blanks before, a tab after\t");
  kfp::CopyCut(items[0].wszAssistant, 256, u" HKLM\\Key ");
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items);
  KeepCatalogue("retrieval-long-command.dat");
  kfp::UpdateItemList back;
  ASSERT_EQ(Restore(&back), 1u);
  ASSERT_EQ(back.size(), items.size());
  EXPECT_EQ(back[0].wszInstall.str(), install);
  EXPECT_EQ(back[0].wszDescription.str(), u"  two blanks before, a tab after\t");
  EXPECT_EQ(back[0].wszAssistant.str(), u" HKLM\\Key ");
  EXPECT_EQ(back[0].wszVersion.str(), items[0].wszVersion.str());
}

TEST_F(SessionTest, NoKeptCatalogueRestoresNothingBeforeReadingTheSession) {
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items_);
  kfp::UpdateItemList back;
  EXPECT_EQ(Restore(&back), 0u);
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(Traced("Decrypt encrypted index file failed\n"));
  EXPECT_FALSE(Traced("RestoreUpdateStatusEx call ParsingUpdateItem\n"));
  kfp::DeleteProcessFile();
  EXPECT_FALSE(kfptest::Exists(Session()));
  EXPECT_EQ(Restore(&back), 0u);
}

TEST_F(SessionTest, LongDescriptionIsCutAndTheFileStaysReadable) {
  u16string long_text;
  for (int i = 0; i < 4090; ++i) long_text += (i % 7 == 0) ? u'&' : u'x';
  kfp::CopyCut(items_[0].wszDescription, 4096, long_text);
  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items_);
  std::string text = Utf16File(Session());
  size_t start = text.find("<description");
  size_t end = text.find("\r\n", start);
  EXPECT_LE(kfp::FromUtf8(text.substr(start, end - start)).size(), 4094u);
  EXPECT_NE(text.find("</description>", start), std::string::npos);
  KeepCatalogue();
  kfp::UpdateItemList back;
  ASSERT_EQ(Restore(&back), 1u);
  u16string restored = back[0].wszDescription.str();
  EXPECT_GT(restored.size(), 1000u);
  EXPECT_EQ(long_text.compare(0, restored.size(), restored), 0);
}

// A save that fails at any of its steps (creating the file beside the old
// one, writing it, putting it in place) leaves no session: the old one
// names steps that may have run since, and a resume from it would run
// them again.
TEST_F(SessionTest, FailedSaveLeavesNoSession) {
  const struct {
    kfptest::FaultOp op;
    const char16_t* match;
  } cases[] = {
      {kfptest::FaultOp::kOpenFile, u"process.xml.tmp"},
      {kfptest::FaultOp::kWrite, u"process.xml.tmp"},
      {kfptest::FaultOp::kMoveFile, u"process.xml"},
  };
  kfp::UpdateItemList one{items_[0]};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    ASSERT_TRUE(kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, items_));
    rec_->process.narrow_lines.clear();
    kfptest::FaultPlan plan;
    plan.FailNth(c.op, 1, kfp::kErrDiskFull, c.match);
    {
      kfptest::ScopedFaults faults(&plan);
      EXPECT_FALSE(kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, one));
    }
    EXPECT_EQ(plan.Failed(c.op), 1);
    EXPECT_TRUE(Traced("Failed to create file!\n"));
    EXPECT_FALSE(kfptest::Exists(Session()));
    EXPECT_FALSE(kfptest::Exists(Session() + u".tmp"));
    kfp::UpdateItemList restored;
    EXPECT_EQ(Restore(&restored), 0u);
  }
  // With room again the next save is whole.
  EXPECT_TRUE(kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, one));
  EXPECT_TRUE(kfptest::Exists(Session()));
}

}  // namespace
