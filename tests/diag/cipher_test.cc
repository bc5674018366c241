/*
 * Checks AES file encryption and decryption through real files in a scratch folder. The fixture
 * turns tracing on and records the trace lines, so a failing call is judged three ways: its return
 * value, the line it traced and the absence of an output file. Input comes either from a path or
 * from a memory block with a length, the other being passed as null. One test deciphers a stored
 * fixture instead of output made by the same code.
 */
#include "diag/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "diag/trace.h"
#include "diag/settings.h"
#include "platform/platform.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::Exists;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
  }
  void TearDown() override { kfptest::ResetModuleState(); }
  std::string A(const std::u16string& path) { return kfp::Sys().process->ToAnsi(path); }
  // Compares the complete line, prefix and newline included. The recording grows through the whole
  // test, so a test that repeats a failure must clear narrow_lines first or an older line would
  // satisfy the check.
  bool Traced(const std::string& line) {
    for (const auto& l : rec_.process.narrow_lines)
      if (l == "<kfpcore> " + line) return true;
    return false;
  }
  // 32 characters for the key and 16 for the vector.
  const char* key_ = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const char* iv_ = "vector-16-bytes!";
  kfptest::ScopedRecording rec_;
  kfptest::ScratchFolder dir_;
};

TEST_F(CipherTest, LengthsAndRoundTrip) {
  struct Case {
    size_t plain;
    size_t cipher;
  };
  // The cipher text is the plain length rounded down to whole 16-byte blocks plus one block: 100
  // gives 96 + 16 = 112, and 16 gives 32 because a full last block still gets a padding block.
  for (Case c :
       {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{32, 48}, Case{100, 112}}) {
    SCOPED_TRACE(c.plain);
    std::string plain;
    // The product wraps at 256, which gives bytes above 127 as well as the zero byte at i = 0;
    // treating the data as a C string would cut it there.
    for (size_t i = 0; i < c.plain; ++i) plain += static_cast<char>(i * 31);
    std::u16string in = dir_ / u"plain.bin", enc = dir_ / u"cipher.bin", out = dir_ / u"back.bin";
    ASSERT_TRUE(WriteBytes(in, plain));
    ASSERT_TRUE(kfp::Aes_EncryptFile(key_, iv_, nullptr, 0, A(in).c_str(), A(enc).c_str()));
    EXPECT_EQ(ReadBytes(enc).size(), c.cipher);
    ASSERT_TRUE(kfp::Aes_DecryptFile(key_, iv_, nullptr, 0, A(enc).c_str(), A(out).c_str()));
    // Checked apart from the content, since an empty plain text must still produce a file.
    EXPECT_TRUE(Exists(out));
    EXPECT_EQ(ReadBytes(out), plain);
  }
}

TEST_F(CipherTest, MemoryInputAndOmittedVectorIsTheKeyStart) {
  const std::string plain(40, 'p');
  std::u16string a = dir_ / u"a.bin", b = dir_ / u"b.bin";
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  ASSERT_TRUE(kfp::Aes_EncryptFile(key_, nullptr, data, plain.size(), nullptr, A(a).c_str()));
  // The same 16 characters that begin key_, now given explicitly, must yield identical bytes.
  ASSERT_TRUE(
      kfp::Aes_EncryptFile(key_, "0123456789ABCDEF", data, plain.size(), nullptr, A(b).c_str()));
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
  std::string other = ReadBytes(a);
  // Overwrites b with a different vector while key and plain text stay the same, so a difference
  // can only come from the vector.
  ASSERT_TRUE(kfp::Aes_EncryptFile(key_, iv_, data, plain.size(), nullptr, A(b).c_str()));
  EXPECT_NE(ReadBytes(b), other);
}

// The publishing tool's cipher and the library's agree (CryptoAPI under
// Wine, OpenSSL natively).
TEST_F(CipherTest, DeciphersWhatTheToolEnciphered) {
  ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
  kfptest::UseFixtureSettings();
  auto s = kfp::GetSettings();
  std::u16string out = dir_ / u"plain.bin";
  ASSERT_TRUE(kfp::Aes_DecryptFile(s->index_key.c_str(), s->vector.c_str(), nullptr, 0,
                                   A(kfptest::IndexFixture("cipher-32.bin")).c_str(),
                                   A(out).c_str()));
  // Exactly 32 bytes: the padding must be gone from the result.
  EXPECT_EQ(ReadBytes(out), std::string(32, 'x'));
}

TEST_F(CipherTest, DecipherFailuresWriteNoOutput) {
  std::string cipher;
  std::u16string enc = dir_ / u"cipher.bin", out = dir_ / u"out.bin";
  ASSERT_TRUE(kfp::Aes_EncryptFile(key_, iv_, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr,
                                   A(enc).c_str()));
  cipher = ReadBytes(enc);
  ASSERT_EQ(cipher.size(), 16u);
  struct Case {
    const char* what;
    std::string input;
    const char* key;
  };
  // The wrong key differs from key_ in its first character only. Key, vector and text are fixed,
  // so that outcome is the same on each run. The second input is 17 bytes long.
  const Case cases[] = {
      {"wrong key", cipher, "1123456789ABCDEFGHIJKLMNOPQRSTUV"},
      {"not whole blocks", cipher + "x", key_},
      {"empty", "", key_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case expects the same trace line, so the one from the case before has to go.
    rec_.process.narrow_lines.clear();
    ASSERT_TRUE(WriteBytes(enc, c.input));
    EXPECT_FALSE(kfp::Aes_DecryptFile(c.key, iv_, nullptr, 0, A(enc).c_str(), A(out).c_str()));
    EXPECT_TRUE(Traced("AES decrypt failed!\n"));
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(CipherTest, UnusableKeyOrVectorOrInputFails) {
  std::u16string in = dir_ / u"in.bin", out = dir_ / u"out.bin";
  // A readable input of two whole blocks, so neither a missing file nor a bad length can explain
  // the failures below.
  ASSERT_TRUE(WriteBytes(in, std::string(32, 'a')));
  // An unusable setting arrives as an empty or short text.
  EXPECT_FALSE(kfp::Aes_EncryptFile("", iv_, nullptr, 0, A(in).c_str(), A(out).c_str()));
  EXPECT_TRUE(Traced("Create key failed!\n"));
  EXPECT_FALSE(kfp::Aes_DecryptFile(nullptr, iv_, nullptr, 0, A(in).c_str(), A(out).c_str()));
  EXPECT_FALSE(kfp::Aes_EncryptFile(key_, "short", nullptr, 0, A(in).c_str(), A(out).c_str()));
  EXPECT_TRUE(Traced("Set key's IV parameter failed!\n"));
  EXPECT_FALSE(Exists(out));

  rec_.process.narrow_lines.clear();
  std::u16string missing = dir_ / u"missing.bin";
  EXPECT_FALSE(kfp::Aes_DecryptFile(key_, iv_, nullptr, 0, A(missing).c_str(), A(out).c_str()));
  EXPECT_TRUE(Traced("prepareData error\n"));
  EXPECT_FALSE(kfp::Aes_EncryptFile(key_, iv_, nullptr, 0, A(missing).c_str(), A(out).c_str()));
  EXPECT_FALSE(Exists(out));
}

TEST_F(CipherTest, OutputPathThatCannotBeWrittenFails) {
  std::u16string in = dir_ / u"in.bin";
  ASSERT_TRUE(WriteBytes(in, std::string(20, 'a')));
  std::u16string bad = dir_ / u"no-such-folder\\out.bin";
  EXPECT_FALSE(kfp::Aes_EncryptFile(key_, iv_, nullptr, 0, A(in).c_str(), A(bad).c_str()));
  std::u16string enc = dir_ / u"enc.bin";
  // Needs a valid cipher text, so that the decryption gets as far as writing its output.
  ASSERT_TRUE(kfp::Aes_EncryptFile(key_, iv_, nullptr, 0, A(in).c_str(), A(enc).c_str()));
  EXPECT_FALSE(kfp::Aes_DecryptFile(key_, iv_, nullptr, 0, A(enc).c_str(), A(bad).c_str()));
  EXPECT_TRUE(Traced("writeFile error\n"));
}

}  // namespace
