// The publishing tool at test time: its server tree is where the library
// looks, the index it publishes verifies in the library, and a feedback file
// the library enciphers is decoded by the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "state/module.h"
#include "base/text.h"
#include "diag/cipher.h"
#include "index/container.h"
#include "index/locations.h"
#include "diag/settings.h"
#include "index/unzip.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

// Gives the tool and the POSIX calls the native form of a library path. It uses EXPECT because the
// ASSERT macros return without a value and need a void function.
std::string Native(const std::u16string& path) {
  std::string n;
  EXPECT_TRUE(kfp::posix::MapPath(path, &n).ok());
  return n;
}

// Returns what std::system gives, so 0 means that the tool ran and exited with 0. Callers put
// their own single quotes around arguments, so a path must not contain one. Only standard output
// is dropped; error output still shows.
int Tool(const std::string& args) {
  return std::system(
      ("'" + kfptest::BuildDir() + "/bin/kfp-publish' " + args + " >/dev/null").c_str());
}

TEST(PublishRoundTrip, ServerTreeIndexAndFeedback) {
  ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
  kfptest::ScratchFolder dir;
  std::string maker = Native(kfptest::IndexFixture("maker"));
  std::string root = Native(dir.path()) + "/server";
  std::string catalogue = Native(dir / u"catalogue.xml");
  ASSERT_TRUE(kfptest::WriteBytes(dir / u"catalogue.xml", "<index>desktop</index>"));
  // "Debug" and 2 must agree with the mode 0 and kLineDesktop passed to GetIndexFolder below, or
  // the library would look in another folder.
  ASSERT_EQ(Tool("publish '" + maker + "' '" + root + "' Debug 2 'AB/CD' '" + catalogue + "'"), 0);

  // The library's address of that index, mapped onto the tree.
  kfptest::UseFixtureSettings();
  kfp::g_bUseHttps = 0;
  std::u16string folder;
  ASSERT_TRUE(kfp::GetIndexFolder(0, kfp::kLineDesktop, &folder));
  std::u16string url = kfp::ComposeModelUrlExt(folder, kfp::RemoteModelName(u"AB/CD"), u"dat");
  const std::u16string base = u"http://updates.invalid/";
  ASSERT_TRUE(kfp::StartsWith(url, base));
  // Cutting off the base leaves a path that ends in "Debug/Desktop PC/AB_CD.dat". If the tool and
  // the library disagree on the layout, the read below fails and names this path.
  std::string rel = kfp::ToUtf8(url.substr(base.size()));
  std::string served;
  ASSERT_TRUE(kfp::posix::ReadWholeFile(root + "/" + rel, &served)) << rel;

  auto s = kfp::GetSettings();
  std::u16string dat = dir / u"AB_CD.dat", zip = dir / u"cdat.zip";
  ASSERT_TRUE(kfptest::WriteBytes(dat, served));
  ASSERT_TRUE(kfp::Aes_DecryptFile(s->index_key.c_str(), s->vector.c_str(), nullptr, 0,
                                   kfp::ToUtf8(dat).c_str(), kfp::ToUtf8(zip).c_str()));
  std::u16string work = dir / u"work";
  kfptest::MakeDirs(work);
  ASSERT_EQ(kfp::UnZipFolder(zip.c_str(), work.c_str()), 1u);
  std::u16string idx = dir / u"AB_CD.idx";
  ASSERT_EQ(kfp::Dat_VerifyAndExtract((work + u"\\AB_CD.sign").c_str(), idx.c_str()), 1);
  EXPECT_EQ(kfptest::ReadBytes(idx), "<index>desktop</index>");

  // Feedback: enciphered by the library with the feedback key, decoded by
  // the tool.
  std::u16string plain = dir / u"fb.txt", fbk = dir / u"fb.fbk";
  ASSERT_TRUE(kfptest::WriteBytes(plain, "feedback text\r\n"));
  // The feedback key differs in use from the index key, but the vector is the same setting. The
  // tool is given only the maker folder, so it has to find the matching key there.
  ASSERT_TRUE(kfp::Aes_EncryptFile(s->feedback_key.c_str(), s->vector.c_str(), nullptr, 0,
                                   kfp::ToUtf8(plain).c_str(), kfp::ToUtf8(fbk).c_str()));
  std::string decoded = Native(dir.path()) + "/decoded.txt";
  ASSERT_EQ(Tool("feedback '" + maker + "' '" + Native(fbk) + "' '" + decoded + "'"), 0);
  std::string text;
  ASSERT_TRUE(kfp::posix::ReadWholeFile(decoded, &text));
  EXPECT_EQ(text, "feedback text\r\n");

  // A tampered index does not verify.
  served[served.size() / 2] ^= 0x40;
  ASSERT_TRUE(kfptest::WriteBytes(dat, served));
  // The result is kept and not asserted, because the change may show up here, in the unzip or in
  // the verification. The && chain below stops at the first step that fails, and any of them will
  // do.
  bool deciphered = kfp::Aes_DecryptFile(s->index_key.c_str(), s->vector.c_str(), nullptr, 0,
                                         kfp::ToUtf8(dat).c_str(), kfp::ToUtf8(zip).c_str());
  // A new folder, since the valid AB_CD.sign from the first round is still in the old one and
  // would verify.
  std::u16string work2 = dir / u"work2";
  kfptest::MakeDirs(work2);
  bool verified =
      deciphered && kfp::UnZipFolder(zip.c_str(), work2.c_str()) == 1 &&
      kfp::Dat_VerifyAndExtract((work2 + u"\\AB_CD.sign").c_str(), (dir / u"t.idx").c_str()) == 1;
  EXPECT_FALSE(verified);
}

}  // namespace
