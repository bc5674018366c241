// A chunked body cut short is no complete body: the session resumes it until
// its last chunk arrives. Linux only: Wine's WinINet ends such a body as if
// it were whole, so the win32 backend cannot tell the two apart.
#include <gtest/gtest.h>

#include <string>

#include "kfpcore.h"
#include "net/http_download.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfptest::HttpFault;

TEST(HttpChunked, BrokenChunkedBodyIsResumed) {
  kfptest::HttpServers* servers = kfptest::HttpServers::Get();
  if (servers == nullptr) GTEST_SKIP() << kfptest::HttpServers::Why();
  for (bool https : {false, true}) {
    std::string name = std::string("chunked-drop-") + (https ? "https" : "http") + ".bin";
    std::string body = kfptest::Pattern(10000, 7);
    ASSERT_TRUE(servers->Put(name, body));
    kfptest::ScratchFolder dir;
    std::u16string target = dir / u"chunked-drop.bin";
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED,
              kfp::HttpDownloadFile(servers->Url(HttpFault::kChunkedDrop, https, name).c_str(),
                                    target.c_str()));
    EXPECT_TRUE(body == kfptest::ReadBytes(target)) << kfptest::ReadBytes(target).size();
    // Cut after 3,000 bytes each time: three resumed attempts.
    EXPECT_EQ(4u, servers->Requests(HttpFault::kChunkedDrop, name).size());
  }
}

}  // namespace
