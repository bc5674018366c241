// The download session (CHTTPDownload): one worker thread, attempts that
// resume from the bytes in the file, and the pacing of the receive loop.
#include "net/http_download.h"

#include <chrono>
#include <future>
#include <new>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"

namespace kfp {

namespace {

constexpr size_t kNameBufferChars = 2085;  // 4,170 bytes
constexpr size_t kReadChunk = 65536;
constexpr size_t kDiscardChunk = 4095;
// A refused answer's body is thrown away up to this much; what follows is
// not read.
constexpr uint64_t kMaxDiscardBytes = 1u << 20;
constexpr uint32_t kReceiveTimeoutMs = 300000;
constexpr size_t kQueryBufferChars = 16;  // a 32-byte buffer
constexpr uint32_t kDeadlineSlackMs = 50;
constexpr uint32_t kOwnerPollMs = 100;
constexpr char16_t kAgent[] = u"KELO Fleet Patch";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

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

uint64_t Now() { return Sys().process->MonotonicMicros(); }

}  // namespace

uint64_t PaceSchedule::Next(uint64_t now_us) {
  ++m_llChunk;
  const uint64_t slot = m_llStartUs + m_llChunk * kSlotUs;
  const uint64_t latest = slot + kCatchUpSlots * kSlotUs;
  if (now_us > latest) {
    m_llStartUs += now_us - latest;
    return slot + (now_us - latest);
  }
  return slot;
}

CHTTPDownload::CHTTPDownload(const char16_t* pszURL, const char16_t* pszFilePath,
                             int32_t nReadOffset, HTTPDOWNLOAD_CALLBACK pfnCallback, void* pContext,
                             const HTTPDOWNLOAD_OPTIONS* options)
    : m_pfnCallback(pfnCallback),
      m_pszFilePath(pszFilePath),
      m_nReadOffset(nReadOffset),
      m_pContext(pContext) {
  if (options != nullptr) m_options = *options;
  if (m_options.nDeadlineMs != 0) {
    m_bHasDeadline = true;
    m_llDeadlineUs = Now() + static_cast<uint64_t>(m_options.nDeadlineMs) * 1000u;
  }
  m_pszHost.reset(new char16_t[kNameBufferChars]());
  m_pszObject.reset(new char16_t[kNameBufferChars]());
  Dbg_Print("CHTTPDownload, read offset: %llu\n", static_cast<unsigned long long>(m_nReadOffset));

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
  SysError e =
      Sys().files->OpenFile(m_pszFilePath, FileAccess::kReadWrite, disposition, 0, &m_hFile);
  if (!e.ok()) {
    Dbg_PrintW(u"Failed to create file %s, err: 0x%X\n", m_pszFilePath, e.code);
    m_hFile.reset();
    SetState(HTTPDOWNLOAD_ERROR_CREATE_FILE);
    return;
  }
  if (m_nReadOffset > 0) m_hFile->Seek(m_nReadOffset);
  m_llLongestFile = m_nReadOffset > 0 ? static_cast<uint64_t>(m_nReadOffset) : 0;

  // The worker waits for the gate so that STARTED is set before it runs.
  std::promise<void> gate;
  std::future<void> opened = gate.get_future();
  try {
    m_hThread = std::thread(
        [this](std::future<void> go) {
          go.wait();
          ThreadProc();
        },
        std::move(opened));
  } catch (...) {
    SetState(HTTPDOWNLOAD_ERROR_THREAD);
    return;
  }
  SetState(HTTPDOWNLOAD_STARTED);
  gate.set_value();
  if (m_bHasDeadline || m_options.nNoProgressMs != 0 || m_options.nStallBudgetMs != 0) {
    try {
      m_hWatchdog = std::thread([this] { WatchProc(); });
    } catch (...) {
      // Without it the backend's own time-outs still bound every wait.
      Dbg_Print("No watchdog thread for the download\n");
    }
  }
}

CHTTPDownload::~CHTTPDownload() {
  if (m_hThread.joinable()) {
    m_bAbort.exchange(1);
    CancelRequest();
    m_hThread.join();
  }
  if (m_hWatchdog.joinable()) m_hWatchdog.join();
  CloseFile();
  CloseHandles();
  m_pszHost.reset();
  m_pszObject.reset();
  Dbg_Print("Release CHTTPDownload!\n");
}

void CHTTPDownload::Abort() {
  m_bAbort.exchange(1);
  SetCause(TransferCause::kCancelled);
  CancelRequest();
}

void CHTTPDownload::SetCause(TransferCause cause) {
  uint32_t none = static_cast<uint32_t>(TransferCause::kNone);
  m_nCause.compare_exchange_strong(none, static_cast<uint32_t>(cause));
}

void CHTTPDownload::CancelRequest() {
  std::lock_guard<std::mutex> hold(m_requestLock);
  if (m_hRequest) m_hRequest->Cancel();
}

template <typename F>
auto CHTTPDownload::Waiting(F call) -> decltype(call()) {
  const uint64_t since = Now();
  m_llWaitSinceUs.store(since);
  auto result = call();
  m_llWaitSinceUs.store(0);
  const uint64_t waited = Now() - since;
  if (waited >= StallGraceUs()) m_llStalledUs.fetch_add(waited);
  return result;
}

// Wakes every 50 ms (or when the worker ends) and cancels the request in
// flight once a wait is longer than the time limits allow.
void CHTTPDownload::WatchProc() {
  constexpr uint32_t kWatchMs = 50;
  const uint64_t no_progress_us = static_cast<uint64_t>(m_options.nNoProgressMs) * 1000u;
  const uint64_t budget_us = static_cast<uint64_t>(m_options.nStallBudgetMs) * 1000u;
  const uint64_t grace_us = StallGraceUs();
  std::unique_lock<std::mutex> hold(m_endLock);
  while (!m_bWorkerDone) {
    m_endSignal.wait_for(hold, std::chrono::milliseconds(kWatchMs));
    if (m_bWorkerDone) break;
    const uint64_t now = Now();
    if (m_bHasDeadline && now >= m_llDeadlineUs) {
      if (!m_bBudgetSpent.exchange(true)) {
        SetCause(TransferCause::kDeadline);
        CancelRequest();
      }
      continue;
    }
    const uint64_t since = m_llWaitSinceUs.load();
    if (since == 0 || now <= since) continue;
    const uint64_t waited = now - since;
    const uint64_t stalled = m_llStalledUs.load() + (waited >= grace_us ? waited : 0);
    if (budget_us != 0 && stalled >= budget_us) {
      if (!m_bBudgetSpent.exchange(true)) {
        Dbg_Print("No data for %u ms in all, give up\n", m_options.nStallBudgetMs);
        SetCause(TransferCause::kNoProgress);
        CancelRequest();
      }
    } else if (no_progress_us != 0 && waited >= no_progress_us && !m_bAttemptTimedOut.load()) {
      Dbg_Print("No data for %u ms, end the attempt\n", m_options.nNoProgressMs);
      m_bAttemptTimedOut.store(true);
      CancelRequest();
    }
  }
}

void CHTTPDownload::SetState(uint32_t state) {
  m_nStatus.exchange(state);
  if (m_pfnCallback != nullptr) {
    HTTPDOWNLOAD_EVENT event = {state, 0, 0};
    m_pfnCallback(&event, m_pContext);
  }
}

void CHTTPDownload::CloseHandles() {
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    m_hRequest.reset();
  }
  m_hConnect.reset();
  m_hSession.reset();
}

uint64_t CHTTPDownload::StallGraceUs() const {
  uint64_t grace_ms = kStallGraceMs;
  if (m_options.nNoProgressMs != 0 && m_options.nNoProgressMs / 4 < grace_ms)
    grace_ms = m_options.nNoProgressMs / 4;
  return grace_ms * 1000u;
}

uint32_t CHTTPDownload::WaitLimit() const {
  uint32_t cap = kReceiveTimeoutMs;
  // The backend's own time-out ends such a wait where a cancel of the
  // watchdog cannot (WinINet under Wine).
  if (m_options.nNoProgressMs != 0 && m_options.nNoProgressMs < cap) cap = m_options.nNoProgressMs;
  return TimeLeft(cap);
}

uint32_t CHTTPDownload::TimeLeft(uint32_t cap) const {
  if (!m_bHasDeadline) return cap;
  const uint64_t now = Now();
  if (now >= m_llDeadlineUs) return 0;
  const uint64_t left_ms = (m_llDeadlineUs - now + 999) / 1000;
  return left_ms < cap ? static_cast<uint32_t>(left_ms) : cap;
}

// The final state is stored before the signal, which takes the lock, so a
// waiter either sees the state or is woken.
void CHTTPDownload::SignalEnd() {
  std::lock_guard<std::mutex> hold(m_endLock);
  m_bWorkerDone = true;
  m_endSignal.notify_all();
}

bool CHTTPDownload::WaitFinished(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(m_endLock);
  return m_endSignal.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                              [this] { return m_nStatus.load() >= HTTPDOWNLOAD_COMPLETED; });
}

void CHTTPDownload::ThreadProc() {
  // Wakes a waiting owner once the final state is stored and the file is
  // closed, on every way out.
  struct EndSignal {
    CHTTPDownload* session;
    ~EndSignal() { session->SignalEnd(); }
  } end_signal{this};
  int fruitless = 0;  // attempts in a row that did not make the file longer
  for (;;) {
    const uint64_t longest_before = m_llLongestFile;
    uint32_t state = 0;
    if (RunAttempt(&state) == AttemptEnd::kFinal) {
      // The states that end without notifying the callback are stored by
      // RunAttempt itself (state 0 here).
      if (state != 0) SetState(state);
      CloseFile();
      if (m_bReceived) Dbg_Print("Exit download thread!\n");
      return;
    }
    if (m_bBudgetSpent.load()) {
      SetState(HTTPDOWNLOAD_ERROR_INCOMPLETE);
      CloseFile();
      return;
    }
    fruitless = m_llLongestFile > longest_before ? 0 : fruitless + 1;
    if (fruitless >= kMaxAttemptsWithoutData) {
      Dbg_Print("No new data in %d attempts, give up\n", fruitless);
      SetCause(TransferCause::kNoProgress);
      SetState(HTTPDOWNLOAD_ERROR_INCOMPLETE);
      CloseFile();
      return;
    }
  }
}

CHTTPDownload::AttemptEnd CHTTPDownload::RunAttempt(uint32_t* final_state) {
  m_bReceived = false;
  m_bReadFailed = false;
  CloseHandles();
  m_bAttemptTimedOut.store(false);
  if (PastDeadline()) {
    Dbg_Print("Download deadline passed\n");
    SetCause(TransferCause::kDeadline);
    *final_state = HTTPDOWNLOAD_ERROR_INCOMPLETE;
    return AttemptEnd::kFinal;
  }
  SysError e = Sys().http != nullptr ? Sys().http->OpenSession(kAgent, &m_hSession)
                                     : SysError::Of(kErrNotSupported);
  if (!e.ok()) {
    Dbg_Print("InternetOpen fail\n");
    *final_state = HTTPDOWNLOAD_ERROR_OPEN;
    return AttemptEnd::kFinal;
  }
  if (Aborted()) {
    *final_state = HTTPDOWNLOAD_ERROR_ABORTED;
    return AttemptEnd::kFinal;
  }
  // These two are stored without notifying the callback.
  if (!m_hSession->InstallStatusCallback()) {
    m_nStatus.exchange(HTTPDOWNLOAD_ERROR_CALLBACK);
    return AttemptEnd::kFinal;
  }
  if (Aborted()) {
    m_nStatus.exchange(HTTPDOWNLOAD_ERROR_ABORTED);
    return AttemptEnd::kFinal;
  }
  e = m_hSession->Connect(m_pszHost.get(), m_nPort, &m_hConnect);
  if (!e.ok()) {
    Dbg_Print("InternetConnect fail\n");
    *final_state = HTTPDOWNLOAD_ERROR_CONNECT;
    return AttemptEnd::kFinal;
  }
  if (Aborted()) {
    *final_state = HTTPDOWNLOAD_ERROR_ABORTED;
    return AttemptEnd::kFinal;
  }
  // The body goes to the target file alone: WinINet would otherwise write a
  // second copy of every download into the user's URL cache, which costs as
  // much again as the download itself.
  uint32_t flags = kHttpFlagReload | kHttpFlagKeepConnection | kHttpFlagNoCacheWrite;
  if (m_nService == kInetServiceHttps) {
    flags |= kHttpFlagSecure | kHttpFlagNoCookies | kHttpFlagNoAuth | kHttpFlagNoUi;
  }
  std::unique_ptr<HttpRequest> request;
  e = m_hConnect->OpenRequest(u"GET", m_pszObject.get(), flags, &request);
  if (!e.ok()) {
    Dbg_Print("HttpOpenRequest fail\n");
    *final_state = HTTPDOWNLOAD_ERROR_REQUEST;
    return AttemptEnd::kFinal;
  }
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    m_hRequest = std::move(request);
  }
  // The wait for the answer is bounded too, by the same time-out and by
  // the deadline.
  m_hRequest->SetReceiveTimeout(WaitLimit());
  if (m_bHasDeadline || m_options.nNoProgressMs != 0) {
    m_hRequest->SetConnectTimeout(WaitLimit());
    m_hRequest->SetSendTimeout(WaitLimit());
  }
  if (Aborted()) {
    *final_state = HTTPDOWNLOAD_ERROR_ABORTED;
    return AttemptEnd::kFinal;
  }

  uint64_t status = 0;
  bool ranged = false;  // the request asked for a Range
  for (;;) {            // a 401/407 retry sends again on the same request
    if (m_nReadOffset > 0) {
      char16_t header[128];
      FormatW(header, 128, u"Range: bytes=%lld-", static_cast<long long>(m_nReadOffset));
      Dbg_PrintW(u"HttpSendRequest, header: %s\n", header);
      SysError added = m_hRequest->AddHeader(header);
      if (added.ok() || added.code == kErrHttpHeaderAlreadyExists) {
        ranged = true;
      } else {
        Dbg_Print("HttpAddRequestHeaders failed!\n");
      }
    }
    m_nAttempts.fetch_add(1);
    e = Waiting([this] { return m_hRequest->Send(); });
    if (!e.ok()) {
      Dbg_Print("HttpSendRequest fail, error = 0x%X\n", e.code);
      if (Aborted()) {
        *final_state = HTTPDOWNLOAD_ERROR_ABORTED;
        return AttemptEnd::kFinal;
      }
      // A time-out cut to the deadline fails the send just before it.
      const bool deadline = m_bHasDeadline && TimeLeft(kReceiveTimeoutMs) <= kDeadlineSlackMs;
      if (deadline) SetCause(TransferCause::kDeadline);
      if (e.code == kErrInternetHttpsToHttpOnRedir || e.code == kErrHttpRedirectFailed)
        SetCause(TransferCause::kRedirectRefused);
      if (m_bAttemptTimedOut.load() || e.code == kErrInternetTimeout)
        SetCause(TransferCause::kNoProgress);
      *final_state = deadline || m_bBudgetSpent.load() ? HTTPDOWNLOAD_ERROR_INCOMPLETE
                                                       : HTTPDOWNLOAD_ERROR_REQUEST;
      return AttemptEnd::kFinal;
    }
    if (!QueryNumber(m_hRequest.get(), HttpInfo::kStatusCode, &status) || status > 0x7fffffff) {
      Dbg_Print("HttpQueryInfo fail\n");
      *final_state = HTTPDOWNLOAD_ERROR_STATUS;
      return AttemptEnd::kFinal;
    }
    Dbg_Print("[3.4.8] nStatusCode = %d\n", static_cast<int>(status));
    if (status != 401 && status != 407) break;
    std::vector<uint8_t> sink(kDiscardChunk);
    uint64_t discarded = 0;
    while (discarded < kMaxDiscardBytes && !PastDeadline() && !Aborted()) {
      size_t got = 0;
      Waiting([&] { return m_hRequest->Read(sink.data(), sink.size(), &got); });
      if (got == 0) break;
      discarded += got;
    }
    if (m_hRequest->CredentialsDialog() != kErrInternetForceRetry) break;
  }
  if (status != 200 && status != 206 && status != 401 && status != 407) {
    if (status == 404) m_nError2.exchange(404);
    Dbg_Print("[3.4.8] Not HTTP 200, m_nError2 = %d(%d)\n", static_cast<int>(m_nError2.load()),
              static_cast<int>(status));
    *final_state = HTTPDOWNLOAD_ERROR_STATUS;
    return AttemptEnd::kFinal;
  }
  // The whole file instead of the asked-for part: start the file again.
  if (status == 200 && ranged) {
    Dbg_Print("Range not honoured, download again from the start\n");
    m_nReadOffset = 0;
    if (!m_hFile->Seek(0).ok() || !m_hFile->Truncate().ok()) {
      Dbg_Print("WriteFile exception\n");
      *final_state = HTTPDOWNLOAD_ERROR_WRITE;
      return AttemptEnd::kFinal;
    }
  }

  // Receive phase.
  SetState(HTTPDOWNLOAD_CONNECTED);
  uint64_t length = 0;
  const bool length_known = QueryNumber(m_hRequest.get(), HttpInfo::kContentLength, &length);
  if (!length_known) length = 0;
  SetState(HTTPDOWNLOAD_RECEIVING);
  if (m_hRequest->SetReceiveTimeout(WaitLimit()).ok()) {
    Dbg_Print("Set receive time out %u\n", WaitLimit());
  }
  const uint64_t offset = static_cast<uint64_t>(m_nReadOffset);
  if (m_options.llMaxBytes != 0 && length_known &&
      (offset > m_options.llMaxBytes || length > m_options.llMaxBytes - offset)) {
    Dbg_Print("Announced size %llu is above the limit %llu\n",
              static_cast<unsigned long long>(offset + length),
              static_cast<unsigned long long>(m_options.llMaxBytes));
    SetCause(TransferCause::kTooLarge);
    *final_state = HTTPDOWNLOAD_ERROR_INCOMPLETE;
    return AttemptEnd::kFinal;
  }
  bool retry = false;
  *final_state = Receive(length, length_known, status == 200 || status == 206, &retry);
  return retry ? AttemptEnd::kRetry : AttemptEnd::kFinal;
}

// The receive loop of one attempt: the final state, or *retry for a new
// attempt after a failed read.
uint32_t CHTTPDownload::Receive(uint64_t length, bool length_known, bool accepted, bool* retry) {
  m_bReceived = true;
  Process* process = Sys().process;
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
  m_llDone.store(offset);

  PaceSchedule pace(process->MonotonicMicros());

  uint32_t end = 0;
  for (;;) {
    if (Aborted()) {
      end = HTTPDOWNLOAD_ERROR_ABORTED;
      break;
    }
    if (PastDeadline() || m_bBudgetSpent.load()) {
      Dbg_Print("Download deadline passed\n");
      if (PastDeadline()) SetCause(TransferCause::kDeadline);
      end = HTTPDOWNLOAD_ERROR_INCOMPLETE;
      break;
    }
    size_t got = 0;
    bool read_ok = false;
    bool failed = false;
    try {
      read_ok = buffer != nullptr && ReadChunk(buffer.get(), &got);
    } catch (...) {
      if (Aborted()) {
        Dbg_Print("EXCEPTION_EXECUTE_HANDLER+Abort=break\n");
        end = HTTPDOWNLOAD_ERROR_ABORTED;
        break;
      }
      Dbg_Print("InternetReadFile exception\n");
      failed = true;
    }
    if (!read_ok && !failed) {
      if (Aborted()) {
        Dbg_Print("After read file, Abort = true\n");
        end = HTTPDOWNLOAD_ERROR_ABORTED;
        break;
      }
      Dbg_Print("InternetReadFile fail\n");
      failed = true;
    }
    if (failed) {
      if (PastDeadline() || m_bBudgetSpent.load()) {
        Dbg_Print("Download deadline passed\n");
        if (PastDeadline()) SetCause(TransferCause::kDeadline);
        end = HTTPDOWNLOAD_ERROR_INCOMPLETE;
        break;
      }
      m_nReadOffset += static_cast<int64_t>(count);
      Dbg_Print("Try to set file pointer to %llu and retry\n",
                static_cast<unsigned long long>(m_nReadOffset));
      m_hFile->Seek(m_nReadOffset);
      *retry = true;
      return 0;
    }
    if (got == 0) {
      // The end of a body without a length is its normal end.
      if ((length_known && count == length) || (!length_known && accepted)) {
        end = HTTPDOWNLOAD_COMPLETED;
      } else {
        Dbg_Print("HTTPDOWNLOAD_ERROR_NO_DATA, dwBytesRead == 0\n");
        end = HTTPDOWNLOAD_ERROR_NO_DATA;
      }
      break;
    }
    if (m_options.llMaxBytes != 0 && offset + count + got > m_options.llMaxBytes) {
      Dbg_Print("The body passes the limit of %llu bytes\n",
                static_cast<unsigned long long>(m_options.llMaxBytes));
      SetCause(TransferCause::kTooLarge);
      end = HTTPDOWNLOAD_ERROR_INCOMPLETE;
      break;
    }
    bool written = false;
    try {
      written = m_hFile->Write(buffer.get(), got).ok();
    } catch (...) {
      written = false;
    }
    if (!written) {
      Dbg_Print("WriteFile exception\n");
      end = HTTPDOWNLOAD_ERROR_WRITE;
      break;
    }
    count += got;
    const uint64_t done = offset + count;
    m_llDone.store(done);
    if (done > m_llLongestFile) m_llLongestFile = done;
    if (length > 0) {
      uint64_t percent = done * 100 / (offset + length);
      if (percent > m_nPercent.load() && percent <= 100) {
        if (m_pfnCallback != nullptr) {
          HTTPDOWNLOAD_EVENT event = {HTTPDOWNLOAD_PROGRESS, static_cast<uint32_t>(percent), done};
          m_pfnCallback(&event, m_pContext);
        }
        m_nPercent.exchange(static_cast<uint32_t>(percent));
      }
    }
    if (m_nPercent.load() == 100 && length > 0 && count == length) {
      end = HTTPDOWNLOAD_COMPLETED;
      break;
    }
    // The pause: until the next slot.
    process->SleepUntil(pace.Next(process->MonotonicMicros()));
  }
  if (end == HTTPDOWNLOAD_COMPLETED) m_nPercent.exchange(100);
  return end;
}

bool CHTTPDownload::ReadChunk(uint8_t* buffer, size_t* got) {
  *got = 0;
  if (m_bReadFailed) {
    m_bReadFailed = false;
    return false;
  }
  // A backend may give less than asked (WinINet under Wine gives what has
  // arrived); the pause comes after a full chunk.
  while (*got < kReadChunk) {
    size_t n = 0;
    bool ok = false;
    try {
      ok = Waiting([&] { return m_hRequest->Read(buffer + *got, kReadChunk - *got, &n); }).ok();
    } catch (...) {
      if (*got == 0) throw;
      ok = false;
    }
    if (!ok) {
      if (*got == 0) return false;
      m_bReadFailed = true;  // reported with the next chunk
      return true;
    }
    if (n == 0) break;  // the end: the next read gives 0 again
    *got += n;
    if (Aborted() || PastDeadline() || m_bBudgetSpent.load()) break;
  }
  return true;
}

uint32_t HttpDownloadFile(const char16_t* url, const char16_t* path,
                          const HTTPDOWNLOAD_OPTIONS* options, TransferCause* cause) {
  if (cause != nullptr) *cause = TransferCause::kNone;
  CHTTPDownload* session =
      new (std::nothrow) CHTTPDownload(url, path, 0, nullptr, nullptr, options);
  if (session == nullptr) return 0;
  // The state is read every 100 ms at the latest, and at once when the
  // worker ends, rather than up to a whole poll after it.
  while (!session->WaitFinished(kOwnerPollMs)) {}
  uint32_t state = session->m_nStatus.load();
  if (cause != nullptr) *cause = static_cast<TransferCause>(session->m_nCause.load());
  delete session;
  return state;
}

}  // namespace kfp
