// Without the test CA the server's certificate must not be accepted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/http_download.h"
#include "platform/posix/image.h"
#include "support/http_servers.h"
#include "support/platform_scratch.h"

namespace {

// Downloads over https while the CA file is renamed away, and expects a request error because
// nothing then vouches for the server's certificate.
TEST(HttpTls, UntrustedCertificateFailsTheRequest) {
  kfptest::HttpServers* servers = kfptest::HttpServers::Get();
  if (servers == nullptr) GTEST_SKIP() << kfptest::HttpServers::Why();
  ASSERT_TRUE(servers->Put("tls-untrusted.bin", std::string(100, 't')));
  std::string ca = kfp::posix::ImagePath("system/http-ca.pem");
  std::string away = ca + ".away";
  ASSERT_EQ(0, rename(ca.c_str(), away.c_str()));
  kfptest::ScratchFolder dir;
  std::u16string target = dir / u"untrusted.bin";
  std::u16string url = servers->Url(kfptest::HttpFault::kNone, true, "tls-untrusted.bin");
  uint32_t state = kfp::HttpDownloadFile(url.c_str(), target.c_str());
  // The CA goes back before the state is checked, so a failed expectation cannot leave later tests
  // without it.
  ASSERT_EQ(0, rename(away.c_str(), ca.c_str()));
  EXPECT_EQ(HTTPDOWNLOAD_ERROR_REQUEST, state);
}

}  // namespace
