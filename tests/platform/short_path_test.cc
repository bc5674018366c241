// Short (8.3) names through the file service: an existing path has a form
// that names the same file; a missing one has none.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

TEST(ShortPathName, NamesTheSameFileOrFailsForAMissingOne) {
  kfptest::ScratchFolder dir;
  const std::u16string file = dir / u"BIOS image with blanks.bin";
  ASSERT_TRUE(kfptest::WriteBytes(file, "image"));
  kfp::FileSystem* fs = kfp::Sys().files;
  std::u16string short_form;
  ASSERT_TRUE(fs->GetShortPathName(file, &short_form).ok());
#ifdef _WIN32
  // The leaf has blanks and is too long for 8.3: its short form has neither.
  std::u16string leaf = short_form.substr(short_form.rfind(u'\\') + 1);
  EXPECT_EQ(leaf.find(u' '), std::u16string::npos) << kfp::ToUtf8(short_form);
  EXPECT_LE(leaf.size(), 12u) << kfp::ToUtf8(short_form);
#else
  EXPECT_EQ(short_form, file);  // no short names on Linux file systems
#endif
  EXPECT_EQ(kfptest::ReadBytes(short_form), "image");

  std::u16string none;
  EXPECT_FALSE(fs->GetShortPathName(dir / u"missing.bin", &none).ok());
}

}  // namespace
