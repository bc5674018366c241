// One HTTP or HTTPS download of one URL into one local file, on a worker
// thread of its own, with resume from a byte offset (Range).
//
// The owner constructs the session (which starts it), polls m_nStatus until
// it is finished (6 or more, unsigned), may call Abort(), and destroys it on
// a thread other than the worker. The destructor waits for the worker
// without a time limit; a read blocked on a stalled server ends at the
// receive time-out (or sooner, at the session's deadline).
//
// What the session decides:
// - The final state is stored once: a poller never sees one final state
//   followed by another.
// - A 200 answer to a request that asked for a Range means the server sends
//   the whole file: the file is emptied and written from its start.
// - A body without Content-Length that ends normally is complete; one that
//   ends with a broken connection is resumed by a new attempt.
// - A failed read starts a new attempt from the bytes in the file. Attempts
//   that leave the file no longer than it was at its longest end the
//   session after kMaxAttemptsWithoutData in a row (a server that drops
//   every connection, or ignores Range and drops).
// - After every chunk the worker pauses until the next 1 ms slot: chunk k
//   of an attempt starts no earlier than k ms after its first. A worker
//   behind the schedule (a late wake, a slow read) does not pause until it
//   has caught up, for at most 32 slots; further behind, the schedule moves
//   later. So a download moves at most 64 KiB per ms on average, and keeps
//   that pace where the plain "read, then sleep 1 ms" would lose each
//   sleep's overshoot.
//
// Limits (HTTPDOWNLOAD_OPTIONS, all off by default):
// - llMaxBytes: the file may not grow beyond this size (the read offset
//   included). An answer that announces more ends the session before its
//   body is read, and a body that brings more ends it before the chunk
//   that would pass the limit is written; both with
//   HTTPDOWNLOAD_ERROR_INCOMPLETE and the cause kTooLarge. The file never
//   holds more than the limit.
// - nDeadlineMs: the session, every attempt and every wait included, ends
//   this long after construction with HTTPDOWNLOAD_ERROR_INCOMPLETE (cause
//   kDeadline). The receive, connect and send time-outs of each attempt are
//   cut to the time left. The partial file stays, as after any failure.
// - nNoProgressMs: one wait for the server (the answer to a request, or the
//   next bytes of a body) may last this long. A read that waits longer
//   fails and a new attempt resumes from the bytes in the file; a request
//   whose answer does not come ends the session with
//   HTTPDOWNLOAD_ERROR_REQUEST. Cause kNoProgress.
// - nStallBudgetMs: all waits of the session that lasted a second or more
//   (a quarter of nNoProgressMs when that is shorter), added up, may reach
//   this much; then the session ends with
//   HTTPDOWNLOAD_ERROR_INCOMPLETE, cause kNoProgress. So a server that
//   sends its headers and then nothing costs at most this, whatever the
//   number of attempts.
// The package stage uses the last two with the defaults
// kPackageNoProgressMs (60 s) and kPackageStallBudgetMs (120 s); the
// settings PackageNoProgressMs and PackageStallMs of kfpsettings.ini
// replace them (docs/settings.md).
//
// Limits and Abort() do not wait for a blocked call to come back: a
// watchdog thread of the session (only when a time limit is set) and
// Abort() itself cancel the request in flight (HttpRequest::Cancel), so the
// worker's Send or Read returns at once. Abort() ends a session within a
// few milliseconds, whatever it waits in.
#ifndef KFP_NET_HTTP_DOWNLOAD_H_
#define KFP_NET_HTTP_DOWNLOAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "kfpcore.h"
#include "net/url.h"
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
typedef void (*HTTPDOWNLOAD_CALLBACK)(const HTTPDOWNLOAD_EVENT* event, void* context);

// Limits of one session (see the top of this file); 0 turns one off.
struct HTTPDOWNLOAD_OPTIONS {
  uint64_t llMaxBytes = 0;
  uint32_t nDeadlineMs = 0;
  uint32_t nNoProgressMs = 0;
  uint32_t nStallBudgetMs = 0;
};

// Why a session ended as it did, beside its state: what the owner tells
// the user. kNone for the causes the state already names.
enum class TransferCause : uint32_t {
  kNone = 0,
  kNoProgress = 1,       // the server sent nothing for too long
  kTooLarge = 2,         // more than llMaxBytes
  kRedirectRefused = 3,  // a redirect the client does not follow
  kCancelled = 4,        // Abort()
  kDeadline = 5,         // nDeadlineMs passed
  kSignature = 6,        // set by owners: the file came, its signature failed
};

// A wait shorter than this (or a quarter of nNoProgressMs) does not count
// against nStallBudgetMs.
constexpr uint32_t kStallGraceMs = 1000;

// The limits of the whole-file fetches of the index, the pre-index and the
// operating-system name file.
constexpr uint64_t kServerFileMaxBytes = 64ull << 20;  // 64 MiB
constexpr uint32_t kServerFileDeadlineMs = 10 * 60 * 1000;
// The package stage's defaults.
constexpr uint32_t kPackageNoProgressMs = 60 * 1000;
constexpr uint32_t kPackageStallBudgetMs = 120 * 1000;

// End after this many attempts in a row that did not make the file longer
// than it ever was.
constexpr int kMaxAttemptsWithoutData = 5;

// When each chunk of an attempt may start: chunk k no earlier than k slots
// after the first. A worker behind the schedule gets slots already past,
// so it catches up without pausing, but by at most kCatchUpSlots: further
// behind, the schedule moves later. It never moves earlier.
class PaceSchedule {
 public:
  static constexpr uint64_t kSlotUs = 1000;      // one 64 KiB chunk per ms
  static constexpr uint64_t kCatchUpSlots = 32;  // at most 2 MiB back to back

  explicit PaceSchedule(uint64_t first_chunk_us) : m_llStartUs(first_chunk_us) {}
  // Called when a chunk is done, at `now_us`: the time the next may start.
  uint64_t Next(uint64_t now_us);

 private:
  uint64_t m_llStartUs;
  uint64_t m_llChunk = 0;  // chunks done
};

class CHTTPDownload {
 public:
  // `pszFilePath` must stay alive for the session's life. Construction
  // never fails outright: a failure shows as an error state at once.
  // `options` (copied) may be null: no limits.
  CHTTPDownload(const char16_t* pszURL, const char16_t* pszFilePath, int32_t nReadOffset,
                HTTPDOWNLOAD_CALLBACK pfnCallback, void* pContext,
                const HTTPDOWNLOAD_OPTIONS* options = nullptr);
  ~CHTTPDownload();
  CHTTPDownload(const CHTTPDownload&) = delete;
  CHTTPDownload& operator=(const CHTTPDownload&) = delete;

  void Abort();

  // Waits up to `timeout_ms` for the session to finish; true once it has.
  // A waiting owner is woken when the worker has stored its final state and
  // closed the file, so it need not poll. Any thread but the worker.
  bool WaitFinished(uint32_t timeout_ms);

  // Read by the owner at any time.
  std::atomic<uint32_t> m_nStatus{0};
  std::atomic<uint32_t> m_nError2{0};
  std::atomic<uint32_t> m_nPercent{0};
  std::atomic<uint64_t> m_llTotal{0};    // read offset + Content-Length
  std::atomic<uint64_t> m_llDone{0};     // bytes now in the file
  std::atomic<uint32_t> m_nCause{0};     // TransferCause, final once finished
  std::atomic<uint32_t> m_nAttempts{0};  // requests sent

 private:
  // How one attempt ended.
  enum class AttemptEnd { kFinal, kRetry };

  void SetState(uint32_t state);
  void SignalEnd();
  void ThreadProc();
  AttemptEnd RunAttempt(uint32_t* final_state);
  uint32_t Receive(uint64_t length, bool length_known, bool accepted, bool* retry);
  // Up to one 64 KiB chunk; false for a failed read.
  bool ReadChunk(uint8_t* buffer, size_t* got);
  void CloseHandles();
  // Cancels the request in flight, if any; any thread.
  void CancelRequest();
  // The watchdog of the time limits.
  void WatchProc();
  void SetCause(TransferCause cause);
  // Runs one blocking call of the backend as a wait that the watchdog sees
  // and the stall budget counts.
  template <typename F>
  auto Waiting(F call) -> decltype(call());
  void CloseFile() { m_hFile.reset(); }
  bool Aborted() const { return m_bAbort.load() != 0; }
  // Milliseconds left before the deadline, capped at `cap`; `cap` without a
  // deadline; 0 once it has passed.
  uint32_t TimeLeft(uint32_t cap) const;
  // The backend time-out of one wait: the receive time-out, cut to the
  // no-progress limit and to the time left.
  uint32_t WaitLimit() const;
  // Waits shorter than this do not count against the stall budget.
  uint64_t StallGraceUs() const;
  bool PastDeadline() const { return m_bHasDeadline && TimeLeft(1) == 0; }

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
  HTTPDOWNLOAD_OPTIONS m_options;
  bool m_bHasDeadline = false;
  uint64_t m_llDeadlineUs = 0;   // on the platform's monotonic clock
  uint64_t m_llLongestFile = 0;  // the most bytes the file ever held
  bool m_bReceived = false;      // the last attempt ended in its receive loop
  bool m_bReadFailed = false;    // a read failed after part of a chunk
  std::mutex m_endLock;          // with m_endSignal: the worker has ended
  std::condition_variable m_endSignal;
  bool m_bWorkerDone = false;  // under m_endLock
  std::thread m_hWatchdog;
  std::mutex m_requestLock;                     // m_hRequest against CancelRequest
  std::atomic<uint64_t> m_llWaitSinceUs{0};     // 0 while the worker does not wait
  std::atomic<uint64_t> m_llStalledUs{0};       // the waits counted so far
  std::atomic<bool> m_bAttemptTimedOut{false};  // the current wait passed nNoProgressMs
  std::atomic<bool> m_bBudgetSpent{false};      // nStallBudgetMs or the deadline passed
};

// Fetches `url` into `path` from offset 0 and returns the final state, or 0
// when the session could not be created. `options` and `cause` (the
// session's TransferCause) may be null.
uint32_t HttpDownloadFile(const char16_t* url, const char16_t* path,
                          const HTTPDOWNLOAD_OPTIONS* options = nullptr,
                          TransferCause* cause = nullptr);

}  // namespace kfp

#endif  // KFP_NET_HTTP_DOWNLOAD_H_
