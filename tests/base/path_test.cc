// The canonical spelling of Windows paths that the package-folder checks
// compare.
#include <gtest/gtest.h>

#include <string>

#include "base/path.h"
#include "base/text.h"

namespace {

using std::u16string;

TEST(CanonicalPath, SpellsAPathAsTheSystemResolvesIt) {
  const struct {
    u16string in;
    u16string out;  // empty: refused
  } cases[] = {
      {u"c:\\A\\b", u"C:\\A\\b"},
      {u"C:\\", u"C:\\"},
      {u"C:\\a\\\\b\\.\\c\\", u"C:\\a\\b\\c"},
      {u"C:/a/b", u"C:\\a\\b"},
      {u"C:\\a\\b\\..\\..\\c", u"C:\\c"},
      {u"C:\\a\\..\\..\\b", u""},
      {u"\\\\?\\C:\\a", u"C:\\a"},
      {u"\\??\\C:\\a", u"C:\\a"},
      {u"\\\\.\\C:\\a", u"C:\\a"},
      {u"C:\\a. . \\b.zip.", u"C:\\a\\b.zip"},
      {u"C:\\a\\...\\b", u""},
      {u"C:\\a\\.. \\b", u""},
      {u"C:\\CON", u""},
      {u"C:\\a\\con.txt", u""},
      {u"C:\\a\\COM1", u""},
      {u"C:\\a\\lpt9.log", u""},
      {u"C:\\a\\CONOUT$", u""},
      {u"C:\\a\\COM10", u"C:\\a\\COM10"},
      {u"C:\\a\\console", u"C:\\a\\console"},
      {u"\\\\.\\PhysicalDrive0", u""},
      {u"\\\\?\\UNC\\server\\share", u""},
      {u"\\\\server\\share\\a", u""},
      {u"C:a", u""},
      {u"a\\b", u""},
      {u"\\a", u""},
      {u"", u""},
      {u"C:\\a\\b:stream", u""},
      {u"C:\\a\\b\x0A"
       u"c",
       u""},
      {u"C:\\a\\b?", u""},
  };
  for (const auto& c : cases) {
    u16string out = u"junk";
    EXPECT_EQ(kfp::CanonicalPath(c.in, &out), !c.out.empty()) << kfp::ToUtf8(c.in);
    EXPECT_EQ(out, c.out) << kfp::ToUtf8(c.in);
  }
}

TEST(PathIsInside, WholeNamesWithoutRegardToCase) {
  EXPECT_TRUE(kfp::PathIsInside(u"C:\\A\\B\\c.zip", u"c:\\a\\b"));
  EXPECT_TRUE(kfp::PathIsInside(u"C:\\a\\b", u"C:\\a\\b"));
  EXPECT_TRUE(kfp::PathIsInside(u"C:\\a", u"C:\\"));
  EXPECT_FALSE(kfp::PathIsInside(u"C:\\a\\bc", u"C:\\a\\b"));
  EXPECT_FALSE(kfp::PathIsInside(u"C:\\a", u"C:\\a\\b"));
  EXPECT_FALSE(kfp::PathIsInside(u"C:\\a", u""));
}

}  // namespace
