#include "net/http_download.h"

#include <future>
#include <new>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"

namespace kfp {

namespace {

constexpr size_t kNameBufferChars = 2085;    // 4,170 bytes
constexpr size_t kReadChunk = 65536;
constexpr size_t kDiscardChunk = 4095;
constexpr uint32_t kReceiveTimeoutMs = 300000;
constexpr size_t kQueryBufferChars = 16;     // a 32-byte buffer
constexpr char16_t kAgent[] = u"KELO Fleet Patch";

// ---- URL canonicalisation and cracking ----------------------------------

bool IsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c <= u' '; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsUnsafe(char16_t c) {
  if (c < 0x21 || c == 0x7f) return true;
  switch (c) {
    case u'<': case u'>': case u'"': case u'{': case u'}':
    case u'|': case u'\\': case u'^': case u'`':
      return true;
  }
  return false;
}

void AppendEscaped(u16string* out, char16_t c) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  out->push_back(u'%');
  out->push_back(kHex[(c >> 4) & 0xf]);
  out->push_back(kHex[c & 0xf]);
}

// Drops "." segments and folds ".." segments of a path, as browsers do.
u16string RemoveDotSegments(const u16string& path) {
  std::vector<u16string> segments;
  size_t start = 0;
  bool leading = !path.empty() && path[0] == u'/';
  if (leading) start = 1;
  bool trailing_slash = false;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == u16string::npos) end = path.size();
    u16string seg = path.substr(start, end - start);
    bool last = end == path.size();
    if (seg == u".") {
      trailing_slash = last;
    } else if (seg == u"..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      segments.push_back(seg);
      trailing_slash = false;
    }
    start = end + 1;
  }
  u16string out = leading ? u"/" : u"";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += u'/';
    out += segments[i];
  }
  if (trailing_slash && !out.empty() && out.back() != u'/') out += u'/';
  return out;
}

// Where the path of a hierarchical URL begins ("scheme://authority/..."),
// or npos.
size_t PathStart(const u16string& url) {
  size_t colon = url.find(u':');
  if (colon == u16string::npos || url.compare(colon + 1, 2, u"//") != 0) {
    return u16string::npos;
  }
  size_t p = url.find_first_of(u"/?#", colon + 3);
  return p == u16string::npos ? url.size() : p;
}

// InternetCanonicalizeUrl with the flag bits the callers use: unsafe
// characters escaped, "." and ".." folded; in browser mode nothing after
// '?' or '#' is touched.
u16string CanonicalizeUrl(const u16string& in, uint32_t flags) {
  size_t b = 0, e = in.size();
  while (b < e && IsBlank(in[b])) ++b;
  u16string url = in.substr(b, e - b);
  size_t split = url.size();
  if (flags & kIcuBrowserMode) {
    size_t q = url.find_first_of(u"?#");
    if (q != u16string::npos) split = q;
  }
  u16string head = url.substr(0, split), tail = url.substr(split);
  if (tail.empty()) {
    while (!head.empty() && IsBlank(head.back())) head.pop_back();
  }
  if (flags & kIcuDecode) {
    u16string decoded;
    for (size_t i = 0; i < head.size(); ++i) {
      if (head[i] == u'%' && i + 2 < head.size() && HexValue(head[i + 1]) >= 0 &&
          HexValue(head[i + 2]) >= 0) {
        decoded.push_back(static_cast<char16_t>(HexValue(head[i + 1]) * 16 +
                                                HexValue(head[i + 2])));
        i += 2;
      } else {
        decoded.push_back(head[i]);
      }
    }
    head = decoded;
  }
  size_t path_at = PathStart(head);
  if (path_at != u16string::npos && !(flags & kIcuNoMeta)) {
    u16string path = head.substr(path_at);
    if (!path.empty()) head = head.substr(0, path_at) + RemoveDotSegments(path);
  }
  if (flags & kIcuNoEncode) return head + tail;
  u16string out;
  size_t encode_from = path_at == u16string::npos ? head.find(u':') + 1 : path_at;
  for (size_t i = 0; i < head.size(); ++i) {
    char16_t c = head[i];
    bool encode = i >= encode_from &&
                  ((flags & kIcuEncodeSpacesOnly) ? c == u' ' : IsUnsafe(c));
    if (encode && c < 0x80) {
      AppendEscaped(&out, c);
    } else {
      out.push_back(c);
    }
  }
  return out + tail;
}

struct Scheme {
  const char16_t* name;
  int number;        // INTERNET_SCHEME_*
  uint32_t service;  // service kind
  uint16_t port;     // default port
};

const Scheme kSchemes[] = {
    {u"ftp", 1, kInetServiceFtp, 21},        {u"gopher", 2, kInetServiceGopher, 70},
    {u"http", 3, kInetServiceHttp, 80},      {u"https", 4, kInetServiceHttps, 443},
    {u"file", 5, kInetServiceFile, 0},       {u"news", 6, kInetServiceNews, 0},
    {u"mailto", 7, kInetServiceMailto, 0},
};

bool CopyPart(char16_t* dst, uint32_t cap, const u16string& src) {
  if (dst == nullptr || src.size() + 1 > cap) return false;
  CopyCut(dst, cap, src);
  return true;
}

// InternetCrackUrl into host, port and path (with query).
bool CrackUrl(const u16string& url, URL_PARTS* parts, const Scheme** scheme,
              uint16_t* port, u16string* host_out) {
  static const Scheme kUnknown = {u"", -1, kInetServiceUnknown, 0};
  size_t colon = url.find(u':');
  if (colon == u16string::npos || colon == 0 || !IsAlpha(url[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = url[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  u16string name = url.substr(0, colon);
  *scheme = &kUnknown;
  for (const Scheme& s : kSchemes) {
    if (EqualsNoCase(name, s.name)) *scheme = &s;
  }
  u16string host, path;
  uint32_t port_value = (*scheme)->port;
  if (url.compare(colon + 1, 2, u"//") == 0) {
    size_t a = colon + 3;
    size_t p = url.find_first_of(u"/?#", a);
    if (p == u16string::npos) p = url.size();
    u16string authority = url.substr(a, p - a);
    size_t at = authority.rfind(u'@');
    if (at != u16string::npos) authority = authority.substr(at + 1);
    size_t port_at = u16string::npos;
    if (!authority.empty() && authority[0] == u'[') {
      size_t close = authority.find(u']');
      if (close == u16string::npos) return false;
      host = authority.substr(1, close - 1);
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != u':') return false;
        port_at = close + 2;
      }
    } else {
      size_t c = authority.find(u':');
      host = authority.substr(0, c);
      if (c != u16string::npos) port_at = c + 1;
    }
    if (port_at != u16string::npos && port_at < authority.size()) {
      uint32_t v = 0;
      for (size_t i = port_at; i < authority.size(); ++i) {
        if (!IsDigit(authority[i])) return false;
        v = v * 10 + (authority[i] - u'0');
        if (v > 65535) return false;
      }
      port_value = v;
    }
    path = url.substr(p);
    if (!path.empty() && path[0] != u'/') path = u"/" + path;
  } else {
    path = url.substr(colon + 1);
  }
  if (!CopyPart(parts->pszHostName, parts->nHostNameLength, host) ||
      !CopyPart(parts->pszUrlPath, parts->nUrlPathLength, path)) {
    return false;
  }
  *port = static_cast<uint16_t>(port_value);
  *host_out = host;
  return true;
}

bool ParseDecimal(const u16string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    uint64_t next = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (next / 10 != v) return false;
    v = next;
  }
  *value = v;
  return true;
}

// A header queried into a 32-byte buffer: text that does not fit fails as
// WinINet's insufficient buffer does.
bool QueryNumber(HttpRequest* request, HttpInfo what, uint64_t* value) {
  u16string text;
  if (!request->QueryInfo(what, &text).ok()) return false;
  if (text.size() + 1 > kQueryBufferChars) return false;
  return ParseDecimal(text, value);
}

}  // namespace

int ParseURL(const char16_t* url, URL_PARTS* parts, uint32_t flags,
             uint32_t* service, uint16_t* port) {
  *service = kInetServiceUnknown;
  if (url == nullptr || parts == nullptr) return 0;
  uint32_t canon_flags =
      flags & (kIcuNoEncode | kIcuDecode | kIcuNoMeta | kIcuEncodeSpacesOnly | kIcuBrowserMode);
  u16string canonical = CanonicalizeUrl(url, canon_flags);
  const Scheme* scheme = nullptr;
  u16string host;
  uint16_t cracked_port = 0;
  bool ok = CrackUrl(canonical, parts, &scheme, &cracked_port, &host);
  Dbg_PrintW(u"ParseURL: Host name - %s, port - %d, scheme - %d\n", host.c_str(),
             static_cast<int>(cracked_port), ok ? scheme->number : -1);
  if (!ok) return 0;
  *port = cracked_port;
  *service = scheme->service;
  return 1;
}

CHTTPDownload::CHTTPDownload(const char16_t* pszURL, const char16_t* pszFilePath,
                             int32_t nReadOffset, HTTPDOWNLOAD_CALLBACK pfnCallback,
                             void* pContext)
    : m_pfnCallback(pfnCallback),
      m_pszFilePath(pszFilePath),
      m_nReadOffset(nReadOffset),
      m_pContext(pContext) {
  m_pszHost.reset(new char16_t[kNameBufferChars]());
  m_pszObject.reset(new char16_t[kNameBufferChars]());
  Dbg_Print("CHTTPDownload, read offset: %llu\n",
            static_cast<unsigned long long>(m_nReadOffset));

  if (pszURL == nullptr || *pszURL == 0 || pszFilePath == nullptr || *pszFilePath == 0) {
    SetState(HTTPDOWNLOAD_ERROR_ARGUMENT);
    return;
  }
  URL_PARTS parts = {m_pszHost.get(), static_cast<uint32_t>(kNameBufferChars - 1),
                     m_pszObject.get(), static_cast<uint32_t>(kNameBufferChars - 1)};
  if (!ParseURL(pszURL, &parts, kIcuBrowserMode, &m_nService, &m_nPort)) {
    SetState(HTTPDOWNLOAD_ERROR_BAD_URL);
    return;
  }

  FileDisposition disposition =
      m_nReadOffset > 0 ? FileDisposition::kOpenAlways : FileDisposition::kCreateAlways;
  SysError e = Sys().files->OpenFile(m_pszFilePath, FileAccess::kReadWrite, disposition,
                                     0, &m_hFile);
  if (!e.ok()) {
    Dbg_PrintW(u"Failed to create file %s, err: 0x%X\n", m_pszFilePath, e.code);
    m_hFile.reset();
    SetState(HTTPDOWNLOAD_ERROR_CREATE_FILE);
    return;
  }
  if (m_nReadOffset > 0) m_hFile->Seek(m_nReadOffset);

  // The worker waits for the gate so that STARTED is set before it runs.
  std::promise<void> gate;
  std::future<void> opened = gate.get_future();
  try {
    m_hThread = std::thread([this](std::future<void> go) {
      go.wait();
      ThreadProc();
    }, std::move(opened));
  } catch (...) {
    SetState(HTTPDOWNLOAD_ERROR_THREAD);
    return;
  }
  SetState(HTTPDOWNLOAD_STARTED);
  gate.set_value();
}

CHTTPDownload::~CHTTPDownload() {
  if (m_hThread.joinable()) {
    m_bAbort.exchange(1);
    m_hThread.join();
  }
  CloseFile();
  CloseHandles();
  m_pszHost.reset();
  m_pszObject.reset();
  Dbg_Print("Release CHTTPDownload!\n");
}

void CHTTPDownload::Abort() { m_bAbort.exchange(1); }

void CHTTPDownload::SetState(uint32_t state) {
  m_nStatus.exchange(state);
  if (m_pfnCallback != nullptr) {
    HTTPDOWNLOAD_EVENT event = {state, 0, 0};
    m_pfnCallback(&event, m_pContext);
  }
}

void CHTTPDownload::CloseHandles() {
  m_hRequest.reset();
  m_hConnect.reset();
  m_hSession.reset();
}

void CHTTPDownload::ThreadProc() {
  // Attempts in a row whose reads brought nothing: a server that accepts
  // every connection and drops every body must not keep us here for ever.
  int fruitless = 0;
  // Reports an error state and lets go of the file.
  auto fail = [this](uint32_t state) {
    SetState(state);
    CloseFile();
  };
  for (;;) {
    CloseHandles();
    SysError e = Sys().http != nullptr ? Sys().http->OpenSession(kAgent, &m_hSession)
                                       : SysError::Of(kErrNotSupported);
    if (!e.ok()) {
      Dbg_Print("InternetOpen fail\n");
      fail(HTTPDOWNLOAD_ERROR_OPEN);
      return;
    }
    if (Aborted()) {
      fail(HTTPDOWNLOAD_ERROR_ABORTED);
      return;
    }
    if (!m_hSession->InstallStatusCallback()) {
      m_nStatus.exchange(HTTPDOWNLOAD_ERROR_CALLBACK);
      CloseFile();
      return;
    }
    if (Aborted()) {
      m_nStatus.exchange(HTTPDOWNLOAD_ERROR_ABORTED);
      CloseFile();
      return;
    }
    e = m_hSession->Connect(m_pszHost.get(), m_nPort, &m_hConnect);
    if (!e.ok()) {
      Dbg_Print("InternetConnect fail\n");
      fail(HTTPDOWNLOAD_ERROR_CONNECT);
      return;
    }
    if (Aborted()) {
      fail(HTTPDOWNLOAD_ERROR_ABORTED);
      return;
    }
    uint32_t flags = kHttpFlagReload | kHttpFlagKeepConnection;
    if (m_nService == kInetServiceHttps) {
      flags |= kHttpFlagSecure | kHttpFlagNoCookies | kHttpFlagNoAuth | kHttpFlagNoUi;
    }
    e = m_hConnect->OpenRequest(u"GET", m_pszObject.get(), flags, &m_hRequest);
    if (!e.ok()) {
      Dbg_Print("HttpOpenRequest fail\n");
      fail(HTTPDOWNLOAD_ERROR_REQUEST);
      return;
    }
    // Also before the send: WinINet under Wine applies the receive time-out
    // only to connections opened after it was set.
    m_hRequest->SetReceiveTimeout(kReceiveTimeoutMs);
    if (Aborted()) {
      fail(HTTPDOWNLOAD_ERROR_ABORTED);
      return;
    }

    uint64_t status = 0;
    for (;;) {  // a 401/407 retry sends again on the same request
      if (m_nReadOffset > 0) {
        char16_t header[128];
        FormatW(header, 128, u"Range: bytes=%lld-", static_cast<long long>(m_nReadOffset));
        Dbg_PrintW(u"HttpSendRequest, header: %s\n", header);
        if (!m_hRequest->AddHeader(header).ok()) {
          Dbg_Print("HttpAddRequestHeaders failed!\n");
        }
      }
      e = m_hRequest->Send();
      if (!e.ok()) {
        Dbg_Print("HttpSendRequest fail, error = 0x%X\n", e.code);
        fail(HTTPDOWNLOAD_ERROR_REQUEST);
        return;
      }
      if (!QueryNumber(m_hRequest.get(), HttpInfo::kStatusCode, &status) ||
          status > 0x7fffffff) {
        Dbg_Print("HttpQueryInfo fail\n");
        fail(HTTPDOWNLOAD_ERROR_STATUS);
        return;
      }
      Dbg_Print("[3.4.8] nStatusCode = %d\n", static_cast<int>(status));
      if (status != 401 && status != 407) break;
      std::vector<uint8_t> sink(kDiscardChunk);
      for (;;) {
        size_t got = 0;
        m_hRequest->Read(sink.data(), sink.size(), &got);
        if (got == 0) break;
      }
      if (m_hRequest->CredentialsDialog() != kErrInternetForceRetry) break;
    }
    if (status != 200 && status != 206 && status != 401 && status != 407) {
      if (status == 404) m_nError2.exchange(404);
      Dbg_Print("[3.4.8] Not HTTP 200, m_nError2 = %d(%d)\n",
                static_cast<int>(m_nError2.load()), static_cast<int>(status));
      fail(HTTPDOWNLOAD_ERROR_STATUS);
      return;
    }

    // Receive phase.
    SetState(HTTPDOWNLOAD_CONNECTED);
    uint64_t length = 0;
    if (!QueryNumber(m_hRequest.get(), HttpInfo::kContentLength, &length)) length = 0;
    SetState(HTTPDOWNLOAD_RECEIVING);
    if (m_hRequest->SetReceiveTimeout(kReceiveTimeoutMs).ok()) {
      Dbg_Print("Set receive time out %u\n", kReceiveTimeoutMs);
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReadChunk]);
    uint64_t count = 0;  // bytes of this attempt
    const uint64_t offset = static_cast<uint64_t>(m_nReadOffset);
    if (length > 0) {
      uint64_t percent = offset * 100 / (offset + length);
      if (percent <= 100) m_nPercent.exchange(static_cast<uint32_t>(percent));
      m_llTotal.store(offset + length);
    } else {
      m_nPercent.exchange(0);
    }

    bool retry = false;
    for (;;) {
      if (Aborted()) {
        fail(HTTPDOWNLOAD_ERROR_ABORTED);
        break;
      }
      size_t got = 0;
      bool read_ok = false;
      try {
        read_ok = buffer != nullptr && m_hRequest->Read(buffer.get(), kReadChunk, &got).ok();
      } catch (...) {
        if (Aborted()) {
          Dbg_Print("EXCEPTION_EXECUTE_HANDLER+Abort=break\n");
          fail(HTTPDOWNLOAD_ERROR_ABORTED);
          break;
        }
        Dbg_Print("InternetReadFile exception\n");
        retry = true;
      }
      if (!read_ok && !retry) {
        if (Aborted()) {
          Dbg_Print("After read file, Abort = true\n");
          fail(HTTPDOWNLOAD_ERROR_ABORTED);
          break;
        }
        Dbg_Print("InternetReadFile fail\n");
        retry = true;
      }
      if (retry) {
        m_nReadOffset += static_cast<int64_t>(count);
        Dbg_Print("Try to set file pointer to %llu and retry\n",
                  static_cast<unsigned long long>(m_nReadOffset));
        m_hFile->Seek(m_nReadOffset);
        break;
      }
      if (got == 0) {
        Dbg_Print("HTTPDOWNLOAD_ERROR_NO_DATA, dwBytesRead == 0\n");
        SetState(HTTPDOWNLOAD_ERROR_NO_DATA);
        break;
      }
      if (!Aborted()) {
        bool written = false;
        try {
          written = m_hFile->Write(buffer.get(), got).ok();
        } catch (...) {
          written = false;
        }
        if (!written) {
          Dbg_Print("WriteFile exception\n");
          SetState(HTTPDOWNLOAD_ERROR_WRITE);
          break;
        }
        count += got;
        if (length > 0) {
          uint64_t done = offset + count;
          m_llDone.store(done);
          uint64_t percent = done * 100 / (offset + length);
          if (percent > m_nPercent.load() && percent <= 100) {
            if (m_pfnCallback != nullptr) {
              HTTPDOWNLOAD_EVENT event = {HTTPDOWNLOAD_PROGRESS,
                                          static_cast<uint32_t>(percent), done};
              m_pfnCallback(&event, m_pContext);
            }
            m_nPercent.exchange(static_cast<uint32_t>(percent));
          }
        }
      }
      Sys().process->Sleep(1);
      if (m_nPercent.load() == 100) break;
      if (Aborted()) {
        // Seen here rather than at the top of the loop: still an abort.
        fail(HTTPDOWNLOAD_ERROR_ABORTED);
        break;
      }
    }
    buffer.reset();

    if (retry) {
      fruitless = count == 0 ? fruitless + 1 : 0;
      if (fruitless < kMaxAttemptsWithoutData) continue;
      Dbg_Print("No data in %d attempts, give up\n", fruitless);
      fail(HTTPDOWNLOAD_ERROR_INCOMPLETE);
      return;
    }

    // An abort or a write failure is never reported as completion, even
    // when nothing was announced and nothing came.
    uint32_t state = m_nStatus.load();
    if (count == length &&
        (state == HTTPDOWNLOAD_RECEIVING || state == HTTPDOWNLOAD_ERROR_NO_DATA)) {
      m_nPercent.exchange(100);
      SetState(HTTPDOWNLOAD_COMPLETED);
    } else if (state == HTTPDOWNLOAD_RECEIVING) {
      SetState(HTTPDOWNLOAD_ERROR_INCOMPLETE);
    }
    CloseFile();
    Dbg_Print("Exit download thread!\n");
    return;
  }
}

uint32_t HttpDownloadFile(const char16_t* url, const char16_t* path) {
  CHTTPDownload* session = new (std::nothrow) CHTTPDownload(url, path, 0, nullptr, nullptr);
  if (session == nullptr) return 0;
  while (session->m_nStatus.load() < HTTPDOWNLOAD_COMPLETED) {
    Sys().process->Sleep(100);
  }
  uint32_t state = session->m_nStatus.load();
  delete session;
  return state;
}

}  // namespace kfp
