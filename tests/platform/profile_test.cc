// INI profile services with the rules of the Windows profile routines.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

// Exercises reading, converting and writing INI values through the profile service, on one file in
// a scratch folder. Reading tests lay down exact bytes and compare what comes back; writing tests
// go through the service and then check both the values and the raw file. Get supplies a marker as
// the default, so a key that is not found can be told from one whose value is empty.
class ProfileTest : public ::testing::Test {
 protected:
  Profile* ini() { return Sys().profile; }
  u16string Get(const u16string& section, const u16string& key, size_t capacity = 256) {
    return ini()->GetString(section, key, u"<def>", file_, capacity);
  }
  kfptest::ScratchFolder dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  u16string file_ = dir_ / u"test.ini";
};

TEST_F(ProfileTest, ReadsWithWindowsRules) {
  // The odd lines are deliberate: blanks around names and values, paired and unpaired quotes, a
  // key without an equals sign, a duplicate key, a single-byte é, and a last section with bare
  // line feeds.
  ASSERT_TRUE(WriteBytes(file_,
                         "; a comment\r\n"
                         "[Main]\r\n"
                         "  Plain  =  value with blanks  \r\n"
                         "Double=\"quoted \"\r\n"
                         "Single=' single'\r\n"
                         "Unpaired=\"open\r\n"
                         "Inner=a\"b\"c\r\n"
                         "Empty=\r\n"
                         ";Commented=yes\r\n"
                         "NoEquals\r\n"
                         "Dup=first\r\n"
                         "Dup=second\r\n"
                         "Ansi=caf\xE9\r\n"
                         "[Other]\n"
                         "Plain=other section\n"));
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
  } cases[] = {
      {u"Main", u"Plain", u"value with blanks"},
      {u"MAIN", u"plain", u"value with blanks"},
      {u"Main", u"Double", u"quoted "},
      {u"Main", u"Single", u" single"},
      {u"Main", u"Unpaired", u"\"open"},
      {u"Main", u"Inner", u"a\"b\"c"},
      {u"Main", u"Empty", u""},
      {u"Main", u"Commented", u"<def>"},
      {u"Main", u"NoEquals", u"<def>"},
      {u"Main", u"Dup", u"first"},
      {u"Main", u"Ansi", u"café"},
      {u"Main", u"Missing", u"<def>"},
      {u"Other", u"Plain", u"other section"},
      {u"Nowhere", u"Plain", u"<def>"},
  };
  // Blanks are trimmed before one matching pair of quotes is removed, so "quoted " keeps its inner
  // blank while an unpaired quote stays in the value. Of two equal keys the first wins.
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(u16string(c.section)) + "/" + ToUtf8(u16string(c.key)));
    EXPECT_EQ(Get(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(ini()->GetString(u"S", u"K", u"fallback", dir_ / u"none.ini", 64), u"fallback");
  // The default comes back as unsigned, so -3 is 4294967293.
  EXPECT_EQ(ini()->GetInt(u"S", u"K", -3, dir_ / u"none.ini"), static_cast<uint32_t>(-3));
}

TEST_F(ProfileTest, ValuesAreCutAtCapacityMinusOne) {
  ASSERT_TRUE(WriteBytes(file_, "[S]\r\nK=abcdef\r\n"));
  // Capacity counts the terminator: 4 leaves room for abc, 7 just fits the six letters, and 1
  // leaves nothing.
  EXPECT_EQ(Get(u"S", u"K", 4), u"abc");
  EXPECT_EQ(Get(u"S", u"K", 7), u"abcdef");
  EXPECT_EQ(Get(u"S", u"K", 1), u"");
  // The default is cut by the same rule as a stored value.
  EXPECT_EQ(ini()->GetString(u"S", u"Missing", u"default", file_, 4), u"def");
}

TEST_F(ProfileTest, IntegersTakeTheLeadingNumber) {
  ASSERT_TRUE(WriteBytes(file_,
                         "[N]\r\nA=42\r\nB=-7\r\nC=12abc\r\nD=abc\r\nE=0x1F\r\nF=\r\nG= 9 \r\n"
                         "H=+5\r\n"));
  struct Case {
    const char16_t* key;
    uint32_t expected;
  } cases[] = {
      {u"A", 42},       {u"B", static_cast<uint32_t>(-7)},
      {u"C", 12},       {u"D", 0},
      {u"E", 31},       {u"F", 99},
      {u"G", 9},        {u"H", 5},
      {u"Missing", 99},
  };
  // Text that starts with no number gives 0 (abc), but an empty value gives the default 99, just
  // as a missing key does. A hex prefix and either sign are understood, and reading stops at the
  // first character that does not fit, so 12abc is 12.
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(u16string(c.key)));
    EXPECT_EQ(ini()->GetInt(u"N", c.key, 99, file_), c.expected);
  }
}

TEST_F(ProfileTest, WriteCreatesReplacesAndDeletes) {
  ASSERT_TRUE(ini()->WriteString(u"Sec", u"Key", u"one", file_));
  ASSERT_TRUE(ini()->WriteString(u"Sec", u"Second", u"two", file_));
  ASSERT_TRUE(ini()->WriteString(u"SEC", u"KEY", u"uno", file_));  // same key
  ASSERT_TRUE(ini()->WriteString(u"Next", u"Key", u"café", file_));
  EXPECT_EQ(Get(u"Sec", u"Key"), u"uno");
  EXPECT_EQ(Get(u"Sec", u"Second"), u"two");
  EXPECT_EQ(Get(u"Next", u"Key"), u"café");
  // The replaced key keeps its first spelling and its place, the new section goes to the end, and
  // é is stored as the single byte E9.
  EXPECT_EQ(ReadBytes(file_), "[Sec]\r\nKey=uno\r\nSecond=two\r\n[Next]\r\nKey=caf\xE9\r\n");

  // A null value deletes the key, found in any case; its neighbour must survive.
  ASSERT_TRUE(ini()->WriteString(u"Sec", u"key", nullptr, file_));
  EXPECT_EQ(Get(u"Sec", u"Key"), u"<def>");
  EXPECT_EQ(Get(u"Sec", u"Second"), u"two");
  EXPECT_TRUE(ini()->WriteString(u"Sec", u"Gone", nullptr, file_));  // deleting nothing
  EXPECT_FALSE(ini()->WriteString(u"S", u"K", u"v", dir_ / u"no\\such\\dir.ini"));
}

TEST_F(ProfileTest, Utf16FileStaysUtf16) {
  std::u16string text = u"[S]\r\nOld=Ω\r\n";
  std::string bytes("\xFF\xFE", 2);
  // Low byte first, to match the byte order mark FF FE.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ASSERT_TRUE(WriteBytes(file_, bytes));
  EXPECT_EQ(Get(u"S", u"Old"), u"Ω");
  ASSERT_TRUE(ini()->WriteString(u"S", u"New", u"日本", file_));
  // The raw bytes are checked as well as the values, because a file rewritten in another encoding
  // could still read back correctly.
  std::string after = ReadBytes(file_);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(after.find(std::string("\xE5\x65\x2C\x67", 4)), std::string::npos);  // 日本 in UTF-16LE
  EXPECT_EQ(Get(u"S", u"New"), u"日本");
  EXPECT_EQ(Get(u"S", u"Old"), u"Ω");
}

}  // namespace
