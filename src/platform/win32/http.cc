// HTTP over WinINet: each seam object owns one HINTERNET. URLs are
// canonicalised and cracked by WinINet too (InternetCanonicalizeUrlW,
// InternetCrackUrlW).
//
// Redirects are followed here rather than by WinINet (requests are opened
// with INTERNET_FLAG_NO_AUTO_REDIRECT), so that the rule of
// platform/http.h holds under Wine too: Wine's WinINet, measured, follows
// a redirect from HTTPS to plain HTTP and chains of more than
// kHttpMaxRedirects hops, where Windows refuses the first by default.
#include "platform/win32/win32.h"

#include <wininet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace kfp {
namespace win32 {
namespace {

void CALLBACK IgnoreStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD) {}

// Wine's InternetCrackUrlW takes "host:99999" or "host:12a" and gives a
// cut-down number; Windows refuses such a URL. The port text of a
// hierarchical URL must be a decimal number up to 65535.
bool PortIsValid(const u16string& url) {
  size_t scheme_end = url.find(u"://");
  // URLs without an authority part, such as "mailto:a@b", have no port to check.
  if (scheme_end == u16string::npos) return true;
  size_t a = scheme_end + 3;
  size_t e = url.find_first_of(u"/?#", a);
  u16string authority = url.substr(a, e == u16string::npos ? u16string::npos : e - a);
  // The last @ ends the user name and password, which may hold a colon of their own: "u:p@host:80"
  // is cut to "host:80".
  size_t at = authority.rfind(u'@');
  if (at != u16string::npos) authority = authority.substr(at + 1);
  size_t close = authority.rfind(u']');
  // The search starts at the closing bracket of an IPv6 address to pass over its colons. In
  // "[::1]:8080" the bracket is at 4 and the port's colon at 5.
  size_t colon = authority.find(u':', close == u16string::npos ? 0 : close);
  // No colon, or nothing after it as in "host:", means the default port and is accepted.
  if (colon == u16string::npos || colon + 1 == authority.size()) return true;
  uint32_t v = 0;
  for (size_t i = colon + 1; i < authority.size(); ++i) {
    char16_t ch = authority[i];
    if (ch < u'0' || ch > u'9') return false;
    v = v * 10 + static_cast<uint32_t>(ch - u'0');
    // Testing after each digit also keeps v from overflowing on long input. For "host:99999" v is
    // 9999 after four digits and 99999 after the fifth, which is refused.
    if (v > 65535) return false;
  }
  return true;
}

// Other 3xx codes, such as 304, are left to the caller as ordinary answers.
bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class WinInetRequest : public HttpRequest {
 public:
  // `session` stays alive longer than the request (the seam's ownership
  // rule); `url` is where the request goes.
  WinInetRequest(HINTERNET session, HINTERNET h, const u16string& verb, const u16string& url,
                 DWORD flags)
      : session_(session), h_(h), verb_(verb), url_(url), flags_(flags) {}
  ~WinInetRequest() override {
    if (closer_.joinable()) {
      closer_.join();
    } else {
      InternetCloseHandle(h_);
    }
    if (redirected_connection_ != nullptr) InternetCloseHandle(redirected_connection_);
  }

  // Closing the handle is WinINet's way to end a call that waits on it in
  // another thread: the wait returns with an error and the handle is gone.
  // The close runs on a thread of its own, because Wine's close waits for
  // the read it should end (measured): there the wait ends at its receive
  // time-out, and the canceller is not held up meanwhile. The lock keeps a
  // redirect from swapping the handle under the close.
  void Cancel() override {
    if (cancelled_.exchange(true)) return;
    try {
      closer_ = std::thread([this] {
        std::lock_guard<std::mutex> hold(handle_lock_);
        InternetCloseHandle(h_);
      });
    } catch (...) {
      // No thread: the flag alone ends the request at its next call.
    }
  }

  SysError AddHeader(const u16string& header) override {
    // A length of -1 makes WinINet measure the zero-terminated text. ADD_IF_NEW makes the call
    // fail if the header is already there.
    if (!HttpAddRequestHeadersW(h_, W(header), static_cast<DWORD>(-1L),
                                HTTP_ADDREQ_FLAG_ADD_IF_NEW))
      return LastError();
    // Remembered only once WinINet has accepted it, for Follow to add again.
    headers_.push_back(header);
    return SysError::Ok();
  }

  SysError Send() override {
    length_known_ = false;
    received_ = 0;
    for (int hops = 0;; ++hops) {
      if (cancelled_.load()) return Cancelled();
      if (!HttpSendRequestW(h_, nullptr, 0, nullptr, 0))
        return cancelled_.load() ? Cancelled() : LastError();
      DWORD status = 0;
      DWORD size = sizeof(status);
      if (!HttpQueryInfoW(h_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                          nullptr) ||
          !IsRedirect(status))
        return SysError::Ok();
      u16string location;
      if (!QueryInfoText(HTTP_QUERY_LOCATION, &location).ok() || location.empty())
        return SysError::Ok();  // a 3xx without a target is the answer
      if (hops + 1 > kHttpMaxRedirects) return SysError::Of(kErrHttpRedirectFailed, 0);
      SysError e = Follow(location);
      if (!e.ok()) return e;
    }
  }

  SysError QueryInfo(HttpInfo what, u16string* value) override {
    // The enum value goes to WinINet unchanged, so HttpInfo values must equal the HTTP_QUERY_
    // numbers.
    return QueryInfoText(static_cast<DWORD>(what), value);
  }

  SysError QueryInfoText(DWORD what, u16string* value) {
    value->clear();
    wchar_t buf[64];
    DWORD size = sizeof(buf);
    if (HttpQueryInfoW(h_, what, buf, &size, nullptr)) {
      *value = U(buf, size / sizeof(wchar_t));
      return SysError::Ok();
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
    // Longer values (the raw headers): `size` now says how many bytes.
    std::vector<wchar_t> big(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(big.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(h_, what, big.data(), &size, nullptr)) return LastError();
    *value = U(big.data(), size / sizeof(wchar_t));
    return SysError::Ok();
  }

  // Under Wine the receive time-out reaches only connections opened after
  // it was set: a caller that wants it on the first one sets it before
  // Send. Kept for the requests a redirect opens.
  SysError SetReceiveTimeout(uint32_t milliseconds) override {
    // Stored before the option is set, so a redirected request gets the value even if this call
    // fails.
    receive_timeout_ = milliseconds;
    return SetTimeout(INTERNET_OPTION_RECEIVE_TIMEOUT, milliseconds);
  }

  SysError SetConnectTimeout(uint32_t milliseconds) override {
    connect_timeout_ = milliseconds;
    return SetTimeout(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds);
  }

  SysError SetSendTimeout(uint32_t milliseconds) override {
    send_timeout_ = milliseconds;
    return SetTimeout(INTERNET_OPTION_SEND_TIMEOUT, milliseconds);
  }

  SysError Read(void* buf, size_t size, size_t* done) override {
    *done = 0;
    if (!length_known_) {
      length_known_ = true;
      ULONGLONG length = 0;
      wchar_t text[32];
      DWORD bytes = sizeof(text);
      announced_ = HttpQueryInfoW(h_, HTTP_QUERY_CONTENT_LENGTH, text, &bytes, nullptr) != 0;
      if (announced_) {
        for (DWORD i = 0; i < bytes / sizeof(wchar_t) && text[i] >= L'0' && text[i] <= L'9'; ++i)
          length = length * 10 + static_cast<ULONGLONG>(text[i] - L'0');
      }
      length_ = length;
    }
    DWORD got = 0;
    if (cancelled_.load()) return Cancelled();
    if (!InternetReadFile(h_, buf, static_cast<DWORD>(size), &got))
      return cancelled_.load() ? Cancelled() : LastError();
    if (cancelled_.load()) return Cancelled();
    // WinINet ends a body that the server cut short as if it were complete.
    if (got == 0 && announced_ && received_ < length_)
      return SysError::Of(kErrInternetConnectionAborted, 0);
    received_ += got;
    *done = got;
    return SysError::Ok();
  }

  uint32_t CredentialsDialog() override {
    return InternetErrorDlg(GetDesktopWindow(), h_, ERROR_INTERNET_INCORRECT_PASSWORD,
                            FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                            nullptr);
  }

 private:
  static SysError Cancelled() { return SysError::Of(kErrInternetOperationCancelled, 0); }

  SysError SetTimeout(DWORD option, uint32_t milliseconds) {
    DWORD ms = milliseconds;
    if (!InternetSetOptionW(h_, option, &ms, sizeof(ms))) return LastError();
    return SysError::Ok();
  }

  // Opens the request for `location` (relative to the current URL) in
  // place of the current one, with the same verb, flags and headers.
  SysError Follow(const u16string& location) {
    std::vector<wchar_t> combined(INTERNET_MAX_URL_LENGTH);
    DWORD size = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlW(W(url_), W(location), combined.data(), &size, ICU_NO_ENCODE))
      return SysError::Of(kErrHttpRedirectFailed, static_cast<int64_t>(GetLastError()));
    u16string next = U(combined.data(), size);
    wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1];
    std::vector<wchar_t> path(next.size() + 1), extra(next.size() + 1);
    URL_COMPONENTSW c;
    ZeroMemory(&c, sizeof(c));
    c.dwStructSize = sizeof(c);
    c.lpszHostName = host;
    c.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH + 1;
    c.lpszUrlPath = path.data();
    c.dwUrlPathLength = static_cast<DWORD>(path.size());
    c.lpszExtraInfo = extra.data();
    c.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlW(W(next), static_cast<DWORD>(next.size()), 0, &c))
      return SysError::Of(kErrHttpRedirectFailed, static_cast<int64_t>(GetLastError()));
    const bool secure = c.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && c.nScheme != INTERNET_SCHEME_HTTP)
      return SysError::Of(kErrHttpRedirectFailed, 0);
    if ((flags_ & INTERNET_FLAG_SECURE) != 0 && !secure)
      return SysError::Of(kErrInternetHttpsToHttpOnRedir, 0);
    HINTERNET connection =
        InternetConnectW(session_, host, c.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) return LastError();
    DWORD flags = secure ? (flags_ | INTERNET_FLAG_SECURE)
                         : (flags_ & ~static_cast<DWORD>(INTERNET_FLAG_SECURE));
    u16string object = U(path.data(), c.dwUrlPathLength) + U(extra.data(), c.dwExtraInfoLength);
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET request =
        HttpOpenRequestW(connection, W(verb_), W(object), nullptr, nullptr, accept, flags, 0);
    if (request == nullptr) {
      SysError e = LastError();
      InternetCloseHandle(connection);
      return e;
    }
    if (cancelled_.load()) {
      InternetCloseHandle(request);
      InternetCloseHandle(connection);
      return Cancelled();
    }
    std::lock_guard<std::mutex> hold(handle_lock_);
    if (cancelled_.load()) {
      InternetCloseHandle(request);
      InternetCloseHandle(connection);
      return Cancelled();
    }
    InternetCloseHandle(h_);
    if (redirected_connection_ != nullptr) InternetCloseHandle(redirected_connection_);
    h_ = request;
    redirected_connection_ = connection;
    url_ = next;
    flags_ = flags;
    for (const u16string& header : headers_) {
      HttpAddRequestHeadersW(h_, W(header), static_cast<DWORD>(-1L), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
    if (receive_timeout_ != 0) SetTimeout(INTERNET_OPTION_RECEIVE_TIMEOUT, receive_timeout_);
    if (connect_timeout_ != 0) SetTimeout(INTERNET_OPTION_CONNECT_TIMEOUT, connect_timeout_);
    if (send_timeout_ != 0) SetTimeout(INTERNET_OPTION_SEND_TIMEOUT, send_timeout_);
    return SysError::Ok();
  }

  HINTERNET session_;
  HINTERNET h_;
  HINTERNET redirected_connection_ = nullptr;
  std::mutex handle_lock_;              // the closer against Follow's swap of h_
  std::atomic<bool> cancelled_{false};  // set by Cancel from any thread
  std::thread closer_;                  // closes h_ after a Cancel
  u16string verb_;
  u16string url_;
  DWORD flags_;
  std::vector<u16string> headers_;
  uint32_t receive_timeout_ = 0;
  uint32_t connect_timeout_ = 0;
  uint32_t send_timeout_ = 0;
  bool length_known_ = false;
  // Whether the response had a Content-Length. Without one Read can't tell a body that was cut
  // short from a complete one.
  bool announced_ = false;
  ULONGLONG length_ = 0;
  ULONGLONG received_ = 0;
};

class WinInetConnection : public HttpConnection {
 public:
  WinInetConnection(HINTERNET session, HINTERNET h, const u16string& host, uint16_t port)
      : session_(session), h_(h), host_(host), port_(port) {}
  ~WinInetConnection() override { InternetCloseHandle(h_); }

  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<HttpRequest>* request) override {
    LPCWSTR accept[] = {L"*/*", nullptr};
    const DWORD own_flags = flags | INTERNET_FLAG_NO_AUTO_REDIRECT;
    HINTERNET r = HttpOpenRequestW(h_, W(verb), W(object), nullptr, nullptr, accept, own_flags, 0);
    if (r == nullptr) return LastError();
    const bool secure = (flags & kHttpFlagSecure) != 0;
    wchar_t port[8];
    wsprintfW(port, L"%u", static_cast<unsigned>(port_));
    u16string url = (secure ? u"https://" : u"http://") +
                    (host_.find(u':') != u16string::npos ? u"[" + host_ + u"]" : host_) + u":" +
                    U(port) + (object.empty() || object[0] != u'/' ? u"/" : u"") + object;
    request->reset(new WinInetRequest(session_, r, verb, url, own_flags));
    return SysError::Ok();
  }

 private:
  HINTERNET session_;
  HINTERNET h_;
  u16string host_;
  uint16_t port_;
};

class WinInetSession : public HttpSession {
 public:
  explicit WinInetSession(HINTERNET h) : h_(h) {}
  ~WinInetSession() override { InternetCloseHandle(h_); }

  bool InstallStatusCallback() override {
    return InternetSetStatusCallbackW(h_, IgnoreStatus) != INTERNET_INVALID_STATUS_CALLBACK;
  }

  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<HttpConnection>* connection) override {
    HINTERNET c =
        InternetConnectW(h_, W(host), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (c == nullptr) return LastError();
    connection->reset(new WinInetConnection(h_, c, host, port));
    return SysError::Ok();
  }

 private:
  HINTERNET h_;
};

class WinInetHttp : public Http {
 public:
  SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) override {
    // PRECONFIG takes the proxy settings from the system's configuration.
    HINTERNET h = InternetOpenW(W(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (h == nullptr) return LastError();
    session->reset(new WinInetSession(h));
    return SysError::Ok();
  }

  // Into 2,084 characters first; a longer result is asked for again in the
  // size WinINet names.
  SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) override {
    canonical->clear();
    std::vector<wchar_t> buf(INTERNET_MAX_URL_LENGTH);
    DWORD size = static_cast<DWORD>(buf.size());
    if (!InternetCanonicalizeUrlW(W(url), buf.data(), &size, flags)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
      // After the failure size holds the length needed. It is then set again to the buffer's full
      // length, as the second call reads it as the capacity.
      buf.assign(size + 1, L'\0');
      size = static_cast<DWORD>(buf.size());
      if (!InternetCanonicalizeUrlW(W(url), buf.data(), &size, flags)) return LastError();
    }
    *canonical = U(buf.data(), size);
    return SysError::Ok();
  }

  SysError CrackUrl(const u16string& url, CrackedUrl* parts) override {
    *parts = CrackedUrl();
    std::vector<wchar_t> host(url.size() + 1), path(url.size() + 1), extra(url.size() + 1);
    URL_COMPONENTSW c;
    ZeroMemory(&c, sizeof(c));
    c.dwStructSize = sizeof(c);
    c.lpszHostName = host.data();
    c.dwHostNameLength = static_cast<DWORD>(host.size());
    c.lpszUrlPath = path.data();
    c.dwUrlPathLength = static_cast<DWORD>(path.size());
    c.lpszExtraInfo = extra.data();
    c.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlW(W(url), static_cast<DWORD>(url.size()), 0, &c)) return LastError();
    // Runs on the original text, since c.nPort may already hold a cut-down number.
    if (!PortIsValid(url)) return SysError::Of(kErrInternetInvalidUrl, 0);
    // Schemes in this range keep WinINet's number; all others become kUrlSchemeUnknown.
    parts->scheme = c.nScheme >= INTERNET_SCHEME_FTP && c.nScheme <= INTERNET_SCHEME_MAILTO
                        ? static_cast<int>(c.nScheme)
                        : kUrlSchemeUnknown;
    // The length fields went in as capacities and now hold the lengths of the copied parts.
    parts->host = U(host.data(), c.dwHostNameLength);
    // If the URL names no port, WinINet fills in the scheme's default, such as 443 for HTTPS.
    parts->port = static_cast<uint16_t>(c.nPort);
    parts->path = U(path.data(), c.dwUrlPathLength) + U(extra.data(), c.dwExtraInfoLength);
    return SysError::Ok();
  }
};

}  // namespace

}  // namespace win32

Http* DefaultHttp() {
  static win32::WinInetHttp service;
  return &service;
}
}  // namespace kfp
