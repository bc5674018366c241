// A package released after the signing rule took effect, through the whole
// update run with the backend's real Authenticode check and real program
// starts: the signed installer runs and its entry is verified; the same
// installer changed after signing, or never signed, is refused by the gate
// and nothing of its package runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "catalogue/item.h"
#include "diag/settings.h"
#include "install/install_fixture.h"
#include "install/update_run.h"
#include "install/verify.h"
#include "support/authenticode_fixtures.h"
#include "support/index_fixtures.h"

namespace kfptest {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

class SignedInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IndexFixtures().empty()) << IndexFixturesWhy();
    ASSERT_FALSE(AuthenticodeFixtures().empty()) << AuthenticodeFixturesWhy();
    InstallTest::SetUp();
    UseFixtureSettings();  // the package key of the fixtures' maker
    FakeStarts(false);     // programs really start
    platform_.trust = kfp::DefaultPlatform().trust;
    Install();
    Forget(std::u16string(kfp::kUninstallRoot) + u"\\" + kTitle);
  }
  void TearDown() override {
    RemoveTree(kfp::DataPath() + u"Temp");
    for (const char16_t* f : {u"logtrack.txt", u"list.ini"})
      kfp::Sys().files->DeleteFile(kfp::DataFile(f));
    InstallTest::TearDown();
  }

  // The item of fixture package `name` (".zip" and ".sig"), downloaded to
  // Temp\1.
  kfp::UPDATE_ITEM Item(const std::string& name) {
    kfp::UPDATE_ITEM item;
    item.Type = KFP_TYPE_AP;
    item.Index = 1;
    kfp::CopyCut(item.wszTitle, 100, kTitle);
    kfp::CopyCut(item.wszFriendlyTitle, 100, u"Signed installer test");
    kfp::CopyCut(item.wszVersion, 100, u"1.0");
    kfp::CopyCut(item.wszInstall, 256, u"setup.exe%%%app KFP+Signed+Installer 1.0");
    kfp::CopyCut(item.wszZipPath, 512, u"pub/KELO/pkg/" + kfp::Widen(name.c_str()) + u".zip");
    // 2024-05-02: the step programs must be signed.
    item.ReleaseDate = 1714608000u;
    const std::string zip = ReadBytes(AuthenticodeFixture((name + ".zip").c_str()));
    const std::u16string folder = kfp::DataPath() + u"Temp\\1";
    MakeDirs(folder);
    const std::u16string path = folder + u"\\" + kfp::Widen(name.c_str()) + u".zip";
    EXPECT_TRUE(WriteBytes(path, zip));
    kfp::CopyCut(item.wszDestPath, 1024, path);
    item.Size = static_cast<uint32_t>(zip.size());
    std::vector<uint8_t> sig =
        Hex(ReadBytes(AuthenticodeFixture((name + ".sig").c_str())).substr(0, 512));
    EXPECT_EQ(sig.size(), 256u);
    if (sig.size() == 256) std::memcpy(item.PackSig, sig.data(), 256);
    return item;
  }
  static std::u16string InstalledVersion() {
    char16_t version[64] = {};
    kfp::GetAPVersionStringFromUninstallKey(kTitle, version, sizeof version);
    return version;
  }

  static constexpr const char16_t* kTitle = u"KFP Signed Installer";
  ScopedTrustStore store_;  // the fixtures' root is the machine's
};

TEST_F(SignedInstallTest, OnlyTheInstallerAsSignedRuns) {
  struct Case {
    const char* package;
    bool installs;
    const char* verdict;  // the trace line of the installer's check
  } cases[] = {
      {"signed-installer", true, "is signed and the signature was verified.\n"},
      {"tampered-installer", false, "Error is: 0x80096010.\n"},
      {"unsigned-installer", false, "is not signed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    starts_.ClearCounts();
    process_.narrow_lines.clear();
    process_.wide_lines.clear();
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"log.xml"));
    kfp::Sys().files->DeleteFile(kfp::DataFile(u"list.ini"));
    DeleteKeyTree(kfp::RegRoot::kLocalMachine, std::u16string(kfp::kUninstallRoot) + u"\\" + kTitle,
                  kfp::RegView::kDefault);

    kfp::UpdateItemList items = {Item(c.package)};
    const uint32_t result = kfp::UpdateItems(u"KFP/TEST-1", u"KB9.100", 1, &items, nullptr);
    EXPECT_TRUE(items.empty());
    bool verdict = false;
    for (const auto& l : process_.wide_lines)
      verdict |= kfp::ToUtf8(l).find(c.verdict) != std::string::npos;
    for (const auto& l : process_.narrow_lines) verdict |= l.find(c.verdict) != std::string::npos;
    EXPECT_TRUE(verdict) << c.verdict;

    const std::string history = History();
    if (c.installs) {
      EXPECT_EQ(result, 0x41u);
      ASSERT_EQ(Started().size(), 1u);
      EXPECT_EQ(InstalledVersion(), u"1.0");  // written by the installer itself
      EXPECT_NE(history.find("status=\"1\""), std::string::npos) << history;
    } else {
      EXPECT_EQ(result, 0x81u);  // an item failed
      EXPECT_TRUE(Started().empty());
      EXPECT_EQ(InstalledVersion(), u"");
      EXPECT_EQ(history.find("status=\"1\""), std::string::npos) << history;
      EXPECT_NE(
          kfp::Sys().profile->GetString(kTitle, u"Count", u"", kfp::DataFile(u"list.ini"), 64),
          u"");  // black-listed
    }
  }
}

}  // namespace
}  // namespace kfptest
