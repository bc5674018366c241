// Version comparison, hardware-ID matching and the two text operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kfpcore.h"
#include "support/library.h"
#include "sysinfo/version.h"

namespace {

struct CompareCase {
  const char16_t* current;
  const char16_t* newer;
  int result;
};

std::string Show(const char16_t* s) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return "\"" + out + "\"";
}

// Readable, stable test names (the default prints the pointers' bytes).
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << Show(c.current) << " vs " << Show(c.newer);
}

class VersionCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(VersionCompare, Result) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(kfp::CompareItemByVersion(c.current, c.newer), c.result)
      << "current " << Show(c.current) << ", new " << Show(c.newer);
  // The export answers the same.
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), CompareItemByVersion)(c.current, c.newer),
            c.result);  // the export of the shipped library
}

INSTANTIATE_TEST_SUITE_P(
    Version, VersionCompare,
    testing::Values(
        // Parts are hexadecimal.
        CompareCase{u"1.0.0.5", u"1.0.0.10", 1}, CompareCase{u"1.0.0.9", u"1.0.0.A", 1},
        CompareCase{u"1.0.0.A", u"1.0.0.9", 0}, CompareCase{u"1.0.0.10", u"1.0.0.F", 0},
        CompareCase{u"0x0F", u"0x10", 1}, CompareCase{u"10", u" 0x10", 0},
        // One leading V or v is dropped.
        CompareCase{u"V2.1", u"2.1", 0}, CompareCase{u"2.1", u"v2.2", 1},
        CompareCase{u"VV2", u"1", 1},  // the second V is no digit: 0 < 1
        // "NONE" exactly, in the current text only.
        CompareCase{u"NONE", u"0.0.0.0", 1}, CompareCase{u"NONE", u"", 1},
        CompareCase{u"none", u"1.0", 1}, CompareCase{u"none", u"0", 0},
        CompareCase{u"1.0", u"NONE", 0},
        // Missing parts are 0; dots never make empty parts.
        CompareCase{u"2.1", u"2.1.0.0", 0}, CompareCase{u"2.1.0.0", u"2.1", 0},
        CompareCase{u"1..2", u"1.2", 0}, CompareCase{u".1.2.", u"1.2", 0},
        CompareCase{u"1.2", u"1...3", 1}, CompareCase{u"", u"", 0}, CompareCase{u"", u"0.1", 1},
        // Only nine parts decide.
        CompareCase{u"1.2.3.4.5.6.7.8.9.1", u"1.2.3.4.5.6.7.8.9.2", 0},
        CompareCase{u"1.2.3.4.5.6.7.8.9", u"1.2.3.4.5.6.7.8.A", 1},
        CompareCase{u"1.1.1.1.1.1.1.1.1.1.1", u"1.1.1.1.1.1.1.1.1.0.9", 0},
        // Pieces are read up to the first non-digit; none at the start is 0.
        CompareCase{u"1.3", u"1.3 beta", 0}, CompareCase{u"1.2", u"1.3 beta", 1},
        CompareCase{u"1.0.rc1", u"1.0.0", 0}, CompareCase{u"x", u"y", 0},
        // Signed parts, clamped to the 32-bit range.
        CompareCase{u"1", u"-1", 0}, CompareCase{u"-1", u"0", 1}, CompareCase{u"+5", u"5", 0},
        CompareCase{u"7FFFFFFF", u"FFFFFFFF", 0}, CompareCase{u"7FFFFFFE", u"123456789ABC", 1},
        CompareCase{u"-80000000", u"-FFFFFFFFF", 0}, CompareCase{u"-FFFFFFFFF", u"0", 1},
        // Absent texts.
        CompareCase{nullptr, u"1.0", 0}, CompareCase{u"1.0", nullptr, 0},
        CompareCase{u"NONE", nullptr, 0}, CompareCase{nullptr, nullptr, 0}));

TEST(VersionParse, PiecesAsHexadecimalNumbers) {
  kfp::VersionParts p = kfp::ParseVersion(u"v10.0A.3 beta.rc1. \t0x1F.-2.+c.0x.1.2.3");
  kfp::VersionParts want = {16, 10, 3, 0, 31, -2, 12, 0, 1, 2};
  EXPECT_EQ(p, want);
  EXPECT_EQ(kfp::ParseVersion(u"80000000")[0], INT32_MAX);
  EXPECT_EQ(kfp::ParseVersion(u"-80000001")[0], INT32_MIN);
  EXPECT_EQ(kfp::ParseVersion(nullptr), kfp::VersionParts{});
}

struct HwidCase {
  const char16_t* device;
  const char16_t* catalogue;
  int result;
};

void PrintTo(const HwidCase& c, std::ostream* os) {
  *os << Show(c.device) << " vs " << Show(c.catalogue);
}

class VersionHwid : public testing::TestWithParam<HwidCase> {};

TEST_P(VersionHwid, Result) {
  const HwidCase& c = GetParam();
  EXPECT_EQ(kfp::CompareHWID(c.device, c.catalogue), c.result)
      << "device " << Show(c.device) << ", catalogue " << Show(c.catalogue);
  EXPECT_EQ(KFP_CALL(kfptest::KfpLibrary::Shipped(), CompareHWID)(c.device, c.catalogue), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Version, VersionHwid,
    testing::Values(HwidCase{u"PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_06",
                             u"PCI\\VEN_10EC&DEV_8168", 1},
                    HwidCase{u"pci\\ven_10ec&subsys_0&dev_8168", u"PCI\\VEN_10EC&DEV_8168", 1},
                    HwidCase{u"PCI\\VEN_10EC&DEV_8136", u"PCI\\VEN_10EC&DEV_8168", 0},
                    HwidCase{u"PCI\\VEN_10EC&DEV_8168", u"pci\\ven_10ec&&dev_8168&", 1},
                    HwidCase{u"PCI\\VEN_10EC&DEV_8168", u"&DEV_8168", 1},
                    // Tokens are substrings anywhere, in any order.
                    HwidCase{u"USB\\VID_0BDA&PID_5689&REV_0001", u"REV_00&VID_0B", 1},
                    HwidCase{u"PCI\\VEN_10EC&DEV_8168", u"PCI\\VEN_10EC&DEV_8168&REV_06", 0},
                    // Latin-1 letters fold too; y-diaeresis folds to U+0178.
                    HwidCase{u"ACPI\\KEL\u00e9", u"kel\u00c9", 1},
                    HwidCase{u"X\u00ff", u"\u0178", 1}, HwidCase{u"X\u00f7", u"\u00d7", 0},
                    HwidCase{u"PCI\\VEN_10EC", u"", 0}, HwidCase{u"", u"PCI\\VEN_10EC", 0},
                    HwidCase{u"PCI\\VEN_10EC", u"&&", 1}, HwidCase{u"", u"&&", 0},
                    HwidCase{nullptr, u"A", 0}, HwidCase{u"A", nullptr, 0}));

TEST(VersionText, AfterFirstDot) {
  struct {
    const char16_t* text;
    size_t cap;
    const char16_t* want;
  } cases[] = {
      {u"QM20A.105", 32, u"105"}, {u"QM20A.1.05", 32, u"1.05"}, {u"105", 32, u"105"},
      {u".105", 32, u"105"},      {u"QM20A.", 32, u""},         {u"", 32, u""},
      {u"M.123456", 4, u"123"},   {u"123456", 3, u"12"},
  };
  for (const auto& c : cases) {
    char16_t buf[32];
    std::fill(std::begin(buf), std::end(buf), u'#');
    kfp::Str_AfterFirstDot(c.text, buf, c.cap);
    EXPECT_EQ(std::u16string(buf), c.want) << Show(c.text);
  }
  char16_t untouched[2] = {u'#', 0};
  kfp::Str_AfterFirstDot(u"a.b", untouched, 0);
  EXPECT_EQ(untouched[0], u'#');
}

// A heap block of exactly `units` characters holding `text`, so that the
// sanitizer sees any write beyond it.
std::unique_ptr<char16_t[]> Buffer(const std::u16string& text, size_t units) {
  std::unique_ptr<char16_t[]> b(new char16_t[units]);
  std::fill(b.get(), b.get() + units, u'#');
  std::copy(text.begin(), text.end(), b.get());
  b[text.size()] = 0;
  return b;
}

TEST(VersionText, ReplaceStringFillsPlaceholders) {
  struct {
    const char16_t* text;
    const char16_t* pattern;
    const char16_t* replacement;
    const char16_t* want;
  } cases[] = {
      {u"%1 was updated to %2.", u"%1", u"Audio", u"Audio was updated to %2."},
      {u"%1 and %1 and %1", u"%1", u"x", u"x and x and x"},
      {u"%1-%1", u"%1", u"[%1]", u"[%1]-[%1]"},  // one pass, inserted text not searched
      {u"a\\b/c\\d", u"\\", u"_", u"a_b/c_d"},
      {u"aaa", u"aa", u"b", u"ba"},
      {u"no placeholder", u"%3", u"x", u"no placeholder"},
      {u"%2", u"%2", u"", u""},
      {u"text", u"", u"x", u"text"},  // an empty pattern changes nothing
  };
  for (const auto& c : cases) {
    auto buf = Buffer(c.text, 260);
    kfp::Str_ReplaceString(buf.get(), c.pattern, c.replacement);
    EXPECT_EQ(std::u16string(buf.get()), c.want) << Show(c.text);
  }
}

TEST(VersionText, ReplaceStringLimits) {
  // Longer than 260 characters: left alone.
  std::u16string longer(261, u'a');
  auto big = Buffer(longer, 300);
  kfp::Str_ReplaceString(big.get(), u"a", u"b");
  EXPECT_EQ(std::u16string(big.get()), longer);

  // Exactly 260 characters and nothing to replace: not cut.
  std::u16string full(260, u'a');
  auto exact = Buffer(full, 261);
  kfp::Str_ReplaceString(exact.get(), u"%1", u"b");
  EXPECT_EQ(std::u16string(exact.get()), full);

  // A replacement that would pass 259 characters stops the operation; the
  // text keeps the replacements made before it and stays in its buffer.
  std::u16string text = u"%1" + std::u16string(250, u'.') + u"%1";
  auto tight = Buffer(text, 260);
  kfp::Str_ReplaceString(tight.get(), u"%1", u"12345");
  EXPECT_EQ(std::u16string(tight.get()), u"12345" + std::u16string(250, u'.') + u"%1");

  // Exactly 259 after the replacement fits.
  std::u16string fits = std::u16string(255, u'.') + u"%1";
  auto room = Buffer(fits, 260);
  kfp::Str_ReplaceString(room.get(), u"%1", u"abcd");
  EXPECT_EQ(std::u16string(room.get()), std::u16string(255, u'.') + u"abcd");
}

}  // namespace
