// HTTP client service of the platform seam, shaped like WinINet's chain of
// handles: a session (InternetOpen) opens connections (InternetConnect),
// a connection opens requests (HttpOpenRequest), and a request is sent and
// its body pulled by the caller's reads (InternetReadFile).
//
// Ownership: destroy a request before its connection and a connection
// before its session; destroying an object closes its handle. Each object
// has one owner thread; the one exception is HttpRequest::Cancel, which
// another thread may call while the owner waits in Send or Read.
//
// Errors are WinINet's numbers (kErrInternet*, platform/errors.h), the backend's own code
// (GetLastError or CURLcode) beside them.
//
// Redirects, the same on both backends: a request follows at most
// kHttpMaxRedirects redirects (301, 302, 303, 307, 308 with a Location; to
// any host, relative or absolute), keeping its method and the headers added
// to it; a redirect from HTTPS to plain HTTP is refused with
// kErrInternetHttpsToHttpOnRedir, as Windows' WinINet does by default; one
// hop beyond the limit fails with kErrHttpRedirectFailed. Wine's WinINet,
// measured, follows HTTPS to HTTP and chains of 11 hops, so the win32
// backend follows redirects itself; the posix backend sets libcurl to the
// rule.
//
// URLs: CanonicalizeUrl and CrackUrl are InternetCanonicalizeUrlW and
// InternetCrackUrlW on Windows and libcurl's URL API (curl_url) on Linux.
#ifndef KFP_PLATFORM_HTTP_H_
#define KFP_PLATFORM_HTTP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>

#include "platform/platform.h"

namespace kfp {

// HttpOpenRequest flags, with WinINet's INTERNET_FLAG_* values.
enum : uint32_t {
  kHttpFlagReload = 0x80000000u,
  kHttpFlagSecure = 0x00800000u,  // TLS, certificate and name checked
  kHttpFlagKeepConnection = 0x00400000u,
  kHttpFlagNoCookies = 0x00080000u,
  kHttpFlagNoAuth = 0x00040000u,
  kHttpFlagNoUi = 0x00000200u,
  kHttpFlagNoCacheWrite = 0x04000000u,  // no copy in the URL cache (libcurl keeps none)
};

// HttpQueryInfo levels, with WinINet's HTTP_QUERY_* values.
enum class HttpInfo : uint32_t {
  kContentLength = 5,
  kStatusCode = 19,
  kRawHeadersCrlf = 22,  // status line and headers, each ending with CR LF
};

// Redirects a request follows before the send fails.
constexpr int kHttpMaxRedirects = 10;

// InternetCanonicalizeUrl flag bits (ICU_*).
enum : uint32_t {
  kIcuNoEncode = 0x20000000u,
  kIcuDecode = 0x10000000u,
  kIcuNoMeta = 0x08000000u,
  kIcuEncodeSpacesOnly = 0x04000000u,
  kIcuBrowserMode = 0x02000000u,
};

// INTERNET_SCHEME_* numbers of a cracked URL.
enum : int {
  kUrlSchemeUnknown = -1,
  kUrlSchemeFtp = 1,
  kUrlSchemeGopher = 2,
  kUrlSchemeHttp = 3,
  kUrlSchemeHttps = 4,
  kUrlSchemeFile = 5,
  kUrlSchemeNews = 6,
  kUrlSchemeMailto = 7,
};

// A URL cracked into its parts. `path` is the URL path with the query and
// fragment ("extra info") behind it; `port` is the scheme's default when
// the URL names none (0 for schemes without one).
struct CrackedUrl {
  int scheme = kUrlSchemeUnknown;
  u16string host;
  uint16_t port = 0;
  u16string path;
};

class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  // One "Name: value" line, added only if the request has no such header
  // yet (HTTP_ADDREQ_FLAG_ADD_IF_NEW; kErrHttpHeaderAlreadyExists if so).
  virtual SysError AddHeader(const u16string& header) = 0;
  // Sends the request and returns once the headers of the final response
  // are in (redirects are followed). May be called again on the same request
  // to send it anew.
  virtual SysError Send() = 0;
  // The response header as text ("206", "4000"); kErrHttpHeaderNotFound
  // when the response has none.
  virtual SysError QueryInfo(HttpInfo what, u16string* value) = 0;
  // INTERNET_OPTION_RECEIVE_TIMEOUT: how long one read may wait for data.
  virtual SysError SetReceiveTimeout(uint32_t milliseconds) = 0;
  // INTERNET_OPTION_CONNECT_TIMEOUT and INTERNET_OPTION_SEND_TIMEOUT, set
  // before the request is sent. kErrNotSupported where a backend lacks one.
  virtual SysError SetConnectTimeout(uint32_t milliseconds) = 0;
  virtual SysError SetSendTimeout(uint32_t milliseconds) = 0;
  // Up to `size` bytes of the body; *done is 0 at its end. A body that ends
  // before the length its response announced is a failed read
  // (kErrInternetConnectionAborted), never an end.
  virtual SysError Read(void* buf, size_t size, size_t* done) = 0;
  // Ends the request from another thread without waiting: a Send or Read
  // waiting now fails with kErrInternetOperationCancelled, every later one
  // at once. libcurl's transfer is woken and aborted from its progress
  // callback; WinINet's request handle is closed, which ends a wait on
  // Windows but not under Wine, where the wait runs to its receive time-out
  // (measured). The object must still be destroyed by its owner, after its
  // Send or Read has returned. Idempotent.
  virtual void Cancel() = 0;
  // InternetErrorDlg for ERROR_INTERNET_INCORRECT_PASSWORD on the desktop
  // window: kErrInternetForceRetry when the user gave credentials and the
  // request should be sent again; another code (kErrCancelled) otherwise.
  virtual uint32_t CredentialsDialog() = 0;
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // `object` is the path and query; HTTP/1.1, no referrer, accepted
  // types "*/*" only; `flags` are kHttpFlag* bits.
  virtual SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                               std::unique_ptr<HttpRequest>* request) = 0;
};

class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // Installs a status callback that ignores every notification; false when
  // the backend reports the callback invalid.
  virtual bool InstallStatusCallback() = 0;
  // An HTTP service connection to `host`:`port`, no user name or password.
  // Nothing goes on the network before a request is sent.
  virtual SysError Connect(const u16string& host, uint16_t port,
                           std::unique_ptr<HttpConnection>* connection) = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  // InternetOpen with the system's preconfigured proxy settings and no
  // flags. Thread-safe.
  virtual SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) = 0;
  // InternetCanonicalizeUrlW with `flags` (kIcu* bits). Thread-safe.
  virtual SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) = 0;
  // InternetCrackUrlW without decoding or escaping. kErrInternetInvalidUrl
  // (or the backend's own error) when the URL cannot be cracked; a scheme
  // the backend does not know still cracks, as kUrlSchemeUnknown.
  // Thread-safe.
  virtual SysError CrackUrl(const u16string& url, CrackedUrl* parts) = 0;
};

// Forwards every call to its target; a test overrides one method.
class HttpRequestWrapper : public HttpRequest {
 public:
  // Owns the request it wraps.
  explicit HttpRequestWrapper(std::unique_ptr<HttpRequest> target) : target_(std::move(target)) {}
  HttpRequest* target() const { return target_.get(); }

  SysError AddHeader(const u16string& header) override { return target_->AddHeader(header); }
  SysError Send() override { return target_->Send(); }
  SysError QueryInfo(HttpInfo what, u16string* value) override {
    return target_->QueryInfo(what, value);
  }
  SysError SetReceiveTimeout(uint32_t milliseconds) override {
    return target_->SetReceiveTimeout(milliseconds);
  }
  SysError SetConnectTimeout(uint32_t milliseconds) override {
    return target_->SetConnectTimeout(milliseconds);
  }
  SysError SetSendTimeout(uint32_t milliseconds) override {
    return target_->SetSendTimeout(milliseconds);
  }
  SysError Read(void* buf, size_t size, size_t* done) override {
    return target_->Read(buf, size, done);
  }
  void Cancel() override { target_->Cancel(); }
  uint32_t CredentialsDialog() override { return target_->CredentialsDialog(); }

 private:
  std::unique_ptr<HttpRequest> target_;
};

// Forwards every call to its target; a test overrides one method.
class HttpConnectionWrapper : public HttpConnection {
 public:
  // Owns the connection it wraps.
  explicit HttpConnectionWrapper(std::unique_ptr<HttpConnection> target)
      : target_(std::move(target)) {}
  HttpConnection* target() const { return target_.get(); }

  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<HttpRequest>* request) override {
    return target_->OpenRequest(verb, object, flags, request);
  }

 private:
  std::unique_ptr<HttpConnection> target_;
};

// Forwards every call to its target; a test overrides one method.
class HttpSessionWrapper : public HttpSession {
 public:
  // Owns the session it wraps.
  explicit HttpSessionWrapper(std::unique_ptr<HttpSession> target) : target_(std::move(target)) {}
  HttpSession* target() const { return target_.get(); }

  bool InstallStatusCallback() override { return target_->InstallStatusCallback(); }
  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<HttpConnection>* connection) override {
    return target_->Connect(host, port, connection);
  }

 private:
  std::unique_ptr<HttpSession> target_;
};

// Forwards every call to its target; a test overrides one method.
class HttpWrapper : public Http {
 public:
  explicit HttpWrapper(Http* target) : target_(target) {}
  Http* target() const { return target_; }

  SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) override {
    return target_->OpenSession(agent, session);
  }
  SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) override {
    return target_->CanonicalizeUrl(url, flags, canonical);
  }
  SysError CrackUrl(const u16string& url, CrackedUrl* parts) override {
    return target_->CrackUrl(url, parts);
  }

 private:
  Http* target_;
};

// The backend's production instance; lives for the whole process.
Http* DefaultHttp();

}  // namespace kfp

#endif  // KFP_PLATFORM_HTTP_H_
