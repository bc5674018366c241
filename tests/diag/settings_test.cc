/*
 * Loads settings from the fixture file, or from damaged copies of it, and checks which fields come
 * out filled. LoadSettingsFrom replaces the shared settings, GetSettings gives them back, and the
 * recording shows what was traced on the way. The rule under test is that a bad value leaves empty
 * just what is taken from it, while the others still load. The decoder and the key parser are also
 * called directly.
 */
#include "diag/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "diag/trace.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::IndexFixture;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    text_ = ReadBytes(IndexFixture("kfpsettings.ini"));
    ASSERT_FALSE(text_.empty());
  }
  void TearDown() override {
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
  }
  // The value of `key` in the fixture settings text.
  std::string Value(const std::string& key) {
    // The leading line break makes the key match only at the start of a line, so the key must
    // exist and not be on the first line. The 2 skips that break and the '=': for Vector the value
    // starts 8 past the match.
    size_t at = text_.find("\n" + key + "=");
    size_t start = at + key.size() + 2;
    return text_.substr(start, text_.find('\r', start) - start);
  }
  std::string AllTrace() {
    std::string all;
    for (const auto& l : rec_.process.narrow_lines) all += l;
    for (const auto& l : rec_.process.wide_lines) all += kfp::ToUtf8(l);
    return all;
  }
  kfptest::ScopedRecording rec_;
  kfptest::ScratchFolder scratch_;
  std::string text_;
};

TEST_F(SettingsTest, ToolSettingsGiveEveryValue) {
  kfp::LoadSettingsFrom(IndexFixture("kfpsettings.ini"));
  auto s = kfp::GetSettings();
  EXPECT_EQ(s->http_base, u"http://updates.invalid/");
  EXPECT_EQ(s->https_base, u"https://secure-updates.invalid/");
  // 294 bytes is the DER form of a 2048-bit RSA key with exponent 65537; the 256 below is the bare
  // modulus, 2048 / 8.
  EXPECT_EQ(s->public_key[0].size(), 294u);
  EXPECT_EQ(s->public_key[1].size(), 294u);
  EXPECT_NE(s->public_key[0], s->public_key[1]);
  EXPECT_EQ(s->index_modulus.size(), 256u);
  EXPECT_EQ(s->index_key, Value("IndexKey"));
  EXPECT_EQ(s->feedback_key, Value("FeedbackKey"));
  EXPECT_EQ(s->vector, Value("Vector"));
  EXPECT_EQ(s->analytics_address, u"https://analytics.invalid/collect");
  EXPECT_EQ(s->tracking_id, u"UA-00000000-1");
  EXPECT_EQ(AllTrace(), "");
}

// Each bad value disables only itself, is named once in the trace, and
// never shows its value there.
TEST_F(SettingsTest, BadValueFailsClosedAndIsReportedWithoutItsValue) {
  struct Case {
    const char* key;
    const char* replacement;  // null: the line is removed
  };
  const Case cases[] = {
      {"HttpBase", "ftp://updates.invalid/"},
      {"HttpBase", "http://updates.invalid"},  // no final '/'
      {"HttpsBase", "http://secure-updates.invalid/"},
      {"HttpsBase", nullptr},
      {"IndexPublicKey", "AAAA"},
      {"PackagePublicKey", nullptr},
      {"IndexKey", "0123456789abcdef0123456789abcde"},  // 31 characters
      {"FeedbackKey", "0123456789abcdef0123456789abcdef0"},
      {"Vector", "short-vector"},
      {"AnalyticsAddress", "analytics.invalid"},
      {"TrackingId", "UA 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " -> " + (c.replacement ? c.replacement : "(none)"));
    std::string old = Value(c.key);
    std::string line = std::string(c.key) + "=" + old + "\r\n";
    std::string text = text_;
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(),
                 c.replacement ? std::string(c.key) + "=" + c.replacement + "\r\n" : "");
    std::u16string path = scratch_ / u"kfpsettings.ini";
    ASSERT_TRUE(WriteBytes(path, text));
    // The recording covers the whole loop, so the last case's lines must go or the count of one
    // below would fail from the second case on.
    rec_.process.narrow_lines.clear();
    kfp::LoadSettingsFrom(path);
    auto s = kfp::GetSettings();
    std::string trace = AllTrace();
    EXPECT_EQ(rec_.process.narrow_lines.size(), 1u) << trace;
    EXPECT_NE(trace.find(c.key), std::string::npos) << trace;
    if (c.replacement) {
      EXPECT_EQ(trace.find(c.replacement), std::string::npos) << trace;
    }
    EXPECT_EQ(trace.find(old), std::string::npos);
    std::string k = c.key;
    // Comparing with the key name checks both ways: the broken field is empty and the rest are
    // filled. The HttpsBase cases thus also show that http_base, emptied by the cases before,
    // comes back with the next load. IndexPublicKey feeds two fields, so both go.
    EXPECT_EQ(s->http_base.empty(), k == "HttpBase");
    EXPECT_EQ(s->https_base.empty(), k == "HttpsBase");
    EXPECT_EQ(s->public_key[0].empty(), k == "IndexPublicKey");
    EXPECT_EQ(s->index_modulus.empty(), k == "IndexPublicKey");
    EXPECT_EQ(s->public_key[1].empty(), k == "PackagePublicKey");
    EXPECT_EQ(s->index_key.empty(), k == "IndexKey");
    EXPECT_EQ(s->feedback_key.empty(), k == "FeedbackKey");
    EXPECT_EQ(s->vector.empty(), k == "Vector");
    EXPECT_EQ(s->analytics_address.empty(), k == "AnalyticsAddress");
    EXPECT_EQ(s->tracking_id.empty(), k == "TrackingId");
  }
}

TEST_F(SettingsTest, MissingFileIsOneTraceAndNothingUsable) {
  kfp::LoadSettingsFrom(scratch_ / u"absent.ini");
  auto s = kfp::GetSettings();
  EXPECT_TRUE(s->http_base.empty() && s->https_base.empty() && s->index_key.empty() &&
              s->feedback_key.empty() && s->vector.empty() && s->public_key[0].empty() &&
              s->public_key[1].empty() && s->index_modulus.empty());
  // One line for the whole file, in either width, not one for each key.
  EXPECT_EQ(rec_.process.narrow_lines.size() + rec_.process.wide_lines.size(), 1u);
}

TEST(SettingsFormat, Base64) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(kfp::DecodeBase64(u"TWFu", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "Man");
  // The same vector is used again, so getting "Ma" here shows that decoding replaces the old bytes
  // rather than adding to them.
  EXPECT_TRUE(kfp::DecodeBase64(u"TWE=", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "Ma");
  EXPECT_TRUE(kfp::DecodeBase64(u"TQ==", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "M");
  // In turn: nothing at all, a length that is not a multiple of four, padding before the end, a
  // character outside the alphabet, and a space between groups.
  for (const char16_t* bad : {u"", u"TWF", u"TW=u", u"T!Fu", u"TWFu TWFu"})
    EXPECT_FALSE(kfp::DecodeBase64(bad, &out)) << kfp::ToUtf8(bad);
}

TEST_F(SettingsTest, PublicKeyMustBeRsa2048WithExponent65537) {
  kfp::LoadSettingsFrom(IndexFixture("kfpsettings.ini"));
  std::vector<uint8_t> der = kfp::GetSettings()->public_key[0], modulus;
  ASSERT_TRUE(kfp::ParseRsa2048PublicKey(der, &modulus));
  // Headers and the modulus's zero sign byte fill bytes 0 to 32, the modulus 33 to 288, and the
  // exponent takes the last three, 291 to 293.
  EXPECT_EQ(modulus[0], der[33]);
  EXPECT_GE(modulus[0], 0x80);
  std::vector<uint8_t> bad = der;
  bad[292] = 0x03;  // exponent 65539
  EXPECT_FALSE(kfp::ParseRsa2048PublicKey(bad, &modulus));
  bad = der;
  bad[10] ^= 1;  // another algorithm
  EXPECT_FALSE(kfp::ParseRsa2048PublicKey(bad, &modulus));
  bad = der;
  // The outer length still promises 290 bytes after its 4-byte header, and only 289 are left.
  bad.pop_back();
  EXPECT_FALSE(kfp::ParseRsa2048PublicKey(bad, &modulus));
}

}  // namespace
