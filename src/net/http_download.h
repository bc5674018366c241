// One HTTP or HTTPS download of one URL into one local file, on a worker
// thread of its own, with resume from a byte offset (Range).
//
// The owner constructs the session (which starts it), polls m_nStatus until
// it is finished (6 or more, unsigned), may call Abort(), and destroys it on
// a thread other than the worker. The destructor waits for the worker
// without a time limit; a read blocked on a stalled server ends at the
// receive time-out.
#ifndef KFP_NET_HTTP_DOWNLOAD_H_
#define KFP_NET_HTTP_DOWNLOAD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "kfpcore.h"
#include "platform/http.h"
#include "platform/platform.h"

namespace kfp {

// Handed to the callback on every state change (only nEvent set) and for
// each progress step (HTTPDOWNLOAD_PROGRESS with the percentage and the
// bytes now in the file).
struct HTTPDOWNLOAD_EVENT {
  uint32_t nEvent;
  uint32_t nPercent;
  uint64_t llBytes;
};
// Runs on the worker thread; must not destroy the session.
typedef void (*HTTPDOWNLOAD_CALLBACK)(const HTTPDOWNLOAD_EVENT* event,
                                      void* context);

// Service kinds that ParseURL gives for the scheme.
enum : uint32_t {
  kInetServiceFtp = 1,
  kInetServiceGopher = 2,
  kInetServiceHttp = 3,
  kInetServiceUnknown = 4096,
  kInetServiceFile = 4097,
  kInetServiceMailto = 4098,
  kInetServiceNews = 4102,
  kInetServiceHttps = 4107,
};

// Canonicalisation flag bits of ParseURL (WinINet's ICU_* values).
enum : uint32_t {
  kIcuNoEncode = 0x20000000u,
  kIcuDecode = 0x10000000u,
  kIcuNoMeta = 0x08000000u,
  kIcuEncodeSpacesOnly = 0x04000000u,
  kIcuBrowserMode = 0x02000000u,
};

// The buffers ParseURL cracks into, prepared by the caller (capacities in
// characters, terminator included).
struct URL_PARTS {
  char16_t* pszHostName;
  uint32_t nHostNameLength;
  char16_t* pszUrlPath;
  uint32_t nUrlPathLength;
};

// Canonicalises `url` by `flags`, cracks it into host and path (with the
// query), and gives the service kind and port. Nonzero on success; on
// failure *service is kInetServiceUnknown.
int ParseURL(const char16_t* url, URL_PARTS* parts, uint32_t flags,
             uint32_t* service, uint16_t* port);

// End after this many attempts in a row whose reads brought no new byte.
constexpr int kMaxAttemptsWithoutData = 5;

class CHTTPDownload {
 public:
  // `pszFilePath` must stay alive for the session's life. Construction
  // never fails outright: a failure shows as an error state at once.
  CHTTPDownload(const char16_t* pszURL, const char16_t* pszFilePath,
                int32_t nReadOffset, HTTPDOWNLOAD_CALLBACK pfnCallback,
                void* pContext);
  ~CHTTPDownload();
  CHTTPDownload(const CHTTPDownload&) = delete;
  CHTTPDownload& operator=(const CHTTPDownload&) = delete;

  void Abort();

  // Read by the owner at any time.
  std::atomic<uint32_t> m_nStatus{0};
  std::atomic<uint32_t> m_nError2{0};
  std::atomic<uint32_t> m_nPercent{0};
  std::atomic<uint64_t> m_llTotal{0};  // read offset + Content-Length
  std::atomic<uint64_t> m_llDone{0};   // bytes now in the file

 private:
  void SetState(uint32_t state);
  void ThreadProc();
  void CloseHandles();
  void CloseFile() { m_hFile.reset(); }
  bool Aborted() const { return m_bAbort.load() != 0; }

  HTTPDOWNLOAD_CALLBACK m_pfnCallback = nullptr;
  std::atomic<uint32_t> m_bAbort{0};
  std::unique_ptr<char16_t[]> m_pszHost;
  std::unique_ptr<char16_t[]> m_pszObject;
  const char16_t* m_pszFilePath = nullptr;
  uint16_t m_nPort = 0;
  uint32_t m_nService = 0;
  std::unique_ptr<HttpSession> m_hSession;
  std::unique_ptr<HttpConnection> m_hConnect;
  std::unique_ptr<HttpRequest> m_hRequest;
  std::unique_ptr<File> m_hFile;
  std::thread m_hThread;
  // 64-bit so that adding a received count can never overflow.
  int64_t m_nReadOffset = 0;
  void* m_pContext = nullptr;
};

// Fetches `url` into `path` from offset 0 and returns the final state, or 0
// when the session could not be created.
uint32_t HttpDownloadFile(const char16_t* url, const char16_t* path);

}  // namespace kfp

#endif  // KFP_NET_HTTP_DOWNLOAD_H_
