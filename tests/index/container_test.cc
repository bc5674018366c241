/*
 * Checks how index containers are classified, verified and unpacked, and how files are hashed and
 * package signatures checked. Each test runs on a fixture that resets the module state, loads the
 * fixture settings and records trace lines, so a test can check the result and also the traced
 * reason for it. Inputs are prebuilt index fixtures or bytes written to a scratch folder. The last
 * test chains the steps in the order an index needs them: decipher, classify, unzip, classify
 * again, then verify and extract.
 */
#include "index/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "diag/trace.h"
#include "diag/cipher.h"
#include "diag/settings.h"
#include "index/unzip.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::Exists;
using kfptest::IndexFixture;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp, and gtest then leaves out the test body but still runs
    // TearDown.
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
    // Set after ResetModuleState, so that the reset cannot undo it.
    kfp::g_bDebugFile = 1;
  }
  // The settings are process-wide and NoKeySettingVerifiesNothing loads an absent file over them,
  // so the fixture settings are put back for whatever test comes next.
  void TearDown() override {
    kfptest::ResetModuleState();
    kfptest::UseFixtureSettings();
  }
  // Compares whole recorded lines, prefix included, so the argument must carry the exact line
  // ending: "filesize <= 0!\n" matches, and the same text without its newline does not. Lines with
  // a varying part, such as an error code, are searched for through Traces() instead.
  bool Traced(const std::string& line) {
    for (const auto& l : rec_.process.narrow_lines)
      if (l == "<kfpcore> " + line) return true;
    return false;
  }
  std::string Traces() {
    std::string all;
    for (const auto& l : rec_.process.narrow_lines) all += l;
    return all;
  }
  // Turns each pair of hex digits into one byte, so "0a1f" gives the two bytes 0x0A and 0x1F. The
  // condition i + 1 < size drops an odd last character, and std::stoi throws on a pair that holds
  // no hex number.
  static std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  kfptest::ScopedRecording rec_;
  kfptest::ScratchFolder dir_;
};

TEST_F(ContainerTest, GetTypeReadsTheFirstFourOfEighteenBytes) {
  struct Case {
    std::string bytes;
    uint32_t type;
  };
  const std::string zip = "PK\x03\x04";
  const std::string normal = "\xD7\x98\x81\x57";
  // The type depends on the first four bytes, yet the length is checked too: 4 + 13 = 17 bytes is
  // an error and 4 + 14 = 18 is enough. The fourth case holds the bytes of the third in reverse,
  // which shows that their order counts.
  const Case cases[] = {
      {zip + std::string(13, '\0'), kfp::RC_DAT_ERROR},  // 17 bytes
      {zip + std::string(14, '\0'), kfp::RC_DAT_COMPRESSED},
      {normal + std::string(14, 'x'), kfp::RC_DAT_NORMAL},
      {"\x57\x81\x98\xD7" + std::string(14, 'x'), kfp::RC_DAT_UNKNOWN},
      {"", kfp::RC_DAT_ERROR},
  };
  std::u16string path = dir_ / u"kind.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    EXPECT_EQ(kfp::Dat_GetType(path.c_str()), c.type);
  }
  // A missing file gives the same value as one that is too short, so a caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(kfp::Dat_GetType((dir_ / u"missing").c_str()), kfp::RC_DAT_ERROR);
  EXPECT_EQ(kfp::Dat_GetType(IndexFixture("good.sign").c_str()), kfp::RC_DAT_NORMAL);
  EXPECT_EQ(kfp::Dat_GetType(IndexFixture("three.zip").c_str()), kfp::RC_DAT_COMPRESSED);
}

TEST_F(ContainerTest, VerifyAndExtractWritesThePayloadOnlyWhenSigned) {
  struct Case {
    const char* fixture;
    int result;
    const char* trace;  // a line the refusal must leave, or null
  };
  const Case cases[] = {
      {"good.sign", 1, "Index verfify success\n"},
      {"long-header.sign", 1, nullptr},
      {"modulus-changed.sign", 0, "The key is different than the local key!\n"},
      {"key1.sign", 0, "The key is different than the local key!\n"},
      {"signature-changed.sign", 0, nullptr},
      {"payload-changed.sign", 0, nullptr},
      {"empty-payload.sign", 0, "index_file_size = 0\n"},
      {"header-past-end.sign", 0, nullptr},
      {"short.sign", 0, nullptr},
  };
  const std::string payload = ReadBytes(IndexFixture("payload.xml"));
  ASSERT_FALSE(payload.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Cleared for each case, because two cases expect the same line and the earlier one would
    // otherwise satisfy the later.
    rec_.process.narrow_lines.clear();
    // Each case has its own output name, so the payload written by an accepted container cannot be
    // taken for output of a refused one.
    std::u16string out = dir_ / (kfp::Widen(c.fixture) + u".idx");
    EXPECT_EQ(kfp::Dat_VerifyAndExtract(IndexFixture(c.fixture).c_str(), out.c_str()), c.result);
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(c.trace)) << Traces();
    }
    if (c.result == 1) {
      EXPECT_EQ(ReadBytes(out), payload);
    } else {
      EXPECT_FALSE(Exists(out));
    }
  }
  // A changed modulus is refused before any signature work.
  rec_.process.narrow_lines.clear();
  // The table above has already checked the result, so this run is only for its trace. No line may
  // mention BCrypt here, while the changed signature below gets as far as BCryptVerifySignature
  // and leaves its error line.
  kfp::Dat_VerifyAndExtract(IndexFixture("modulus-changed.sign").c_str(), (dir_ / u"m").c_str());
  EXPECT_EQ(Traces().find("BCrypt"), std::string::npos);
  rec_.process.narrow_lines.clear();
  kfp::Dat_VerifyAndExtract(IndexFixture("signature-changed.sign").c_str(), (dir_ / u"s").c_str());
  EXPECT_NE(Traces().find("BCryptVerifySignature failed. Error 0x"), std::string::npos);
}

TEST_F(ContainerTest, VerifyAndExtractOnEdgeSizes) {
  std::u16string path = dir_ / u"c.sign", out = dir_ / u"c.idx";
  ASSERT_TRUE(WriteBytes(path, ""));
  EXPECT_EQ(kfp::Dat_VerifyAndExtract(path.c_str(), out.c_str()), 0);
  EXPECT_TRUE(Traced("filesize <= 0!\n"));
  EXPECT_EQ(kfp::Dat_VerifyAndExtract((dir_ / u"missing").c_str(), out.c_str()), 0);
  // H = 0: the whole file is the payload, which is not what was signed.
  std::string good = ReadBytes(IndexFixture("good.sign"));
  // The two bytes at offset 16 are the field called H above, the last two of the 18 bytes that
  // Dat_GetType asks for. They are cleared in a copy in memory, so the fixture file stays as it
  // was.
  good[16] = good[17] = '\0';
  ASSERT_TRUE(WriteBytes(path, good));
  EXPECT_EQ(kfp::Dat_VerifyAndExtract(path.c_str(), out.c_str()), 0);
  EXPECT_FALSE(Exists(out));
}

// An unusable key 0 setting verifies nothing.
TEST_F(ContainerTest, NoKeySettingVerifiesNothing) {
  // The same digest and signature pass in PackageSignatureWithKeyOne, so the zeros below come from
  // the settings and not from the input.
  kfp::LoadSettingsFrom(dir_ / u"absent.ini");
  std::u16string out = dir_ / u"x.idx";
  EXPECT_EQ(kfp::Dat_VerifyAndExtract(IndexFixture("good.sign").c_str(), out.c_str()), 0);
  EXPECT_FALSE(Exists(out));
  std::string digest = Unhex(ReadBytes(IndexFixture("package.sha256")));
  // 512 hex digits make the 256 signature bytes that Sig_VerifyHash requires; anything after them
  // in the file is left out.
  std::string sig = Unhex(ReadBytes(IndexFixture("package.sig")).substr(0, 512));
  EXPECT_EQ(kfp::Sig_VerifyHash(reinterpret_cast<const uint8_t*>(sig.data()), 256,
                                reinterpret_cast<const uint8_t*>(digest.data()), 32, 1),
            0);
}

TEST_F(ContainerTest, HashNeedsRoomFor65Characters) {
  char out[80];
  // The filler tells an untouched buffer from an emptied one. A length of 64 is refused before
  // anything is written, so out[0] stays 'z', while the empty file further down leaves an empty
  // string.
  memset(out, 'z', sizeof(out));
  std::u16string package = IndexFixture("package.bin");
  EXPECT_EQ(kfp::Hash_FileSha256(package.c_str(), out, 64), 0);
  EXPECT_TRUE(Traced("Input buffer is small than 65 bytes!"));
  EXPECT_EQ(out[0], 'z');
  // 32 digest bytes give 64 hex digits, and the terminating zero makes 65.
  ASSERT_EQ(kfp::Hash_FileSha256(package.c_str(), out, 65), 1);
  EXPECT_EQ(std::string(out), ReadBytes(IndexFixture("package.sha256")));
  EXPECT_EQ(strlen(out), 64u);

  std::u16string empty = dir_ / u"empty.bin";
  ASSERT_TRUE(WriteBytes(empty, ""));
  EXPECT_EQ(kfp::Hash_FileSha256(empty.c_str(), out, 65), 0);
  EXPECT_TRUE(Traced("filesize <= 0!\n"));
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(kfp::Hash_FileSha256((dir_ / u"missing").c_str(), out, 65), 0);
}

TEST_F(ContainerTest, HashOfAFileLargerThanOnePiece) {
  // 9 MiB + 7: several pieces and a short last one.
  std::string data(9u * 1024 * 1024 + 7, '\0');
  // 251 is prime, so the pattern does not line up with pieces whose size is a power of two. A
  // piece that is repeated, skipped or taken out of order would therefore change the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::u16string path = dir_ / u"big.bin";
  ASSERT_TRUE(WriteBytes(path, data));
  char a[65], b[65];
  ASSERT_EQ(kfp::Hash_FileSha256(path.c_str(), a, 65), 1);
  // Same digest through the streaming interface in one go.
  std::unique_ptr<kfp::Sha256> h;
  ASSERT_TRUE(kfp::Sys().crypto->OpenSha256(&h).ok());
  ASSERT_TRUE(h->Update(reinterpret_cast<const uint8_t*>(data.data()), data.size()).ok());
  uint8_t d[32];
  size_t n = 0;
  ASSERT_TRUE(h->Finish(d, sizeof(d), &n).ok());
  // Each call writes two digits and a zero, and the next pair overwrites that zero. The last pair
  // starts at offset 62, so its zero lands at b[64], the final byte of the buffer.
  for (size_t i = 0; i < 32; ++i) snprintf(b + 2 * i, 3, "%02x", d[i]);
  EXPECT_STREQ(a, b);
}

TEST_F(ContainerTest, PackageSignatureWithKeyOne) {
  std::string digest = Unhex(ReadBytes(IndexFixture("package.sha256")));
  std::string sig = Unhex(ReadBytes(IndexFixture("package.sig")).substr(0, 512));
  ASSERT_EQ(digest.size(), 32u);
  ASSERT_EQ(sig.size(), 256u);
  auto s = reinterpret_cast<const uint8_t*>(sig.data());
  auto d = reinterpret_cast<const uint8_t*>(digest.data());
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 256, d, 32, 1), 1);
  EXPECT_TRUE(Traced("Signature(1) verfify success\r\n"));
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 256, d, 32, 0), 0);  // signed with key 1
  EXPECT_NE(Traces().find("BCryptVerifySignature failed. Error 0x"), std::string::npos);
  // Modes 0 and 1 each select a key. Any other value must fail with a trace line instead of
  // falling back to one of them, as 2 does here.
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 256, d, 32, 2), 0);
  EXPECT_TRUE(Traced("Doesn't support mode 2\r\n"));
  // Both lengths must match exactly: one byte less than 256 for the signature or 32 for the digest
  // is refused, and so is a null signature.
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 255, d, 32, 1), 0);
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 256, d, 31, 1), 0);
  EXPECT_EQ(kfp::Sig_VerifyHash(nullptr, 256, d, 32, 1), 0);
  std::string other = digest;
  // Flips a single bit of the digest, which is enough to make the signature fail.
  other[0] ^= 1;
  EXPECT_EQ(kfp::Sig_VerifyHash(s, 256, reinterpret_cast<const uint8_t*>(other.data()), 32, 1), 0);
}

// The index as the server serves it: decipher, classify, unpack, classify,
// verify, extract.
TEST_F(ContainerTest, IndexFromTheToolUnwrapsAndVerifies) {
  auto s = kfp::GetSettings();
  struct Case {
    const char* fixture;
    const char16_t* inner;
  };
  for (Case c : {Case{"index.dat", u"KFP_TEST-1.sign"}, Case{"index-board.dat", u"BOARD-9.sign"},
                 Case{"pre.dat", u"KFP_TEST-1_pre.sign"}}) {
    SCOPED_TRACE(c.fixture);
    // Each case writes the same names, cdat.zip and model.idx, so a new folder keeps files of an
    // earlier case from standing in for missing ones.
    kfptest::ScratchFolder work;
    std::u16string zip = work / u"cdat.zip";
    // Aes_DecryptFile takes narrow paths while the other calls take wide ones. The converted
    // strings are kept in locals so that their c_str() pointers stay valid during the call.
    std::string zip_a = kfp::Sys().process->ToAnsi(zip);
    std::string in_a = kfp::Sys().process->ToAnsi(IndexFixture(c.fixture));
    ASSERT_TRUE(kfp::Aes_DecryptFile(s->index_key.c_str(), s->vector.c_str(), nullptr, 0,
                                     in_a.c_str(), zip_a.c_str()));
    ASSERT_EQ(kfp::Dat_GetType(zip.c_str()), kfp::RC_DAT_COMPRESSED);
    ASSERT_EQ(kfp::UnZipFolder(zip.c_str(), work.path().c_str()), 1u);
    std::u16string sign = work / c.inner;
    ASSERT_EQ(kfp::Dat_GetType(sign.c_str()), kfp::RC_DAT_NORMAL);
    std::u16string idx = work / u"model.idx";
    ASSERT_EQ(kfp::Dat_VerifyAndExtract(sign.c_str(), idx.c_str()), 1);
    EXPECT_FALSE(ReadBytes(idx).empty());
  }
  // A bare signed container deciphers to RC_DAT_NORMAL (the caller refuses it).
  kfptest::ScratchFolder work;
  std::u16string out = work / u"cdat.zip";
  ASSERT_TRUE(
      kfp::Aes_DecryptFile(s->index_key.c_str(), s->vector.c_str(), nullptr, 0,
                           kfp::Sys().process->ToAnsi(IndexFixture("index-bare.dat")).c_str(),
                           kfp::Sys().process->ToAnsi(out).c_str()));
  EXPECT_EQ(kfp::Dat_GetType(out.c_str()), kfp::RC_DAT_NORMAL);
}

}  // namespace
