// HTTP over WinINet: each seam object owns one HINTERNET. URLs are
// canonicalised and cracked by WinINet too (InternetCanonicalizeUrlW,
// InternetCrackUrlW). Redirects follow WinINet's own defaults, which are
// the rule written in platform/http.h.
#include "platform/win32/win32.h"

#include <wininet.h>

#include <string>
#include <vector>

#include "platform/http.h"

namespace kfp {
namespace win32 {
namespace {

void CALLBACK IgnoreStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD) {}

class WinInetRequest : public HttpRequest {
 public:
  explicit WinInetRequest(HINTERNET h) : h_(h) {}
  ~WinInetRequest() override { InternetCloseHandle(h_); }

  SysError AddHeader(const u16string& header) override {
    if (!HttpAddRequestHeadersW(h_, W(header), static_cast<DWORD>(-1L),
                                HTTP_ADDREQ_FLAG_ADD_IF_NEW))
      return LastError();
    return SysError::Ok();
  }

  SysError Send() override {
    length_known_ = false;
    received_ = 0;
    if (!HttpSendRequestW(h_, nullptr, 0, nullptr, 0)) return LastError();
    return SysError::Ok();
  }

  SysError QueryInfo(HttpInfo what, u16string* value) override {
    value->clear();
    wchar_t buf[64];
    DWORD size = sizeof(buf);
    if (HttpQueryInfoW(h_, static_cast<DWORD>(what), buf, &size, nullptr)) {
      *value = U(buf, size / sizeof(wchar_t));
      return SysError::Ok();
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
    // Longer values (the raw headers): `size` now says how many bytes.
    std::vector<wchar_t> big(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(big.size() * sizeof(wchar_t));
    if (!HttpQueryInfoW(h_, static_cast<DWORD>(what), big.data(), &size, nullptr))
      return LastError();
    *value = U(big.data(), size / sizeof(wchar_t));
    return SysError::Ok();
  }

  SysError SetReceiveTimeout(uint32_t milliseconds) override {
    DWORD ms = milliseconds;
    if (!InternetSetOptionW(h_, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms)))
      return LastError();
    return SysError::Ok();
  }

  SysError SetConnectTimeout(uint32_t milliseconds) override {
    return SetTimeout(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds);
  }

  SysError SetSendTimeout(uint32_t milliseconds) override {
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
    if (!InternetReadFile(h_, buf, static_cast<DWORD>(size), &got)) return LastError();
    // WinINet ends a body that the server cut short as if it were complete.
    if (got == 0 && announced_ && received_ < length_)
      return SysError::Of(kErrInternetConnectionAborted, 0);
    received_ += got;
    *done = got;
    return SysError::Ok();
  }

  uint32_t CredentialsDialog() override {
    return InternetErrorDlg(GetDesktopWindow(), h_, ERROR_INTERNET_INCORRECT_PASSWORD,
                            FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                            nullptr);
  }

 private:
  SysError SetTimeout(DWORD option, uint32_t milliseconds) {
    DWORD ms = milliseconds;
    if (!InternetSetOptionW(h_, option, &ms, sizeof(ms))) return LastError();
    return SysError::Ok();
  }

  HINTERNET h_;
  bool length_known_ = false;
  bool announced_ = false;
  ULONGLONG length_ = 0;
  ULONGLONG received_ = 0;
};

class WinInetConnection : public HttpConnection {
 public:
  explicit WinInetConnection(HINTERNET h) : h_(h) {}
  ~WinInetConnection() override { InternetCloseHandle(h_); }

  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<HttpRequest>* request) override {
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET r = HttpOpenRequestW(h_, W(verb), W(object), nullptr, nullptr, accept, flags, 0);
    if (r == nullptr) return LastError();
    request->reset(new WinInetRequest(r));
    return SysError::Ok();
  }

 private:
  HINTERNET h_;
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
    HINTERNET c = InternetConnectW(h_, W(host), port, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                   0, 0);
    if (c == nullptr) return LastError();
    connection->reset(new WinInetConnection(c));
    return SysError::Ok();
  }

 private:
  HINTERNET h_;
};

class WinInetHttp : public Http {
 public:
  SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) override {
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
    parts->scheme = c.nScheme >= INTERNET_SCHEME_FTP && c.nScheme <= INTERNET_SCHEME_MAILTO
                        ? static_cast<int>(c.nScheme)
                        : kUrlSchemeUnknown;
    parts->host = U(host.data(), c.dwHostNameLength);
    parts->port = static_cast<uint16_t>(c.nPort);
    parts->path = U(path.data(), c.dwUrlPathLength) + U(extra.data(), c.dwExtraInfoLength);
    return SysError::Ok();
  }
};

}  // namespace

Http* HttpService() {
  static WinInetHttp service;
  return &service;
}

}  // namespace win32
}  // namespace kfp
