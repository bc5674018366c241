// Short (8.3) names through the file service: an existing path has a form
// that names the same file; a missing one has none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

TEST(ShortPathName, NamesTheSameFileOrFailsForAMissingOne) {
  kfptest::ScratchFolder dir;
  kfp::FileSystem* fs = kfp::Sys().files;
  // Two long names with the same first letters get aliases of their own.
  const struct {
    const char16_t* folder;
    const char16_t* leaf;
    const char* content;
  } cases[] = {
      {u"KELO Fleet Patch", u"BIOS image with blanks.bin", "first"},
      {u"KELO Fleet Patch", u"BIOS image with blanks 2.bin", "second"},
      {u"plain", u"IMAGE.BIN", "plain"},
  };
  std::vector<std::u16string> forms;
  for (const auto& c : cases) {
    SCOPED_TRACE(kfp::ToUtf8(c.leaf));
    kfptest::MakeDirs(dir / c.folder);
    const std::u16string file = dir / c.folder + u"\\" + c.leaf;
    ASSERT_TRUE(kfptest::WriteBytes(file, c.content));
    std::u16string short_form;
    ASSERT_TRUE(fs->GetShortPathName(file, &short_form).ok());
    // The folder and the leaf have blanks or are too long for 8.3: their
    // short forms have neither (the scratch folder's own parents may have
    // no short name under Wine).
    const std::u16string leaf = short_form.substr(short_form.rfind(u'\\') + 1);
    EXPECT_EQ(leaf.find(u' '), std::u16string::npos) << kfp::ToUtf8(short_form);
    EXPECT_LE(leaf.size(), 12u) << kfp::ToUtf8(short_form);
    const std::u16string parent = short_form.substr(0, short_form.rfind(u'\\'));
    EXPECT_EQ(parent.substr(parent.rfind(u'\\') + 1).find(u' '), std::u16string::npos)
        << kfp::ToUtf8(short_form);
    EXPECT_EQ(kfptest::ReadBytes(short_form), c.content);
    forms.push_back(short_form);
  }
  EXPECT_NE(forms[0], forms[1]);
  // A short form stays the name of its file when the folder gets more.
  for (size_t i = 0; i < forms.size(); ++i)
    EXPECT_EQ(kfptest::ReadBytes(forms[i]), cases[i].content);
  // An 8.3 name is its own short name.
  EXPECT_EQ(forms[2].substr(forms[2].rfind(u'\\') + 1), u"IMAGE.BIN");

  std::u16string none;
  EXPECT_FALSE(fs->GetShortPathName(dir / u"missing.bin", &none).ok());
}

}  // namespace
