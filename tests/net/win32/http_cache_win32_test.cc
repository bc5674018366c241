// WinINet keeps no copy of a download in the user's URL cache: the session
// writes its body to the target file alone.
#include "platform/win32/windows_h.h"
#include <wininet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http_download.h"
#include "platform/http.h"
#include "platform/platform.h"
#include "support/http_servers.h"
#include "support/platform_scratch.h"

namespace {

using kfptest::HttpFault;
using kfptest::HttpServers;

bool InUrlCache(const std::u16string& url) {
  DWORD size = 0;
  if (GetUrlCacheEntryInfoW(reinterpret_cast<const wchar_t*>(url.c_str()), nullptr, &size)) {
    return true;
  }
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// Reads the whole body of `url` over the seam with `flags`.
bool Fetch(const std::u16string& url, uint32_t flags) {
  kfp::CrackedUrl parts;
  std::unique_ptr<kfp::HttpSession> session;
  std::unique_ptr<kfp::HttpConnection> connection;
  std::unique_ptr<kfp::HttpRequest> request;
  if (!kfp::Sys().http->CrackUrl(url, &parts).ok()) return false;
  if (!kfp::Sys().http->OpenSession(u"cache test", &session).ok()) return false;
  if (!session->Connect(parts.host, parts.port, &connection).ok()) return false;
  if (!connection->OpenRequest(u"GET", parts.path, flags, &request).ok()) return false;
  if (!request->Send().ok()) return false;
  char buf[4096];
  for (;;) {
    size_t got = 0;
    if (!request->Read(buf, sizeof(buf), &got).ok()) return false;
    if (got == 0) return true;
  }
}

TEST(HttpUrlCache, SessionLeavesNoCopyInTheCache) {
  HttpServers* servers = HttpServers::Get();
  if (servers == nullptr) GTEST_SKIP() << HttpServers::Why();
  const std::string name = "HttpUrlCache-SessionLeavesNoCopy.bin";
  ASSERT_TRUE(servers->Put(name, kfptest::Pattern(200000, 7)));
  kfptest::ScratchFolder dir;

  // Without the flag WinINet does keep a copy, so the check below can fail.
  const std::u16string plain = servers->Url(HttpFault::kNone, false, name) + u"?plain";
  ASSERT_TRUE(Fetch(plain, kfp::kHttpFlagReload | kfp::kHttpFlagKeepConnection));
  EXPECT_TRUE(InUrlCache(plain));
  DeleteUrlCacheEntryW(reinterpret_cast<const wchar_t*>(plain.c_str()));

  const std::u16string url = servers->Url(HttpFault::kNone, false, name);
  const std::u16string target = dir / u"cached.bin";
  EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, kfp::HttpDownloadFile(url.c_str(), target.c_str()));
  EXPECT_FALSE(InUrlCache(url));
  DeleteUrlCacheEntryW(reinterpret_cast<const wchar_t*>(url.c_str()));
}

}  // namespace
