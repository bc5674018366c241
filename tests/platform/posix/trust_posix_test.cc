// The in-process half of the Linux Authenticode check: the extracted
// signature judged against trusted roots and the disallowed list.
#include "platform/posix/trust_posix.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/trust.h"
#include "support/authenticode_fixtures.h"

namespace {

// Checks the verdict JudgeSignatureBlob gives for a signature, a roots file, a disallowed list and
// the verifier's yes or no. SetUp stops a test when the fixtures are absent and otherwise finds
// their folder, which the Judge helpers put before the names they get. One helper reads a
// signature by name and hands its bytes to the other, so a test can also judge bytes that no
// fixture holds.
class SignatureBlobTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::AuthenticodeFixtures().empty()) << kfptest::AuthenticodeFixturesWhy();
    dir_ = kfp::posix::ImagePath("C/kfpauthenticode");
  }
  // A failed read is recorded with EXPECT, because ASSERT cannot leave a function that returns a
  // value.
  uint32_t Judge(const char* p7, const char* roots, const char* disallowed, bool accepted) {
    std::string der;
    EXPECT_TRUE(kfp::posix::ReadWholeFile(dir_ + "/" + p7, &der)) << p7;
    return Judge(der, roots, disallowed, accepted);
  }
  uint32_t Judge(const std::string& der, const char* roots, const char* disallowed, bool accepted) {
    return kfp::posix::JudgeSignatureBlob(reinterpret_cast<const uint8_t*>(der.data()), der.size(),
                                          dir_ + "/" + roots, dir_ + "/" + disallowed, accepted);
  }
  std::string dir_;
};

TEST_F(SignatureBlobTest, Outcomes) {
  EXPECT_EQ(Judge("signed.p7", "ca.pem", "disallowed.pem", true), kfp::kTrustOk);
  // The verifier refused the file although the signer chains: changed.
  EXPECT_EQ(Judge("signed.p7", "ca.pem", "disallowed.pem", false), kfp::kTrustBadDigest);
  EXPECT_EQ(Judge("signed.p7", "other-ca.pem", "disallowed.pem", true),
            kfp::kTrustSubjectNotTrusted);
  EXPECT_EQ(Judge("signed.p7", "no-such-roots.pem", "no-such-list.pem", true),
            kfp::kTrustSubjectNotTrusted);
  // The verifier refused here too, yet the missing trust is reported and not a bad digest.
  EXPECT_EQ(Judge("untrusted.p7", "ca.pem", "disallowed.pem", false), kfp::kTrustSubjectNotTrusted);
  // Disallowed wins over a chain that is trusted and a verifier that agreed.
  EXPECT_EQ(Judge("distrusted.p7", "ca.pem", "disallowed.pem", true), kfp::kTrustExplicitDistrust);
  // The same signature passes once the list file is missing, so an absent list disallows nothing.
  EXPECT_EQ(Judge("distrusted.p7", "ca.pem", "no-such-list.pem", true), kfp::kTrustOk);
  EXPECT_EQ(Judge("no-signer.p7", "ca.pem", "disallowed.pem", true), kfp::kTrustNoSignerCert);
}

TEST_F(SignatureBlobTest, NotSignedData) {
  EXPECT_EQ(Judge(std::string(), "ca.pem", "disallowed.pem", true), kfp::kTrustNoSignature);
  EXPECT_EQ(Judge(std::string("\x30\x03\x02\x01\x01", 5), "ca.pem", "disallowed.pem", true),
            kfp::kTrustNoSignature);
  std::string der;
  ASSERT_TRUE(kfp::posix::ReadWholeFile(dir_ + "/signed.p7", &der));
  EXPECT_EQ(Judge(der.substr(0, der.size() / 2), "ca.pem", "disallowed.pem", true),
            kfp::kTrustNoSignature);
}

}  // namespace
