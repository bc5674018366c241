// HTTP over libcurl, driven through the multi interface so that the body is
// pulled by the caller's reads: received data waits in a bounded buffer and
// the transfer pauses while the buffer is full.
//
// Like WinINet: redirects are followed by the rule of platform/http.h (at
// most kHttpMaxRedirects hops, never from HTTPS to plain HTTP), proxies come
// from the system's configuration (the environment), HTTPS certificates and
// host names are checked against the system store. URLs are canonicalised
// and cracked with libcurl's URL API. A test may trust its own CA by placing
// it in the machine image as system/http-ca.pem; that file then replaces
// the system store.
//
// libcurl and its chain of some forty shared objects are loaded when the
// first session opens or a URL is first parsed, not at process start: most
// processes that load the library never make a transfer.
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/http.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

using Clock = std::chrono::steady_clock;

// Performs GET requests through libcurl on the caller's thread, and canonicalises and splits URLs.
// A session makes connections and a connection makes requests, the user agent passed along by
// value. Send drives the transfer until the final headers are in; from then on it advances only
// inside Read. Both go through Pump, during which curl calls OnHeader and OnBody, and these fill
// the fields that Read and QueryInfo use. No lock guards those fields, so a request must be used
// by one thread at a time, with Send first.
constexpr size_t kBufferCap = 256 * 1024;  // received, not yet read
constexpr long kCurlChunk = 64 * 1024;
constexpr uint32_t kDefaultReceiveTimeoutMs = 60000;
constexpr long kConnectTimeoutMs = 60000;

// The entry points in use, resolved from the loaded library, typed by the
// header's declarations.
struct CurlApi {
// clang-format off
#define KFP_CURL_FUNCTIONS(X)                                                             \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_pause)  \
  X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle)               \
  X(multi_perform) X(multi_poll) X(multi_wakeup) X(multi_info_read) X(slist_append)       \
  X(slist_free_all) X(url) X(url_cleanup) X(url_get) X(url_set) X(free)
// clang-format on
// Members named without the prefix: the header makes some of the full
// names function-like macros.
#define KFP_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  KFP_CURL_FUNCTIONS(KFP_CURL_MEMBER)
#undef KFP_CURL_MEMBER
  bool loaded = false;
};

// Loads and initialises libcurl once; null when it cannot be had (every
// request then fails as an internal error, as a missing WinINet would).
const CurlApi* Curl() {
  static CurlApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    bool all = true;
#define KFP_CURL_RESOLVE(name)                                                \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, "curl_" #name)); \
  all = all && api.name != nullptr;
    KFP_CURL_FUNCTIONS(KFP_CURL_RESOLVE)
#undef KFP_CURL_RESOLVE
    // Kept loaded for the life of the process, as a linked library is.
    if (!all || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    api.loaded = true;
  });
  return api.loaded ? &api : nullptr;
}
#undef KFP_CURL_FUNCTIONS

// The curl code travels along as the detail value, and codes without a case become
// kErrInternetInternal. An HTTP status such as 404 does not end up here: CURLOPT_FAILONERROR is
// not set, so curl treats it as a successful transfer and callers learn it from QueryInfo.
SysError FromCurl(CURLcode c) {
  uint32_t code = kErrInternetInternal;
  switch (c) {
    case CURLE_OK: return SysError::Ok();
    case CURLE_UNSUPPORTED_PROTOCOL: code = kErrInternetUnrecognizedScheme; break;
    case CURLE_URL_MALFORMAT: code = kErrInternetInvalidUrl; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: code = kErrInternetNameNotResolved; break;
    case CURLE_COULDNT_CONNECT: code = kErrInternetCannotConnect; break;
    case CURLE_OPERATION_TIMEDOUT: code = kErrInternetTimeout; break;
    case CURLE_PEER_FAILED_VERIFICATION: code = kErrInternetInvalidCa; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: code = kErrInternetSecureFailure; break;
    case CURLE_TOO_MANY_REDIRECTS: code = kErrHttpRedirectFailed; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: code = kErrInternetConnectionAborted; break;
    default: break;
  }
  return SysError::Of(code, static_cast<int64_t>(c));
}

// Changes ASCII letters only, whatever the locale, which suits header names and URL schemes.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Escapes what WinINet escapes by default: blanks, controls, bytes above
// ASCII and the characters that may not stand in a URL. With `spaces_only`
// just the blanks.
std::string Escape(const std::string& s, bool spaces_only) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool unsafe = spaces_only
                      ? c == ' '
                      : (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
                         c == '^' || c == '`' || c == '{' || c == '}' || c == '|');
    if (unsafe) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The request target as curl needs it: UTF-8, with bytes that may not stand
// in a URL escaped, and without a fragment.
std::string EncodeObject(const u16string& object) {
  std::string utf8 = ToUtf8(object);
  size_t hash = utf8.find('#');
  if (hash != std::string::npos) utf8.resize(hash);
  // OpenRequest puts this text right behind the port number, so the slash has to be there: "a b#c"
  // gives "/a%20b" and "?x" gives "/?x".
  if (utf8.empty() || utf8[0] != '/') utf8.insert(0, "/");
  return Escape(utf8, false);
}

class CurlRequest : public HttpRequest {
 public:
  CurlRequest(const CurlApi* api, const std::string& agent, const std::string& url, bool secure)
      : c_(*api), agent_(agent), url_(url), secure_(secure) {
    easy_ = c_.easy_init();
    multi_ = c_.multi_init();
  }

  ~CurlRequest() override {
    Detach();
    if (easy_ != nullptr) c_.easy_cleanup(easy_);
    if (multi_ != nullptr) c_.multi_cleanup(multi_);
    if (header_list_ != nullptr) c_.slist_free_all(header_list_);
  }

  bool valid() const { return easy_ != nullptr && multi_ != nullptr; }

  SysError AddHeader(const u16string& header) override {
    std::string line = ToUtf8(header);
    size_t colon = line.find(':');
    // A CR or LF would end the header early and start another line in the request.
    if (colon == std::string::npos || colon == 0 || line.find_first_of("\r\n") != std::string::npos)
      return SysError::Of(kErrInvalidParameter);
    std::string name = Lower(Trim(line.substr(0, colon)));
    // Names are compared without case or surrounding blanks, so after "Range: a" the header "range
    // : b" is refused and the first one stays.
    for (const std::string& h : headers_) {
      if (Lower(Trim(h.substr(0, h.find(':')))) == name)
        return SysError::Of(kErrHttpHeaderAlreadyExists);
    }
    headers_.push_back(line);
    return SysError::Ok();
  }

  SysError Send() override {
    Detach();
    ResetResponse();
    if (header_list_ != nullptr) c_.slist_free_all(header_list_);
    header_list_ = c_.slist_append(nullptr, "Accept: */*");
    for (const std::string& h : headers_) header_list_ = c_.slist_append(header_list_, h.c_str());

    c_.easy_reset(easy_);
    c_.easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    c_.easy_setopt(easy_, CURLOPT_USERAGENT, agent_.c_str());
    c_.easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    c_.easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    c_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // From HTTPS only to HTTPS, as WinINet.
    c_.easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, secure_ ? "https" : "http,https");
    c_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    c_.easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(kHttpMaxRedirects));
    c_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    c_.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
    c_.easy_setopt(easy_, CURLOPT_BUFFERSIZE, kCurlChunk);
    c_.easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c_.easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    c_.easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca = ImagePath("system/http-ca.pem");
    struct stat st;
    if (stat(ca.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      c_.easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    }
    c_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    c_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    c_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    c_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // A cancel that comes while libcurl works inside curl_multi_perform
    // (connecting, a TLS handshake) aborts the transfer there.
    c_.easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    c_.easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlRequest::OnProgress);
    c_.easy_setopt(easy_, CURLOPT_XFERINFODATA, this);

    if (cancelled_.load()) return SysError::Of(kErrInternetOperationCancelled);
    if (c_.multi_add_handle(multi_, easy_) != CURLM_OK) return SysError::Of(kErrInternetInternal);
    attached_ = true;
    Clock::time_point deadline = Deadline();
    while (!headers_done_ && !finished_) {
      if (cancelled_.load()) return SysError::Of(kErrInternetOperationCancelled);
      if (!Pump(deadline)) return SysError::Of(kErrInternetTimeout);
    }
    if (cancelled_.load()) return SysError::Of(kErrInternetOperationCancelled);
    if (!headers_done_) {
      // A redirect to a scheme the rule does not allow.
      if (result_ == CURLE_UNSUPPORTED_PROTOCOL && secure_ && redirect_seen_)
        return SysError::Of(kErrInternetHttpsToHttpOnRedir, static_cast<int64_t>(result_));
      SysError e = FromCurl(result_);
      return e.ok() ? SysError::Of(kErrInternetConnectionAborted) : e;
    }
    return SysError::Ok();
  }

  SysError QueryInfo(HttpInfo what, u16string* value) override {
    value->clear();
    // Until the final header block is complete, the status and headers may belong to an interim or
    // redirect response.
    if (!headers_done_) return SysError::Of(kErrHttpHeaderNotFound);
    if (what == HttpInfo::kStatusCode) {
      *value = Widen(std::to_string(status_).c_str());
      return SysError::Ok();
    }
    if (what == HttpInfo::kRawHeadersCrlf) {
      *value = FromUtf8(raw_headers_);
      return SysError::Ok();
    }
    if (what == HttpInfo::kContentLength) {
      // Gives the server's text unparsed, from the first match. A response without the header, as
      // with chunked bodies, falls through to the not-found error.
      for (const auto& h : response_headers_) {
        if (h.first == "content-length") {
          *value = FromUtf8(h.second);
          return SysError::Ok();
        }
      }
    }
    return SysError::Of(kErrHttpHeaderNotFound);
  }

  SysError SetReceiveTimeout(uint32_t milliseconds) override {
    // Send and Read compute their deadline on entry, so a new value applies from the next call.
    receive_timeout_ms_ = milliseconds;
    return SysError::Ok();
  }

  SysError SetConnectTimeout(uint32_t milliseconds) override {
    // curl would read 0 as its own default, so 0 is mapped to 60000. The value reaches curl at the
    // next Send.
    connect_timeout_ms_ = milliseconds != 0 ? static_cast<long>(milliseconds) : kConnectTimeoutMs;
    return SysError::Ok();
  }

  // libcurl has no time-out of its own for sending; the receive time-out
  // bounds the wait for the answer.
  SysError SetSendTimeout(uint32_t) override { return SysError::Ok(); }

  SysError Read(void* buf, size_t size, size_t* done) override {
    *done = 0;
    if (!attached_ && !finished_) return SysError::Of(kErrInvalidHandle);
    Clock::time_point deadline = Deadline();
    for (;;) {
      if (cancelled_.load()) return SysError::Of(kErrInternetOperationCancelled);
      size_t avail = buffer_.size() - read_at_;
      if (avail > 0) {
        size_t n = std::min(avail, size);
        memcpy(buf, buffer_.data() + read_at_, n);
        read_at_ += n;
        *done = n;
        if (read_at_ == buffer_.size()) {
          buffer_.clear();
          read_at_ = 0;
          if (paused_) Unpause();
        }
        return SysError::Ok();
      }
      if (finished_) return FromCurl(result_);
      if (paused_) {
        Unpause();
        continue;
      }
      if (!Pump(deadline)) return SysError::Of(kErrInternetTimeout);
    }
  }

  // The waits of Send and Read poll at most 200 ms at a time and look at the
  // flag before each; the wake-up cuts the current poll short.
  void Cancel() override {
    if (cancelled_.exchange(true)) return;
    if (multi_ != nullptr) c_.multi_wakeup(multi_);
  }

  // No credentials dialog on this backend: the user always cancels.
  uint32_t CredentialsDialog() override { return kErrCancelled; }

 private:
  Clock::time_point Deadline() const {
    // 0 stands for no practical limit: 0x7fffffff milliseconds is nearly 25 days and does not
    // overflow the clock arithmetic.
    uint32_t ms = receive_timeout_ms_ != 0 ? receive_timeout_ms_ : 0x7fffffff;
    return Clock::now() + std::chrono::milliseconds(ms);
  }

  // Moves the transfer on; false when the deadline passed with nothing new.
  bool Pump(Clock::time_point deadline) {
    size_t before = buffer_.size();
    bool headers_before = headers_done_;
    int running = 0;
    CURLMcode mc = c_.multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      finished_ = true;
      result_ = CURLE_RECV_ERROR;
      return true;
    }
    int queued = 0;
    while (CURLMsg* msg = c_.multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (finished_ || buffer_.size() != before || headers_done_ != headers_before || paused_)
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    int wait = static_cast<int>(std::min<int64_t>(left.count(), 200));
    c_.multi_poll(multi_, nullptr, 0, wait, nullptr);
    return true;
  }

  void Unpause() {
    paused_ = false;
    c_.easy_pause(easy_, CURLPAUSE_CONT);
  }

  void Detach() {
    if (attached_) {
      c_.multi_remove_handle(multi_, easy_);
      attached_ = false;
    }
  }

  // Covers the fields of one response; the request headers and time-outs survive. A new response
  // field has to be reset here too, or a repeated Send starts with the old value.
  void ResetResponse() {
    buffer_.clear();
    read_at_ = 0;
    paused_ = false;
    finished_ = false;
    result_ = CURLE_OK;
    headers_done_ = false;
    status_ = 0;
    has_location_ = false;
    redirect_seen_ = false;
    response_headers_.clear();
    raw_headers_.clear();
  }

  // curl calls this for each header line of each response in turn, with data that is not
  // zero-terminated. Returning anything but len would abort the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    size_t len = size * count;
    std::string line(data, len);
    // Ends each line in CRLF whatever the server sent. For a blank line the search gives npos, and
    // npos + 1 is 0, so only CRLF remains.
    std::string crlf = line.substr(0, line.find_last_not_of("\r\n") + 1) + "\r\n";
    // A status line starts a new response, so what was collected from an interim or redirect
    // response is dropped.
    if (line.compare(0, 5, "HTTP/") == 0) {
      r->raw_headers_ = crlf;
      r->response_headers_.clear();
      r->has_location_ = false;
      size_t sp = line.find(' ');
      // In "HTTP/1.1 200 OK" the space is at index 8, and atoi stops behind the digits, giving
      // 200.
      r->status_ = sp == std::string::npos ? 0 : atoi(line.c_str() + sp + 1);
      return len;
    }
    r->raw_headers_ += crlf;
    std::string t = Trim(line);
    if (t.empty()) {
      int s = r->status_;
      // The blank line ends one header block, but not necessarily the last: after 100, or 302 with
      // a Location, another response is expected. A 304, or a 302 without Location, is final.
      bool interim = s >= 100 && s < 200;
      bool followed = s >= 300 && s < 400 && s != 304 && r->has_location_;
      if (!interim && !followed) r->headers_done_ = true;
      return len;
    }
    size_t colon = t.find(':');
    if (colon != std::string::npos) {
      std::string name = Lower(Trim(t.substr(0, colon)));
      if (name == "location") {
        // has_location_ describes the current response only, while redirect_seen_ lasts for the
        // whole Send so that it can explain a later failure.
        r->has_location_ = true;
        if (r->status_ >= 300 && r->status_ < 400) r->redirect_seen_ = true;
      }
      r->response_headers_.emplace_back(name, Trim(t.substr(colon + 1)));
    }
    return len;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlRequest*>(self)->cancelled_.load() ? 1 : 0;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    size_t len = size * count;
    r->headers_done_ = true;
    size_t avail = r->buffer_.size() - r->read_at_;
    if (avail > 0 && avail + len > kBufferCap) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (r->read_at_ > 0) {
      r->buffer_.erase(r->buffer_.begin(),
                       r->buffer_.begin() + static_cast<ptrdiff_t>(r->read_at_));
      r->read_at_ = 0;
    }
    r->buffer_.insert(r->buffer_.end(), data, data + len);
    return len;
  }

  const CurlApi& c_;
  std::string agent_;
  std::string url_;
  bool secure_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::vector<std::string> headers_;
  bool attached_ = false;
  std::atomic<bool> cancelled_{false};  // set by Cancel from any thread
  uint32_t receive_timeout_ms_ = kDefaultReceiveTimeoutMs;
  long connect_timeout_ms_ = kConnectTimeoutMs;

  // The response in progress.
  std::vector<uint8_t> buffer_;
  size_t read_at_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool headers_done_ = false;
  int status_ = 0;
  bool has_location_ = false;
  bool redirect_seen_ = false;  // a 3xx with a Location came in
  std::vector<std::pair<std::string, std::string>> response_headers_;
  std::string raw_headers_;  // of the final response, as WinINet gives them
};

class CurlConnection : public HttpConnection {
 public:
  CurlConnection(const CurlApi* api, std::string agent, std::string host, uint16_t port)
      : api_(api), agent_(std::move(agent)), host_(std::move(host)), port_(port) {}

  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<HttpRequest>* request) override {
    if (verb != u"GET") return SysError::Of(kErrNotSupported);
    std::string url = (flags & kHttpFlagSecure) ? "https://" : "http://";
    url += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    url += ":" + std::to_string(port_) + EncodeObject(object);
    std::unique_ptr<CurlRequest> r(
        new CurlRequest(api_, agent_, url, (flags & kHttpFlagSecure) != 0));
    if (!r->valid()) return SysError::Of(kErrNotEnoughMemory);
    *request = std::move(r);
    return SysError::Ok();
  }

 private:
  const CurlApi* api_;
  std::string agent_;
  std::string host_;
  uint16_t port_;
};

class CurlSession : public HttpSession {
 public:
  CurlSession(const CurlApi* api, std::string agent) : api_(api), agent_(std::move(agent)) {}

  bool InstallStatusCallback() override { return true; }

  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<HttpConnection>* connection) override {
    if (host.empty()) return SysError::Of(kErrInvalidParameter);
    connection->reset(new CurlConnection(api_, agent_, ToUtf8(host), port));
    return SysError::Ok();
  }

 private:
  const CurlApi* api_;
  std::string agent_;
};

struct SchemeName {
  const char* name;
  int scheme;
  uint16_t port;  // default
};
const SchemeName kSchemes[] = {
    {"ftp", kUrlSchemeFtp, 21},      {"gopher", kUrlSchemeGopher, 70}, {"http", kUrlSchemeHttp, 80},
    {"https", kUrlSchemeHttps, 443}, {"file", kUrlSchemeFile, 0},      {"news", kUrlSchemeNews, 0},
    {"mailto", kUrlSchemeMailto, 0},
};

// Returns a pointer into the static table, not to be freed, or null for an unknown scheme.
const SchemeName* FindScheme(const std::string& name) {
  std::string lower = Lower(name);
  for (const SchemeName& s : kSchemes) {
    if (lower == s.name) return &s;
  }
  return nullptr;
}

// One curl_url handle, freed with the object.
class CurlUrl {
 public:
  explicit CurlUrl(const CurlApi* api) : c_(api), h_(api != nullptr ? api->url() : nullptr) {}
  ~CurlUrl() {
    if (h_ != nullptr) c_->url_cleanup(h_);
  }
  CURLU* get() const { return h_; }
  CURLUcode Set(CURLUPart part, const char* text, unsigned flags) {
    return c_->url_set(h_, part, text, flags);
  }
  // A part as text; empty when the URL has none.
  std::string Part(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (c_->url_get(h_, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
    std::string out = text;
    c_->free(text);
    return out;
  }

 private:
  const CurlApi* c_;
  CURLU* h_;
};

// The scheme of "scheme:rest" (letters, digits, '+', '-', '.'), or false.
bool SplitScheme(const std::string& url, std::string* scheme, std::string* rest) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first character must be a letter: "mailto:a@b" splits into "mailto" and "a@b", while
  // "1a:x" is refused.
  if (!alpha(url[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  *scheme = url.substr(0, colon);
  *rest = url.substr(colon + 1);
  return true;
}

std::string PercentDecode(const std::string& s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decodes only a '%' with two hex digits behind it, so "%41" becomes "A" and "%4" stays. The
    // result is not scanned again: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class CurlHttp : public Http {
 public:
  SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) override {
    const CurlApi* api = Curl();
    if (api == nullptr) return SysError::Of(kErrInternetInternal);
    session->reset(new CurlSession(api, ToUtf8(agent)));
    return SysError::Ok();
  }

  // curl_url parses and normalises (scheme in lower case, "." and ".."
  // folded); the ICU flag bits choose what is decoded and escaped before.
  // In browser mode the query and fragment are left as they are.
  SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) override {
    canonical->clear();
    std::string text = ToUtf8(url);
    size_t b = text.find_first_not_of(" \t\r\n");
    text = b == std::string::npos ? std::string() : text.substr(b);
    std::string tail;
    if (flags & kIcuBrowserMode) {
      size_t q = text.find_first_of("?#");
      if (q != std::string::npos) {
        tail = text.substr(q);
        text.resize(q);
      }
    }
    if (tail.empty()) {
      size_t e = text.find_last_not_of(" \t\r\n");
      text.resize(e == std::string::npos ? 0 : e + 1);
    }
    std::string scheme, rest;
    if (!SplitScheme(text, &scheme, &rest)) return SysError::Of(kErrInternetInvalidUrl);
    if (flags & kIcuDecode) text = PercentDecode(text);
    if (!(flags & kIcuNoEncode)) {
      text = Lower(scheme) + ":" +
             Escape(text.substr(scheme.size() + 1), (flags & kIcuEncodeSpacesOnly) != 0);
    }
    if (rest.compare(0, 2, "//") != 0) {  // opaque ("mailto:", "news:"): nothing to fold
      *canonical = FromUtf8(text + tail);
      return SysError::Ok();
    }
    const CurlApi* api = Curl();
    if (api == nullptr) return SysError::Of(kErrInternetInternal);
    CurlUrl u(api);
    if (u.get() == nullptr) return SysError::Of(kErrNotEnoughMemory);
    unsigned set_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (flags & kIcuNoMeta) set_flags |= CURLU_PATH_AS_IS;
    CURLUcode rc = u.Set(CURLUPART_URL, text.c_str(), set_flags);
    if (rc != CURLUE_OK) return SysError::Of(kErrInternetInvalidUrl, static_cast<int64_t>(rc));
    std::string out = u.Part(CURLUPART_URL);
    if (out.empty()) return SysError::Of(kErrInternetInvalidUrl);
    *canonical = FromUtf8(out + tail);
    return SysError::Ok();
  }

  SysError CrackUrl(const u16string& url, CrackedUrl* parts) override {
    *parts = CrackedUrl();
    std::string text = ToUtf8(url), scheme, rest;
    if (!SplitScheme(text, &scheme, &rest)) return SysError::Of(kErrInternetInvalidUrl);
    const SchemeName* known = FindScheme(scheme);
    if (rest.compare(0, 2, "//") != 0) {  // opaque: all of it is the path
      parts->scheme = known != nullptr ? known->scheme : kUrlSchemeUnknown;
      parts->path = FromUtf8(rest);
      return SysError::Ok();
    }
    const CurlApi* api = Curl();
    if (api == nullptr) return SysError::Of(kErrInternetInternal);
    CurlUrl u(api);
    if (u.get() == nullptr) return SysError::Of(kErrNotEnoughMemory);
    CURLUcode rc = u.Set(CURLUPART_URL, text.c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) return SysError::Of(kErrInternetInvalidUrl, static_cast<int64_t>(rc));
    std::string host = u.Part(CURLUPART_HOST);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    std::string port = u.Part(CURLUPART_PORT);
    uint32_t port_value = known != nullptr ? known->port : 0;
    if (!port.empty()) port_value = static_cast<uint32_t>(strtoul(port.c_str(), nullptr, 10));
    if (port_value > 65535) return SysError::Of(kErrInternetInvalidUrl);
    // The path as written: curl gives "/" for none, so it is taken from
    // the text behind the authority.
    size_t authority = scheme.size() + 3;
    size_t p = text.find_first_of("/?#", authority);
    std::string path = p == std::string::npos ? std::string() : text.substr(p);
    if (!path.empty() && path[0] != '/') path.insert(0, "/");
    parts->scheme = known != nullptr ? known->scheme : kUrlSchemeUnknown;
    parts->host = FromUtf8(host);
    parts->port = static_cast<uint16_t>(port_value);
    parts->path = FromUtf8(path);
    return SysError::Ok();
  }
};

}  // namespace

}  // namespace posix

Http* DefaultHttp() {
  static posix::CurlHttp service;
  return &service;
}
}  // namespace kfp
