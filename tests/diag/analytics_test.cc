// Usage events against the update server: consent, debug mode, the
// encoded query as the server receives it, and the URL split.
#include "diag/analytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "diag/settings.h"
#include "platform/http.h"
#include "support/http_servers.h"
#include "support/index_fixtures.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using kfp::u16string;
using kfptest::HttpFault;
using kfptest::HttpServers;

// Polls `done` for up to 20 s.
bool WaitFor(const std::function<bool()>& done) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    // Reached only after done() was false, so a condition that already holds succeeds whatever the
    // time.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

uint16_t PortOf(const u16string& url) {
  size_t colon = url.find(u':', url.find(u"//") + 2);
  return static_cast<uint16_t>(std::stoi(kfp::ToUtf8(url.substr(colon + 1))));
}

// Sends what the library addresses to port 80 or 443 to the test server's
// ports instead, and notes where it was asked to connect.
class PortMapHttp : public kfp::Http {
 public:
  PortMapHttp(uint16_t http_port, uint16_t https_port) : http_(http_port), https_(https_port) {}

  kfp::SysError OpenSession(const u16string& agent,
                            std::unique_ptr<kfp::HttpSession>* session) override {
    std::unique_ptr<kfp::HttpSession> inner;
    kfp::SysError e = kfptest::RealPlatform().http->OpenSession(agent, &inner);
    // Only a session that opened is wrapped; on an error the caller's pointer is left as it was.
    if (e.ok()) session->reset(new Session(this, std::move(inner)));
    return e;
  }

  // URLs are cracked as by the real service.
  kfp::SysError CanonicalizeUrl(const u16string& url, uint32_t flags,
                                u16string* canonical) override {
    return kfptest::RealPlatform().http->CanonicalizeUrl(url, flags, canonical);
  }
  kfp::SysError CrackUrl(const u16string& url, kfp::CrackedUrl* parts) override {
    return kfptest::RealPlatform().http->CrackUrl(url, parts);
  }

  // Returns a copy made under the lock, because sessions add to the list from the sending threads.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return asked_;
  }

 private:
  class Session : public kfp::HttpSession {
   public:
    Session(PortMapHttp* owner, std::unique_ptr<kfp::HttpSession> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool InstallStatusCallback() override { return inner_->InstallStatusCallback(); }
    kfp::SysError Connect(const u16string& host, uint16_t port,
                          std::unique_ptr<kfp::HttpConnection>* connection) override {
      {
        // The lock covers just this note and is released before the real connect, so a slow
        // connection does not block Asked(). The port is noted before it is replaced, since tests
        // check what the library asked for.
        std::lock_guard<std::mutex> hold(owner_->lock_);
        owner_->asked_.push_back(kfp::ToUtf8(host) + ":" + std::to_string(port));
      }
      // A request for 443 goes to the TLS port and one for 80 to the plain port; any other port
      // passes through unchanged.
      uint16_t to = port == 443 ? owner_->https_ : port == 80 ? owner_->http_ : port;
      return inner_->Connect(host, to, connection);
    }

   private:
    // Not owned, so the PortMapHttp has to outlive its sessions. The fixture sees to this by
    // waiting for pending hits before it lets go.
    PortMapHttp* owner_;
    std::unique_ptr<kfp::HttpSession> inner_;
  };

  uint16_t http_, https_;
  std::mutex lock_;
  std::vector<std::string> asked_;
};

const char kTrackingId[] = "UA-77-1";

// Puts a PortMapHttp into the platform, points the analytics address at the local test server and
// sends events for real. A test then compares three views of one event: what the server received,
// where the library asked to connect and what was traced.
class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kfptest::IndexFixtures().empty()) << kfptest::IndexFixturesWhy();
    servers_ = HttpServers::Get();
    // The skip ends SetUp here, yet TearDown still runs. It recognises this state by servers_
    // being null.
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    kfptest::ResetModuleState();
    kfp::Dbg_ResetTraceLibrary();
    first_run_.reset(new kfptest::ScopedFirstRun);
    ASSERT_TRUE(first_run_->ok());

    // The two URLs are asked for only to learn the server's plain and TLS ports; their path does
    // not matter.
    http_.reset(new PortMapHttp(PortOf(servers_->Url(HttpFault::kNone, false, "x")),
                                PortOf(servers_->Url(HttpFault::kNone, true, "x"))));
    rec_.reset(new kfptest::ScopedRecording);
    kfp::Platform p = kfp::Sys();
    // The rest of the platform stays as it was, so only HTTP traffic is diverted.
    p.http = http_.get();
    scope_.Install(p);
    kfp::g_bDebugFile = 1;
    // A folder of its own for each test keeps Received() from counting requests that other tests
    // made to the same server.
    folder_ = kfp::ToUtf8(kfptest::UniqueName("ga"));
    UseAnalytics("http://127.0.0.1/" + folder_ + "/collect");
    // Zero allows sending, so tests that are not about consent need no set-up for it.
    SetFirstRun(0);
  }

  void TearDown() override {
    if (servers_ == nullptr) return;
    // Sending threads still use http_ and write trace lines, so they must have ended before
    // anything below is taken down.
    EXPECT_TRUE(WaitFor([] { return kfp::Ga_PendingHits() == 0; }));
    kfp::g_bDebugFile = 0;
    // The platform is restored before the recording and the first-run value go, in the reverse of
    // the order in SetUp.
    scope_.Restore();
    rec_.reset();
    first_run_.reset();
    // Tests load their own settings through UseAnalytics, and these would otherwise stay in force
    // for whatever runs next.
    kfptest::UseFixtureSettings();
    kfptest::ResetModuleState();
  }

  // The fixture settings with this analytics address and kTrackingId.
  void UseAnalytics(const std::string& address) {
    // Works on a copy in the scratch folder, so the shared fixture file keeps its own address and
    // tracking id.
    u16string ini = scratch_ / u"kfpsettings.ini";
    ASSERT_TRUE(
        kfptest::WriteBytes(ini, kfptest::ReadBytes(kfptest::IndexFixture("kfpsettings.ini"))));
    kfp::Profile* profile = kfptest::RealPlatform().profile;
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"AnalyticsAddress",
                                     kfp::Widen(address.c_str()).c_str(), ini));
    ASSERT_TRUE(profile->WriteString(kfp::kSettingsSection, u"TrackingId",
                                     kfp::Widen(kTrackingId).c_str(), ini));
    kfp::LoadSettingsFrom(ini);
  }

  void SetFirstRun(uint32_t v) { first_run_->Set(v); }

  // Sends one event and waits for its thread to end.
  void Send(const std::string& ec, const std::string& ea, const std::string& el,
            const std::string& ev) {
    kfp::Send2GA(ec, ea, el, ev);
    // Without this wait, a test would read the server's requests and the trace lines while the
    // thread is still adding to them.
    ASSERT_TRUE(WaitFor([] { return kfp::Ga_PendingHits() == 0; }));
  }

  std::vector<kfptest::ServedRequest> Received() {
    return servers_->Requests(HttpFault::kNone, folder_ + "/collect");
  }

  // Trace lines without the "<kfpcore> " prefix; read once no thread runs.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    // The prefix with its space is 10 characters long. A line shorter than that would make substr
    // throw.
    for (const std::string& l : rec_->process.narrow_lines) out.push_back(l.substr(10));
    return out;
  }
  bool Traced(const std::string& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string TraceStartingWith(const std::string& prefix) {
    for (const std::string& l : Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return std::string();
  }

  // Null until SetUp has reached the servers, which TearDown takes as the sign that nothing was
  // installed.
  HttpServers* servers_ = nullptr;
  std::unique_ptr<PortMapHttp> http_;
  std::unique_ptr<kfptest::ScopedRecording> rec_;
  kfptest::FixturePlatform scope_;
  kfptest::ScratchFolder scratch_;
  std::unique_ptr<kfptest::ScopedFirstRun> first_run_;
  std::string folder_;
};

TEST_F(AnalyticsTest, SentOnlyWhenFirstRunHoldsAnotherValueThanOne) {
  struct Case {
    const char* name;
    int kind;  // 0 absent, 1 DWORD, 2 text
    uint32_t value;
    bool sent;
  } cases[] = {
      {"absent", 0, 0, false}, {"1", 1, 1, false}, {"text \"0\"", 2, 0, false},
      {"0", 1, 0, true},       {"2", 1, 2, true},
  };
  // Requests add up over the cases because the folder stays the same, so the comparison is with a
  // running total: it ends at 2.
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == 0) first_run_->key()->DeleteValue(u"FirstRun");
    if (c.kind == 1) SetFirstRun(c.value);
    // Size 4 is the digit and its terminator at two bytes each. The value reads as 0 but has the
    // wrong type, and so must not count as consent.
    if (c.kind == 2) first_run_->key()->SetValue(u"FirstRun", kfp::kRegSz, u"0", 4);
    // Drops the lines of the previous case, which could otherwise satisfy the checks below. Send
    // has waited for its thread, so nothing is writing now.
    rec_->process.narrow_lines.clear();
    Send("M", "Update Success", "A-B", "1");
    if (c.sent) ++expected;
    EXPECT_EQ(Received().size(), expected);
    // The refusal is traced exactly when nothing is sent, and the sender's closing line exactly
    // when something is.
    EXPECT_EQ(Traced("IsFirstRunGDPR() == TRUE"), !c.sent);
    EXPECT_EQ(Traced("Exit _Send2GA"), c.sent);
    if (c.kind == 1) {
      EXPECT_TRUE(Traced("[3.5.1] FirstRun = " + std::to_string(c.value)));
    }
  }
}

TEST_F(AnalyticsTest, ValuesArrivePercentEncodedEachAsOneValue) {
  // "\xFC" is u-umlaut in the ANSI code page (1252 here and under Wine).
  Send("KF 15/X", "Download Fail: HTTP 404 File not found", "Tools & More=1#-1.0 \xFC", "2");
  auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  const std::string& target = got[0].target;
  const std::string head = "/" + folder_ + "/collect?v=1&tid=" + kTrackingId + "&t=event&cid=";
  const std::string tail =
      "&ec=KF%2015%2FX&ea=Download%20Fail%3A%20HTTP%20404%20File%20not%20found"
      "&el=Tools%20%26%20More%3D1%23-1.0%20%C3%BC&ev=2";
  // The client id is random, so it cannot be part of the expected text. Checking the total length
  // first fixes it at 36 characters and keeps the cuts below in range.
  ASSERT_EQ(target.size(), head.size() + 36 + tail.size()) << target;
  EXPECT_EQ(target.substr(0, head.size()), head);
  EXPECT_EQ(target.substr(head.size() + 36), tail);
  std::string cid = target.substr(head.size(), 36);
  for (size_t i = 0; i < cid.size(); ++i) {
    // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12; the others must be
    // lower-case hex digits.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? cid[i] == '-' : strchr("0123456789abcdef", cid[i]) != nullptr) << cid;
  }

  // The address names no port, so 80 comes from the scheme. The list holding one entry also shows
  // that a single connection was made.
  EXPECT_EQ(http_->Asked(), std::vector<std::string>{"127.0.0.1:80"});
  // The agent name carries the same id as the cid in the query.
  EXPECT_TRUE(Traced("Agent = KELO_Agent_" + cid));
  EXPECT_TRUE(Traced("Exit Send2GA"));
  EXPECT_TRUE(Traced("Exit _Send2GA"));
  EXPECT_NE(TraceStartingWith("response header = HTTP/1.1 "), "");
  // The traced URL is the one sent: address, tracking id and the encoded
  // query (neither is a secret).
  EXPECT_EQ(TraceStartingWith("[3.5.1] Send data to GA: "),
            "[3.5.1] Send data to GA: http://127.0.0.1/" + folder_ +
                "/collect?v=1&tid=" + kTrackingId + "&t=event&cid=" + cid + tail);
}

TEST_F(AnalyticsTest, HttpsAddressConnectsTo443Securely) {
  // Again without a port, so https alone has to lead to 443, which the map then turns into the
  // server's TLS port.
  UseAnalytics("https://localhost/" + folder_ + "/collect");
  Send("M", "Update Fail", "BIOS-1.0", "3");
  ASSERT_EQ(Received().size(), 1u) << TraceStartingWith("HttpSendRequest failed");
  EXPECT_EQ(http_->Asked(), std::vector<std::string>{"localhost:443"});
}

TEST_F(AnalyticsTest, DebugModeTracesTheUrlAndSendsNothing) {
  kfp::_blMode = 0;
  Send("M", "Unzip Fail", "T-1", "2");
  EXPECT_TRUE(Received().empty());
  // Stronger than an empty server log: not even a connection was tried.
  EXPECT_TRUE(http_->Asked().empty());
  EXPECT_NE(TraceStartingWith("[3.5.1] Send data to GA: http://127.0.0.1/" + folder_ +
                              "/collect?v=1&tid=" + kTrackingId + "&t=event&cid="),
            "");
  EXPECT_TRUE(Traced("[3.5.4] _blMode = 0, Debug mode, skip GA"));
  // The closing line is missing because the event is given up before that point.
  EXPECT_FALSE(Traced("Exit Send2GA"));
}

TEST_F(AnalyticsTest, WithoutAnalyticsSettingsNothingIsSent) {
  // No such file was written, so the load leaves no analytics address or tracking id to send with.
  kfp::LoadSettingsFrom(scratch_ / u"missing.ini");
  Send("M", "Unzip Fail", "T-1", "2");
  EXPECT_TRUE(http_->Asked().empty());
  EXPECT_FALSE(Traced("Exit Send2GA"));
}

TEST_F(AnalyticsTest, UrlWithoutSchemeGoesNowhereAndTheThreadStillEnds) {
  auto* req = new kfp::GA_REQUEST;
  // The split fails but the request is handed on all the same, to show that sending copes with a
  // record that has no host.
  EXPECT_FALSE(kfp::Ga_SplitUrl("127.0.0.1/" + folder_ + "/collect?v=1", req));
  req->strClientId = "id";
  // Called directly, so it runs on the test's own thread and has finished on return. The record
  // belongs to the call from here on and must not be touched again.
  kfp::Ga_SendHit(req);  // frees the record
  EXPECT_TRUE(Received().empty());
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back(), "Exit _Send2GA");
}

TEST(GaSplitUrl, SchemeHostAndPath) {
  struct Case {
    const char* url;
    bool ok, secure;
    const char* host;
    const char* path;
  } cases[] = {
      {"https://a.example/collect?v=1", true, true, "a.example", "/collect?v=1"},
      {"http://a.example:8080/c", true, false, "a.example:8080", "/c"},
      {"http://a.example", false, false, "", ""},
      {"a.example/collect", false, false, "", ""},
      {"", false, false, "", ""},
  };
  for (const Case& c : cases) {
    kfp::GA_REQUEST r;
    EXPECT_EQ(kfp::Ga_SplitUrl(c.url, &r), c.ok) << c.url;
    // The secure flag is compared only after success, while host and path must be empty after a
    // failure.
    if (c.ok) {
      EXPECT_EQ(r.bSecure, c.secure) << c.url;
    }
    EXPECT_EQ(r.strHost, c.host) << c.url;
    EXPECT_EQ(r.strPath, c.path) << c.url;
  }
}

// Escaping goes byte by byte with upper-case hex digits, so the two UTF-8 bytes C3 BC become
// %C3%BC. A space becomes %20, and a literal plus or percent sign is escaped too, which keeps the
// value unambiguous in a query.
TEST(GaEncodeValue, UnreservedStayEverythingElseIsEscaped) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b&c=d#e+f%g?h/i", "a%20b%26c%3Dd%23e%2Bf%25g%3Fh%2Fi"},
      {"\xC3\xBC\xE4\xB8\xAD", "%C3%BC%E4%B8%AD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kfp::Ga_EncodeValue(c.in), c.out) << c.in;
}

}  // namespace
