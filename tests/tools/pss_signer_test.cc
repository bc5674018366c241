// The publishing tool's signer, as the tests of both builds use it: what it
// signs the library's verifier accepts (BCrypt under Windows, OpenSSL over
// the machine image), with the key it was made for only.
#include "pss_signer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/container.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "support/index_fixtures.h"
#include "support/seam.h"

namespace {

using kfptest::IndexFixture;
using kfptest::ReadBytes;

class PssSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    kfptest::UseFixtureSettings();
    index_pem_ = ReadBytes(IndexFixture("maker\\index-key.pem"));
    package_pem_ = ReadBytes(IndexFixture("maker\\package-key.pem"));
    ASSERT_FALSE(index_pem_.empty());
    ASSERT_FALSE(package_pem_.empty());
  }
  std::string index_pem_, package_pem_;
};

TEST_F(PssSignerTest, SignaturesVerifyWithTheirKeyOnly) {
  struct Case {
    const char* what;
    uint8_t digest_fill;
    std::vector<uint8_t> salt;
  };
  const Case cases[] = {
      {"zero digest, zero salt", 0x00, std::vector<uint8_t>(8, 0)},
      {"all-ones digest", 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"counting digest", 0x01, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
  };
  kfppub::PssSigner index, package;
  std::string why;
  ASSERT_TRUE(index.Load(index_pem_, &why)) << why;
  ASSERT_TRUE(package.Load(package_pem_, &why)) << why;
  ASSERT_EQ(package.size(), 256u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t digest[32];
    for (int i = 0; i < 32; ++i)
      digest[i] = static_cast<uint8_t>(c.digest_fill == 0x01 ? i : c.digest_fill);
    uint8_t by_index[256], by_package[256];
    ASSERT_TRUE(index.Sign(digest, c.salt.data(), c.salt.size(), by_index));
    ASSERT_TRUE(package.Sign(digest, c.salt.data(), c.salt.size(), by_package));
    EXPECT_EQ(kfp::Sig_VerifyHash(by_index, 256, digest, 32, 0), 1);
    EXPECT_EQ(kfp::Sig_VerifyHash(by_package, 256, digest, 32, 1), 1);
    EXPECT_EQ(kfp::Sig_VerifyHash(by_index, 256, digest, 32, 1), 0);
    EXPECT_EQ(kfp::Sig_VerifyHash(by_package, 256, digest, 32, 0), 0);
    for (size_t at : {0u, 128u, 255u}) {
      uint8_t changed[256];
      std::memcpy(changed, by_package, sizeof changed);
      changed[at] ^= 0x10;
      EXPECT_EQ(kfp::Sig_VerifyHash(changed, 256, digest, 32, 1), 0) << "byte " << at;
    }
  }
}

TEST_F(PssSignerTest, KeysItCannotUse) {
  const std::string body_start = "-----BEGIN PRIVATE KEY-----\n";
  ASSERT_EQ(package_pem_.compare(0, body_start.size(), body_start), 0);
  const std::string public_pem =
      "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC "
      "KEY-----\n";
  std::string cut =
      package_pem_.substr(0, package_pem_.size() / 2) + "\n-----END PRIVATE KEY-----\n";
  std::string bad_char = package_pem_;
  bad_char[body_start.size() + 10] = '*';
  const std::string texts[] = {"", public_pem, cut, bad_char, "-----BEGIN PRIVATE KEY-----\n"};
  for (const std::string& text : texts) {
    kfppub::PssSigner signer;
    std::string why;
    EXPECT_FALSE(signer.Load(text, &why)) << text.substr(0, 60);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(signer.size(), 0u);
    uint8_t digest[32] = {}, salt[8] = {}, signature[256];
    EXPECT_FALSE(signer.Sign(digest, salt, sizeof salt, signature));
  }
}

// A damaged CRT part (here at four fifths of the key, where the exponents
// mod p and q and the coefficient lie) still reads as a key; its signatures
// are wrong, and the check against the public half keeps them back.
TEST_F(PssSignerTest, AWrongSignatureIsNeverHandedOut) {
  const size_t body = std::string("-----BEGIN PRIVATE KEY-----\n").size();
  const size_t end = package_pem_.find("-----END");
  std::string damaged = package_pem_;
  size_t at = body + (end - body) * 4 / 5;
  if (damaged[at] == '\n') ++at;
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  kfppub::PssSigner signer;
  std::string why;
  ASSERT_TRUE(signer.Load(damaged, &why)) << why;
  uint8_t digest[32] = {7}, salt[8] = {}, signature[256];
  EXPECT_FALSE(signer.Sign(digest, salt, sizeof salt, signature));
}

TEST(PssSha256, SameDigestsAsTheLibrary) {
  // Sizes around the 55/56-byte padding edge and past one block.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t mine[32], theirs[32];
    kfppub::PssSha256(data.data(), size, mine);
    std::unique_ptr<kfp::Sha256> h;
    ASSERT_TRUE(kfp::Sys().crypto->OpenSha256(&h).ok());
    ASSERT_TRUE(h->Update(data.data(), size).ok());
    size_t got = 0;
    ASSERT_TRUE(h->Finish(theirs, sizeof theirs, &got).ok());
    EXPECT_EQ(std::memcmp(mine, theirs, 32), 0) << size << " bytes";
  }
}

}  // namespace
