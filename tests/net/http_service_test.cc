// The HTTP service of the seam, on this backend, against the update server.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/http_servers_impl.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;

class HttpServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
  }

  // Sends a GET for `name` on the server with `fault`, over plain HTTP.
  void Open(HttpFault fault, const std::string& name, uint32_t timeout_ms = 0) {
    std::u16string url = servers_->Url(fault, false, name);
    size_t host_at = url.find(u"//") + 2;
    size_t colon = url.find(u':', host_at);
    size_t slash = url.find(u'/', colon);
    uint16_t port =
        static_cast<uint16_t>(std::stoi(std::string(url.begin() + colon + 1, url.begin() + slash)));
    ASSERT_TRUE(kfp::Sys().http->OpenSession(u"kfp test", &session_).ok());
    ASSERT_TRUE(session_->Connect(url.substr(host_at, colon - host_at), port, &connection_).ok());
    ASSERT_TRUE(
        connection_->OpenRequest(u"GET", url.substr(slash), kfp::kHttpFlagReload, &request_).ok());
    // Before the send: Wine applies the time-out to new connections only.
    if (timeout_ms != 0) {
      ASSERT_TRUE(request_->SetReceiveTimeout(timeout_ms).ok());
    }
    ASSERT_TRUE(request_->Send().ok());
  }

  // Reads until the end or a failure; the bytes read in *total.
  kfp::SysError ReadAll(size_t* total) {
    std::string buf(65536, '\0');
    *total = 0;
    for (;;) {
      size_t n = 0;
      kfp::SysError e = request_->Read(&buf[0], buf.size(), &n);
      // A successful read of zero bytes is the end of the body. On a failure the count keeps what
      // earlier reads delivered, which the cut-short test relies on.
      if (!e.ok() || n == 0) return e;
      *total += n;
    }
  }

  void TearDown() override {
    // Handles go in the reverse order of opening. After a skipped SetUp they are still null and
    // the resets do nothing.
    request_.reset();
    connection_.reset();
    session_.reset();
  }

  HttpServers* servers_ = nullptr;
  std::unique_ptr<kfp::HttpSession> session_;
  std::unique_ptr<kfp::HttpConnection> connection_;
  std::unique_ptr<kfp::HttpRequest> request_;
};

TEST_F(HttpServiceTest, AnswersStatusAndLengthAsText) {
  ASSERT_TRUE(servers_->Put("service-plain.bin", std::string(1234, 'a')));
  Open(HttpFault::kNone, "service-plain.bin");
  std::u16string status, length;
  EXPECT_TRUE(request_->QueryInfo(kfp::HttpInfo::kStatusCode, &status).ok());
  EXPECT_EQ(u"200", status);
  EXPECT_TRUE(request_->QueryInfo(kfp::HttpInfo::kContentLength, &length).ok());
  EXPECT_EQ(u"1234", length);
  size_t total = 0;
  EXPECT_TRUE(ReadAll(&total).ok());
  EXPECT_EQ(1234u, total);
}

TEST_F(HttpServiceTest, MissingLengthIsHeaderNotFound) {
  ASSERT_TRUE(servers_->Put("service-nolength.bin", std::string(100, 'b')));
  Open(HttpFault::kNoLength, "service-nolength.bin");
  std::u16string length;
  // A missing header has its own error code, not an empty text or a zero, and the body can still
  // be read to its end.
  EXPECT_EQ(kfp::kErrHttpHeaderNotFound,
            request_->QueryInfo(kfp::HttpInfo::kContentLength, &length).code);
  size_t total = 0;
  EXPECT_TRUE(ReadAll(&total).ok());
  EXPECT_EQ(100u, total);
}

TEST_F(HttpServiceTest, BodyCutShortIsAFailedRead) {
  ASSERT_TRUE(servers_->Put("service-cut.bin", std::string(10000, 'c')));
  Open(HttpFault::kDrop3000, "service-cut.bin");
  size_t total = 0;
  EXPECT_FALSE(ReadAll(&total).ok());
  // The 3000 bytes before the cut are delivered, and only then does a read fail instead of
  // reporting an end.
  EXPECT_EQ(3000u, total);
}

TEST_F(HttpServiceTest, StalledReadFailsAtReceiveTimeout) {
  ASSERT_TRUE(servers_->Put("service-stall.bin", std::string(200000, 'd')));
  Open(HttpFault::kStall, "service-stall.bin", 300);
  size_t total = 0;
  EXPECT_FALSE(ReadAll(&total).ok());
  // Only an upper bound, since the test does not fix how many bytes arrive before the stall.
  EXPECT_LT(total, 200000u);
}

// Both backends follow the same redirect rule and fail it with the same
// codes.
TEST_F(HttpServiceTest, RedirectRuleGivesTheSameCodes) {
  ASSERT_TRUE(servers_->Put("service-redirect.bin", std::string(100, 'r')));
  struct Case {
    HttpFault fault;
    bool https;
    int chain;
    uint32_t code;  // 0: the file's 200
  } cases[] = {
      {HttpFault::kRedirectChain, false, kfp::kHttpMaxRedirects, 0},
      {HttpFault::kRedirectChain, true, kfp::kHttpMaxRedirects + 1, kfp::kErrHttpRedirectFailed},
      {HttpFault::kRedirectScheme, true, 0, kfp::kErrInternetHttpsToHttpOnRedir},
      {HttpFault::kRedirectScheme, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::u16string url = servers_->Url(c.fault, c.https, "service-redirect.bin");
    if (c.chain > 0) url += kfp::FromUtf8("?chain=" + std::to_string(c.chain));
    kfp::CrackedUrl parts;
    ASSERT_TRUE(kfp::Sys().http->CrackUrl(url, &parts).ok());
    std::unique_ptr<kfp::HttpSession> session;
    std::unique_ptr<kfp::HttpConnection> connection;
    std::unique_ptr<kfp::HttpRequest> request;
    ASSERT_TRUE(kfp::Sys().http->OpenSession(u"kfp test", &session).ok());
    ASSERT_TRUE(session->Connect(parts.host, parts.port, &connection).ok());
    uint32_t flags = kfp::kHttpFlagReload | (c.https ? kfp::kHttpFlagSecure : 0u);
    ASSERT_TRUE(connection->OpenRequest(u"GET", parts.path, flags, &request).ok());
    kfp::SysError e = request->Send();
    std::string what =
        kfptest::FaultName(c.fault) + (c.https ? " https " : " http ") + std::to_string(c.chain);
    if (c.code == 0) {
      ASSERT_TRUE(e.ok()) << what << " " << e.code;
      std::u16string status;
      ASSERT_TRUE(request->QueryInfo(kfp::HttpInfo::kStatusCode, &status).ok()) << what;
      EXPECT_EQ(u"200", status) << what;
    } else {
      EXPECT_EQ(c.code, e.code) << what;
    }
  }
}

}  // namespace
