#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/text.h"

namespace {

using kfp::FormatA;
using kfp::FormatW;
using kfp::StrA;
using kfp::StrW;

TEST(Format, NarrowConversionsFollowWindows) {
  EXPECT_EQ(StrA("%s|%S", "ab", u"cd"), "ab|cd");
  EXPECT_EQ(StrA("%c%C%hc%lc", 'a', u'b', 'c', u'd'), "abcd");
  EXPECT_EQ(StrA("%hs %ls %ws", "n", u"w", u"x"), "n w x");
  EXPECT_EQ(StrA("%d %i %u", -5, 7, 4000000000u), "-5 7 4000000000");
  EXPECT_EQ(StrA("%x %X %#x %o %#o", 255, 255, 255, 8, 8), "ff FF 0xff 10 010");
  EXPECT_EQ(
      StrA("%ld %llu %I64d %I64u", 12L, 18446744073709551615ull, -9000000000ll, 9000000000ull),
      "12 18446744073709551615 -9000000000 9000000000");
  EXPECT_EQ(StrA("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), "   42|42   |00042|+42| 42");
  EXPECT_EQ(StrA("%.3d|%.0d|%8.3d", 7, 0, -7), "007||    -007");
  EXPECT_EQ(StrA("%.2s|%5s|%-5s|%.*s", "abcdef", "ab", "ab", 3, "abcdef"), "ab|   ab|ab   |abc");
  EXPECT_EQ(StrA("%*d|%-*d", 4, 1, 4, 2), "   1|2   ");
  EXPECT_EQ(StrA("100%%"), "100%");
  EXPECT_EQ(StrA("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(StrA("%.2f", 3.14159), "3.14");
  EXPECT_EQ(StrA("%hd %hhu", 70000, 300), "4464 44");
}

TEST(Format, WideConversionsSwapMeaning) {
  EXPECT_EQ(StrW(u"%s|%S", u"ab", "cd"), u"ab|cd");
  EXPECT_EQ(StrW(u"%c%C", u'\x20AC', 'x'), u"\x20ACx");
  EXPECT_EQ(StrW(u"%d-%u-%X", -1, 3u, 0xBEEFu), u"-1-3-BEEF");
  EXPECT_EQ(StrW(u"%-4s|%4S|", u"a", "b"), u"a   |   b|");
  EXPECT_EQ(StrW(u"%.2d/%.2d/%.2d", 2024, 3, 7), u"2024/03/07");
  // The ANSI code page carries the narrow argument: 0xE9 is e-acute in 1252.
  EXPECT_EQ(StrW(u"%S", "caf\xE9"), u"caf\xE9");
}

TEST(Format, NarrowFromWideUsesTheCodePageDefaultCharacter) {
  EXPECT_EQ(StrA("%S",
                 u"a\x4E2D"
                 u"b"),
            "a?b");
  EXPECT_EQ(StrA("%S", u"\x20AC"), "\x80");
}

TEST(Format, CutsAtCapacityAndAlwaysTerminates) {
  char a[6];
  EXPECT_EQ(FormatA(a, sizeof a, "%s", "hello"), 5);
  EXPECT_STREQ(a, "hello");
  // Six characters and a terminator need 7 places and there are 6, so the first five stay and the
  // result is -1.
  EXPECT_EQ(FormatA(a, sizeof a, "%s!", "hello"), -1);
  EXPECT_STREQ(a, "hello");
  EXPECT_EQ(FormatA(a, sizeof a, "%d", 1234567), -1);
  EXPECT_STREQ(a, "12345");

  char16_t w[4];
  EXPECT_EQ(FormatW(w, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(w), u"abc");
  // A capacity of 1 has room for the terminator alone.
  EXPECT_EQ(FormatW(w, 1, u"x"), -1);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(FormatA(a, 0, "x"), -1);
}

TEST(Format, FixedCapacityHelpers) {
  char a256[256];
  std::string big(300, 'x');
  EXPECT_EQ(kfp::FormatA256(a256, "%s", big.c_str()), -1);
  EXPECT_EQ(std::string(a256).size(), 255u);
  char16_t w260[260];
  std::u16string wbig(300, u'y');
  EXPECT_EQ(kfp::FormatW260(w260, u"%s", wbig.c_str()), -1);
  EXPECT_EQ(kfp::StrLen(w260), 259u);
  char16_t w1024[1024];
  // Four characters of path, one backslash and two digits make 7; the terminator is not counted.
  EXPECT_EQ(kfp::FormatW1024(w1024, u"%s\\%d", u"C:\\x", 12), 7);
  EXPECT_EQ(std::u16string(w1024), u"C:\\x\\12");
}

TEST(Format, OddFormatsDoNotReadOrWriteStray) {
  // %n stores nothing; a lone % at the end and unknown conversions print.
  int sink = 99;
  EXPECT_EQ(StrA("a%nb", &sink), "ab");
  EXPECT_EQ(sink, 99);
  EXPECT_EQ(StrA("50%"), "50%");
  EXPECT_EQ(StrA("%y"), "%y");
}

TEST(Text, Utf8AndCp1252RoundTrips) {
  std::u16string s = u"K\xE9lo \x20AC \xD83D\xDE00";
  EXPECT_EQ(kfp::FromUtf8(kfp::ToUtf8(s)), s);
  EXPECT_EQ(kfp::ToUtf8(u"\xD800"), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(kfp::FromUtf8("\xC3"), u"\xFFFD");        // cut sequence
  // The surrogate pair is one character and so gives one question mark, not two.
  EXPECT_EQ(kfp::ToCp1252(u"\x20AC\xE9\xD83D\xDE00"), "\x80\xE9?");
  // 1252 assigns nothing to 0x81; it passes through as U+0081.
  EXPECT_EQ(kfp::FromCp1252("\x80\x81\xE9"), u"\x20AC\x81\xE9");
  EXPECT_TRUE(kfp::EqualsNoCase(u"Software\\Kelo", u"SOFTWARE\\KELO"));
  EXPECT_FALSE(kfp::EqualsNoCase(u"abc", u"abd"));
}

TEST(Text, CopyCutStopsOneShort) {
  char16_t buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(kfp::CopyCut(buf, 4, u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // A null source counts as empty text: nothing is copied, but the buffer is still terminated.
  EXPECT_EQ(kfp::CopyCut(buf, 4, static_cast<const char16_t*>(nullptr)), 0u);
  EXPECT_EQ(buf[0], 0);
}

}  // namespace
