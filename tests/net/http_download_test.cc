// The download session against the update server, over HTTP and HTTPS.
#include "net/http_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/http.h"
#include "support/faults.h"
#include "support/http_servers.h"
#include "support/platform_scratch.h"
#include "support/http_servers_impl.h"
#include "support/seam.h"

namespace {

using kfp::CHTTPDownload;
using kfp::HTTPDOWNLOAD_EVENT;
using kfptest::HttpFault;
using kfptest::HttpServers;
using kfptest::Pattern;
using kfptest::ReadBytes;
using kfptest::WriteBytes;

// Records every event; for the first progress event also the percentage the
// session held just before it.
struct Recorder {
  // Guards the event list and the stored percentage, since the callback runs on the session's
  // worker while the test may be reading.
  std::mutex lock;
  std::vector<HTTPDOWNLOAD_EVENT> events;
  // A test that passes Callback and expects data has to store the session here right after
  // constructing it. The first progress event waits for this pointer without a time limit and
  // holds the lock meanwhile, so a forgotten assignment hangs the test.
  std::atomic<CHTTPDownload*> session{nullptr};
  // The value -1 also marks that no progress event has come yet, which is how the callback
  // recognises the first one.
  int percent_before_first_progress = -1;

  static void Callback(const HTTPDOWNLOAD_EVENT* e, void* context) {
    auto* r = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> hold(r->lock);
    if (e->nEvent == HTTPDOWNLOAD_PROGRESS && r->percent_before_first_progress < 0) {
      // The owner stores the pointer right after construction.
      while (r->session.load() == nullptr) std::this_thread::yield();
      r->percent_before_first_progress = static_cast<int>(r->session.load()->m_nPercent.load());
    }
    r->events.push_back(*e);
  }

  // Progress events are left out because their number depends on how the data arrives. What
  // remains is a fixed sequence that can be compared as a whole.
  std::vector<uint32_t> States() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<uint32_t> out;
    for (const auto& e : events) {
      if (e.nEvent != HTTPDOWNLOAD_PROGRESS) out.push_back(e.nEvent);
    }
    return out;
  }
};

uint32_t WaitFinished(CHTTPDownload* d) {
  while (d->m_nStatus.load() < HTTPDOWNLOAD_COMPLETED) kfp::Sys().process->Sleep(10);
  // The loop relies on the final states being numbered from HTTPDOWNLOAD_COMPLETED upwards. It has
  // no time limit of its own, so a session that did not end would hang the test. The second load
  // gives the same state because a final state is stored once.
  return d->m_nStatus.load();
}

// Runs each test twice, with the parameter false for HTTP and true for HTTPS.
class HttpDownloadTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    servers_ = HttpServers::Get();
    if (servers_ == nullptr) GTEST_SKIP() << HttpServers::Why();
    https_ = GetParam();
  }

  // A resource of the served folder, unique to this test and scheme.
  std::string Serve(size_t size, std::string* name) {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    *name = std::string(t->test_suite_name()) + "-" + t->name() + ".bin";
    // Parameterized tests carry slashes in their suite and test names. Turning them into
    // underscores gives a single file name, such as
    // Schemes_HttpDownloadTest-ResumesFromOffsetWithRange_Http.bin, instead of nested folders.
    for (char& c : *name) {
      if (c == '/') c = '_';
    }
    // The seed mixes name length and size, so bodies of different sizes in one test do not simply
    // repeat the same pattern.
    std::string body = Pattern(size, static_cast<unsigned>(name->size() + size));
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(servers_->Put(*name, body));
    return body;
  }

  std::u16string Url(HttpFault f, const std::string& name) {
    return servers_->Url(f, https_, name);
  }

  HttpServers* servers_ = nullptr;
  bool https_ = false;
  kfptest::ScratchFolder dir_;
};

TEST_P(HttpDownloadTest, FreshDownloadEmptiesAnExistingFileAndSendsNoRange) {
  std::string name;
  std::string body = Serve(5000, &name);
  std::u16string target = dir_ / u"fresh.bin";
  // The old file is longer than the new body. If it were not emptied first, 15,000 old bytes would
  // remain behind the 5,000 new ones.
  ASSERT_TRUE(WriteBytes(target, std::string(20000, 'x')));
  std::u16string url = Url(HttpFault::kNone, name);

  // Declared outside the block so that it outlives the session, whose worker may call back until
  // the session is destroyed.
  Recorder rec;
  {
    // The inner block destroys the session before the test reads the file, so the comparison is
    // made when its work on the file has ended.
    CHTTPDownload d(url.c_str(), target.c_str(), 0, &Recorder::Callback, &rec);
    rec.session = &d;
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d));
    EXPECT_EQ(100u, d.m_nPercent.load());
    EXPECT_EQ(5000u, d.m_llTotal.load());
    EXPECT_EQ(5000u, d.m_llDone.load());
  }
  EXPECT_EQ(body, ReadBytes(target));
  std::vector<uint32_t> expected = {HTTPDOWNLOAD_STARTED, HTTPDOWNLOAD_CONNECTED,
                                    HTTPDOWNLOAD_RECEIVING, HTTPDOWNLOAD_COMPLETED};
  EXPECT_EQ(expected, rec.States());
  auto requests = servers_->Requests(HttpFault::kNone, name);
  ASSERT_EQ(1u, requests.size());
  // An empty string means the request carried no Range header, as expected for offset 0.
  EXPECT_EQ("", requests[0].range);
  EXPECT_EQ(200, requests[0].status);
}

TEST_P(HttpDownloadTest, HttpDownloadFileFetchesWholeFile) {
  std::string name;
  std::string body = Serve(200000, &name);
  std::u16string target = dir_ / u"whole.bin";
  EXPECT_EQ(HTTPDOWNLOAD_COMPLETED,
            kfp::HttpDownloadFile(Url(HttpFault::kNone, name).c_str(), target.c_str()));
  EXPECT_EQ(body, ReadBytes(target));
}

TEST_P(HttpDownloadTest, ResumesFromOffsetWithRange) {
  std::string name;
  std::string body = Serve(5000, &name);
  std::u16string target = dir_ / u"resume.bin";
  ASSERT_TRUE(WriteBytes(target, body.substr(0, 1000)));
  std::u16string url = Url(HttpFault::kNone, name);

  Recorder rec;
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 1000, &Recorder::Callback, &rec);
    rec.session = &d;
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d));
    EXPECT_EQ(5000u, d.m_llTotal.load());
  }
  // With 1,000 of 5,000 bytes already present the session stands at 20 percent before the first
  // new byte is reported. Progress therefore covers the whole file, not just the rest.
  EXPECT_EQ(20, rec.percent_before_first_progress);
  EXPECT_EQ(body, ReadBytes(target));
  auto requests = servers_->Requests(HttpFault::kNone, name);
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("bytes=1000-", requests[0].range);
  EXPECT_EQ(206, requests[0].status);
}

// A 200 answer to a ranged request carries the whole file: it replaces the
// partial one instead of landing behind it.
TEST_P(HttpDownloadTest, ServerIgnoringRangeIsWrittenFromTheStart) {
  std::string name;
  std::string body = Serve(5000, &name);
  std::u16string target = dir_ / u"ignored.bin";
  // Filled with other bytes than the real beginning, so keeping any of them fails the comparison.
  // Appending the answer would give 6,000 bytes.
  ASSERT_TRUE(WriteBytes(target, std::string(1000, 'x')));
  std::u16string url = Url(HttpFault::kIgnoreRange, name);
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 1000, nullptr, nullptr);
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d));
    // The count starts again with the full answer: 5,000, not the 1,000 of the offset plus 5,000.
    EXPECT_EQ(5000u, d.m_llDone.load());
  }
  EXPECT_TRUE(body == ReadBytes(target)) << ReadBytes(target).size() << " bytes";
  auto requests = servers_->Requests(HttpFault::kIgnoreRange, name);
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("bytes=1000-", requests[0].range);
  EXPECT_EQ(200, requests[0].status);
}

// Ignoring Range and dropping every connection: each attempt starts the file
// again and never gets further, so the session gives up.
TEST_P(HttpDownloadTest, IgnoredRangeWithDropsEnds) {
  std::string name;
  std::string body = Serve(10000, &name);
  std::u16string target = dir_ / u"ignored-drop.bin";
  std::u16string url = Url(HttpFault::kIgnoreRangeDrop, name);
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d));
  }
  // The first attempt brings 3,000 new bytes and counts as fruitful. Each later one starts over
  // and is cut at the same place, so it adds nothing, and kMaxAttemptsWithoutData of these end the
  // session.
  EXPECT_EQ(static_cast<size_t>(1 + kfp::kMaxAttemptsWithoutData),
            servers_->Requests(HttpFault::kIgnoreRangeDrop, name).size());
  EXPECT_TRUE(body.substr(0, 3000) == ReadBytes(target));
}

// One refused answer. With missing set the test asks for a name that was not served, and error2 is
// the detail the session must keep next to its state: 404 for a missing file, 0 for a 500 answer.
struct StatusCase {
  HttpFault fault;
  bool missing;
  uint32_t error2;
};

TEST_P(HttpDownloadTest, RefusedStatusEndsWithStatusError) {
  const StatusCase cases[] = {
      {HttpFault::kNone, true, 404},  // no such file
      {HttpFault::kStatus500, false, 0},
  };
  for (const StatusCase& c : cases) {
    std::string name;
    Serve(100, &name);
    std::string asked = c.missing ? "missing-" + name : name;
    std::u16string url = Url(c.fault, asked);
    std::u16string target = dir_ / u"refused.bin";
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_STATUS, WaitFinished(&d)) << asked;
    EXPECT_EQ(c.error2, d.m_nError2.load()) << asked;
  }
}

TEST_P(HttpDownloadTest, DroppedConnectionResumesWithNewAttempts) {
  std::string name;
  std::string body = Serve(10000, &name);
  std::u16string target = dir_ / u"dropped.bin";
  std::u16string url = Url(HttpFault::kDrop3000, name);
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d));
  }
  EXPECT_EQ(body, ReadBytes(target));
  // Every body is cut after 3,000 bytes: each attempt asks for the rest.
  auto requests = servers_->Requests(HttpFault::kDrop3000, name);
  // Each cut body moves the offset on by 3,000. The fourth request asks for the last 1,000 bytes,
  // which are fewer than the cut and therefore arrive complete. Attempts that bring data do not
  // use up the limit for fruitless ones.
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("", requests[0].range);
  EXPECT_EQ("bytes=3000-", requests[1].range);
  EXPECT_EQ("bytes=6000-", requests[2].range);
  EXPECT_EQ("bytes=9000-", requests[3].range);
}

TEST_P(HttpDownloadTest, AttemptsWithoutDataEndIncomplete) {
  std::string name;
  Serve(10000, &name);
  std::u16string target = dir_ / u"nothing.bin";
  std::u16string url = Url(HttpFault::kDropAll, name);
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d));
  }
  // Here the first attempt is fruitless too, so the number of requests equals the limit, without
  // the extra one of a session that got some data first.
  EXPECT_EQ(static_cast<size_t>(kfp::kMaxAttemptsWithoutData),
            servers_->Requests(HttpFault::kDropAll, name).size());
  EXPECT_EQ("", ReadBytes(target));
}

TEST_P(HttpDownloadTest, AbortWhileReadingKeepsWhatWasWritten) {
  std::string name;
  std::string body = Serve(1 << 20, &name);
  std::u16string target = dir_ / u"aborted.bin";
  std::u16string url = Url(HttpFault::kStall, name);
  {
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    // The server pauses after 65,536 bytes: abort while the worker waits.
    while (d.m_llDone.load() < 65536 && d.m_nStatus.load() < HTTPDOWNLOAD_COMPLETED) {
      // The loop also stops on a final state, so a session that fails early leads to failed checks
      // instead of an endless wait.
      kfp::Sys().process->Sleep(5);
    }
    // A waiting owner is not woken while the worker waits on the server,
    // and is woken once it has ended, long before the wait's own limit.
    EXPECT_FALSE(d.WaitFinished(20));
    // Abort comes while the worker is blocked in a read. The wait after it has to return because
    // the worker ended, not because its own time ran out.
    d.Abort();
    kfp::Process* process = kfp::Sys().process;
    // The clock counts microseconds, so the difference is divided by 1,000. A wait that missed the
    // wake-up would last the full 120 seconds and exceed the 60 seconds allowed.
    const uint64_t start = process->MonotonicMicros();
    EXPECT_TRUE(d.WaitFinished(120000));
    EXPECT_LT((process->MonotonicMicros() - start) / 1000, 60000u);  // the stall is 3 s
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_ABORTED, d.m_nStatus.load());
  }
  std::string got = ReadBytes(target);
  // At least the 65,536 bytes seen by the loop must be in the file, and fewer than the full body,
  // since the rest was held back. The last check makes sure that what was kept is an unbroken
  // beginning of the body.
  EXPECT_GE(got.size(), 65536u);
  EXPECT_LT(got.size(), body.size());
  EXPECT_EQ(body.substr(0, got.size()), got);
}

// A body without Content-Length that ends normally is the whole body.
TEST_P(HttpDownloadTest, BodyWithoutLengthCompletes) {
  // One answer gives no length at all, the other is sent in chunks. In both cases the total is
  // unknown until the body ends.
  for (HttpFault fault : {HttpFault::kNoLength, HttpFault::kChunked}) {
    std::string name;
    std::string body = Serve(200000, &name);
    std::u16string target = dir_ / u"nolength.bin";
    Recorder rec;
    {
      // The address is a temporary string that is gone once the constructor has returned, so the
      // session cannot go on using this pointer from its worker.
      CHTTPDownload d(Url(fault, name).c_str(), target.c_str(), 0, &Recorder::Callback, &rec);
      rec.session = &d;
      EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d)) << kfptest::FaultName(fault);
      // No percentage can be worked out without a length, so the value has to be set to 100 when
      // the session completes.
      EXPECT_EQ(100u, d.m_nPercent.load());
      EXPECT_EQ(200000u, d.m_llDone.load());
    }
    EXPECT_TRUE(body == ReadBytes(target)) << kfptest::FaultName(fault);
    std::vector<uint32_t> expected = {HTTPDOWNLOAD_STARTED, HTTPDOWNLOAD_CONNECTED,
                                      HTTPDOWNLOAD_RECEIVING, HTTPDOWNLOAD_COMPLETED};
    EXPECT_EQ(expected, rec.States()) << kfptest::FaultName(fault);
  }
}

// The final state is stored once: an empty body is complete, never first
// "no data" and then complete.
TEST_P(HttpDownloadTest, EmptyBodyStoresOneFinalState) {
  // Covers the empty body with its length announced and without, since the two reach the end by
  // different knowledge of the total.
  for (HttpFault fault : {HttpFault::kNone, HttpFault::kNoLength}) {
    std::string name;
    Serve(0, &name);
    std::u16string target = dir_ / u"empty.bin";
    Recorder rec;
    {
      CHTTPDownload d(Url(fault, name).c_str(), target.c_str(), 0, &Recorder::Callback, &rec);
      EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d)) << kfptest::FaultName(fault);
    }
    std::vector<uint32_t> expected = {HTTPDOWNLOAD_STARTED, HTTPDOWNLOAD_CONNECTED,
                                      HTTPDOWNLOAD_RECEIVING, HTTPDOWNLOAD_COMPLETED};
    // The whole sequence is compared, so an additional final event before or after the completed
    // one would fail here.
    EXPECT_EQ(expected, rec.States()) << kfptest::FaultName(fault);
    EXPECT_EQ("", ReadBytes(target));
  }
}

// A body without end stops at the size limit; the file never passes it.
TEST_P(HttpDownloadTest, EndlessBodyEndsAtTheSizeLimit) {
  std::string name;
  Serve(100000, &name);
  std::u16string target = dir_ / u"endless.bin";
  kfp::HTTPDOWNLOAD_OPTIONS options;
  options.llMaxBytes = 1u << 20;
  {
    CHTTPDownload d(Url(HttpFault::kEndless, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                    &options);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d));
    EXPECT_EQ(static_cast<uint32_t>(kfp::TransferCause::kTooLarge), d.m_nCause.load());
  }
  size_t size = ReadBytes(target).size();
  EXPECT_LE(size, 1u << 20);
  EXPECT_GT(size, (1u << 20) - 65536u);
}

// An answer that announces more than the limit is refused before its body.
TEST_P(HttpDownloadTest, AnnouncedLengthAboveTheLimitIsRefused) {
  std::string name;
  Serve(5000, &name);
  std::u16string target = dir_ / u"announced.bin";
  struct Case {
    int32_t offset;
    uint64_t limit;
    uint32_t state;
  } cases[] = {
      {0, 4999, HTTPDOWNLOAD_ERROR_INCOMPLETE},
      {0, 5000, HTTPDOWNLOAD_COMPLETED},
      {1000, 4999, HTTPDOWNLOAD_ERROR_INCOMPLETE},  // 1,000 + 4,000 remaining
      {1000, 5000, HTTPDOWNLOAD_COMPLETED},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(target, std::string(static_cast<size_t>(c.offset), 'x')));
    kfp::HTTPDOWNLOAD_OPTIONS options;
    options.llMaxBytes = c.limit;
    {
      CHTTPDownload d(Url(HttpFault::kNone, name).c_str(), target.c_str(), c.offset, nullptr,
                      nullptr, &options);
      EXPECT_EQ(c.state, WaitFinished(&d)) << c.offset << " " << c.limit;
      const auto cause = c.state == HTTPDOWNLOAD_COMPLETED ? kfp::TransferCause::kNone
                                                           : kfp::TransferCause::kTooLarge;
      EXPECT_EQ(static_cast<uint32_t>(cause), d.m_nCause.load()) << c.offset << " " << c.limit;
    }
    // Refused before the body: the file is as it was.
    size_t expected = c.state == HTTPDOWNLOAD_COMPLETED ? 5000u : static_cast<size_t>(c.offset);
    EXPECT_EQ(expected, ReadBytes(target).size()) << c.offset << " " << c.limit;
  }
}

// One new byte per connection keeps every attempt fruitful: the deadline
// ends the session.
TEST_P(HttpDownloadTest, TrickleEndsAtTheDeadline) {
  std::string name;
  Serve(1000000, &name);
  std::u16string target = dir_ / u"trickle.bin";
  kfp::HTTPDOWNLOAD_OPTIONS options;
  options.nDeadlineMs = 1500;
  kfp::Process* process = kfp::Sys().process;
  const uint64_t start = process->MonotonicMicros();
  {
    CHTTPDownload d(Url(HttpFault::kTrickle, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                    &options);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d));
  }
  const uint64_t elapsed_ms = (process->MonotonicMicros() - start) / 1000;
  // The lower bound leaves 100 ms of tolerance below the deadline of 1,500 ms. It shows that the
  // session went on trying until then and did not give up early for lack of progress.
  EXPECT_GE(elapsed_ms, 1400u);
  EXPECT_LT(elapsed_ms, 4000u);
  size_t requests = servers_->Requests(HttpFault::kTrickle, name).size();
  EXPECT_GT(requests, 2u);
  // Every attempt brought its byte, and the file holds them in order.
  std::string got = ReadBytes(target);
  // The deadline may cut the last attempt before its byte arrives, hence the one in reserve: 10
  // requests must leave at least 9 bytes.
  EXPECT_GE(got.size() + 1, requests);
}

// A read blocked on a stalled server ends at the deadline, not at the
// server's pace.
TEST_P(HttpDownloadTest, StalledReadEndsAtTheDeadline) {
  std::string name;
  Serve(1 << 20, &name);
  std::u16string target = dir_ / u"stalled.bin";
  kfp::HTTPDOWNLOAD_OPTIONS options;
  // Must stay well below the server's pause, otherwise the test could not tell the deadline from
  // the server simply going on.
  options.nDeadlineMs = 1000;
  kfp::Process* process = kfp::Sys().process;
  const uint64_t start = process->MonotonicMicros();
  {
    CHTTPDownload d(Url(HttpFault::kStall, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                    &options);
    EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d));
  }
  const uint64_t elapsed_ms = (process->MonotonicMicros() - start) / 1000;
  EXPECT_LT(elapsed_ms, 2800u);  // the server stalls for 3 s
  // Reaching the deadline does not discard the data that was written before the stall.
  EXPECT_GE(ReadBytes(target).size(), 65536u);
}

// A pause of the server shorter than every limit is waited out: the same
// answer goes on and the file is whole.
TEST_P(HttpDownloadTest, PauseShorterThanTheLimitsIsWaitedOut) {
  std::string name;
  std::string body = Serve(200000, &name);
  std::u16string target = dir_ / u"paused.bin";
  kfp::HTTPDOWNLOAD_OPTIONS options;
  options.nNoProgressMs = 10000;
  options.nStallBudgetMs = 20000;
  {
    CHTTPDownload d(Url(HttpFault::kStall, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                    &options);
    EXPECT_EQ(HTTPDOWNLOAD_COMPLETED, WaitFinished(&d));
    EXPECT_EQ(1u, d.m_nAttempts.load());
  }
  EXPECT_EQ(body, ReadBytes(target));
  EXPECT_EQ(1u, servers_->Requests(HttpFault::kStall, name).size());
}

// A server that sends its headers and then nothing: each attempt ends after
// the no-progress limit, and the attempts together after the stall budget
// (or, without one, after the attempts that brought nothing).
TEST_P(HttpDownloadTest, SilentServerEndsAtTheNoProgressLimits) {
  std::string name;
  Serve(100000, &name);
  name = std::string(kfptest::kFaultyMark) + "-" + name;
  ASSERT_TRUE(servers_->Put(name, Pattern(100000, 3)));
  struct Case {
    uint32_t no_progress_ms, budget_ms;
    size_t requests;
    uint64_t min_ms, max_ms;
  } cases[] = {
      {400, 1000, 3, 950, 2500},  // 400 + 400 + 200 of the third
      {300, 0, static_cast<size_t>(kfp::kMaxAttemptsWithoutData), 1450, 3500},
  };
  kfp::Process* process = kfp::Sys().process;
  for (const Case& c : cases) {
    const size_t before = servers_->Requests(HttpFault::kSilence, name).size();
    std::u16string target = dir_ / u"silent.bin";
    kfp::HTTPDOWNLOAD_OPTIONS options;
    options.nNoProgressMs = c.no_progress_ms;
    options.nStallBudgetMs = c.budget_ms;
    const uint64_t start = process->MonotonicMicros();
    {
      CHTTPDownload d(Url(HttpFault::kSilence, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                      &options);
      EXPECT_EQ(HTTPDOWNLOAD_ERROR_INCOMPLETE, WaitFinished(&d)) << c.budget_ms;
      EXPECT_EQ(static_cast<uint32_t>(kfp::TransferCause::kNoProgress), d.m_nCause.load());
    }
    const uint64_t elapsed_ms = (process->MonotonicMicros() - start) / 1000;
    EXPECT_GE(elapsed_ms, c.min_ms) << c.budget_ms;
    EXPECT_LT(elapsed_ms, c.max_ms) << c.budget_ms;
    EXPECT_EQ(c.requests, servers_->Requests(HttpFault::kSilence, name).size() - before)
        << c.budget_ms;
    EXPECT_EQ("", ReadBytes(target));
  }
}

// How long an abort may take to end a wait on a silent server whose read
// waits up to kAbortReceiveMs: at once with libcurl; under Wine, whose
// WinINet does not end a read when its handle is closed, at the receive
// time-out.
#ifdef _WIN32
constexpr uint32_t kAbortBoundMs = 2500;
#else
constexpr uint32_t kAbortBoundMs = 1000;
#endif
constexpr uint32_t kAbortReceiveMs = 2000;

// Abort ends a read that waits on a silent server: the request in flight is
// cancelled, not waited for.
TEST_P(HttpDownloadTest, AbortEndsAWaitOnASilentServerAtOnce) {
  const std::string name =
      std::string(kfptest::kFaultyMark) + "-abort-" + (https_ ? "https" : "http") + ".bin";
  ASSERT_TRUE(servers_->Put(name, Pattern(100000, 4)));
  std::u16string target = dir_ / u"abort-silent.bin";
  kfp::Process* process = kfp::Sys().process;
  kfp::HTTPDOWNLOAD_OPTIONS options;
  options.nNoProgressMs = kAbortReceiveMs;
  CHTTPDownload d(Url(HttpFault::kSilence, name).c_str(), target.c_str(), 0, nullptr, nullptr,
                  &options);
  while (d.m_nStatus.load() != HTTPDOWNLOAD_RECEIVING &&
         d.m_nStatus.load() < HTTPDOWNLOAD_COMPLETED)
    process->Sleep(5);
  ASSERT_EQ(HTTPDOWNLOAD_RECEIVING, d.m_nStatus.load());
  process->Sleep(200);  // the worker is in its read by now
  const uint64_t start = process->MonotonicMicros();
  d.Abort();
  EXPECT_TRUE(d.WaitFinished(5000));
  EXPECT_LT((process->MonotonicMicros() - start) / 1000, kAbortBoundMs);
  EXPECT_EQ(HTTPDOWNLOAD_ERROR_ABORTED, d.m_nStatus.load());
  EXPECT_EQ(static_cast<uint32_t>(kfp::TransferCause::kCancelled), d.m_nCause.load());
}

// Redirects: a chain within the limit is followed, one hop more fails the
// request, and HTTPS never goes on to plain HTTP.
TEST_P(HttpDownloadTest, RedirectsFollowTheRule) {
  std::string name;
  std::string body = Serve(3000, &name);
  // A chain above 0 is the number of hops asked of the server through the query, as in "?chain=3".
  // The rows test a short chain, one exactly at the limit and one just past it; 0 leaves the
  // address unchanged.
  struct Case {
    HttpFault fault;
    int chain;
    uint32_t state;
  } cases[] = {
      {HttpFault::kRedirectChain, 3, HTTPDOWNLOAD_COMPLETED},
      {HttpFault::kRedirectChain, kfp::kHttpMaxRedirects, HTTPDOWNLOAD_COMPLETED},
      {HttpFault::kRedirectChain, kfp::kHttpMaxRedirects + 1, HTTPDOWNLOAD_ERROR_REQUEST},
      // HTTPS to HTTP is refused; HTTP to HTTPS is followed.
      {HttpFault::kRedirectScheme, 0, https_ ? HTTPDOWNLOAD_ERROR_REQUEST : HTTPDOWNLOAD_COMPLETED},
  };
  for (const Case& c : cases) {
    std::u16string url = Url(c.fault, name);
    if (c.chain > 0) url += kfp::Widen(("?chain=" + std::to_string(c.chain)).c_str());
    std::u16string target = dir_ / u"redirected.bin";
    // All rows use the same file. Emptying it keeps the body fetched by an earlier row from
    // passing the check of a later one.
    ASSERT_TRUE(WriteBytes(target, ""));
    std::string what = kfptest::FaultName(c.fault) + " " + std::to_string(c.chain);
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(c.state, WaitFinished(&d)) << what;
    if (c.state == HTTPDOWNLOAD_COMPLETED) {
      EXPECT_TRUE(body == ReadBytes(target)) << what;
    }
  }
}

TEST_P(HttpDownloadTest, UnauthorizedRetriesOnDialogThenEndsWithNoData) {
  std::string name;
  Serve(1000, &name);
  std::u16string target = dir_ / u"denied.bin";
  std::u16string url = Url(HttpFault::kStatus401, name);
  // The credentials dialog answers "retry", then "cancelled"; the rest is
  // the real HTTP service.
  kfptest::FaultPlan dialog;
  dialog.AnswerNth(kfptest::FaultOp::kHttpCredentialsDialog, 1, kfp::kErrInternetForceRetry)
      .AnswerFrom(kfptest::FaultOp::kHttpCredentialsDialog, 2, kfp::kErrCancelled);
  uint32_t state = 0;
  {
    kfptest::ScopedFaults use(&dialog);
    CHTTPDownload d(url.c_str(), target.c_str(), 0, nullptr, nullptr);
    state = WaitFinished(&d);
  }
  // The 401 body was read and thrown away before the dialog.
  EXPECT_EQ(HTTPDOWNLOAD_ERROR_NO_DATA, state);
  EXPECT_EQ(2, dialog.Calls(kfptest::FaultOp::kHttpCredentialsDialog));
  EXPECT_EQ(2u, servers_->Requests(HttpFault::kStatus401, name).size());
  EXPECT_EQ("", ReadBytes(target));
}

// The generated names replace the plain index in the test names. They also end up in the names of
// the served files, which separates the HTTP run from the HTTPS run.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpDownloadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Https" : "Http");
                         });

// ---- Without a server ------------------------------------------------------

// The pause's schedule: chunk k never starts before k slots after the
// first; a worker behind catches up without pausing, by at most
// kCatchUpSlots; beyond that the schedule moves later, never earlier.
TEST(PaceSchedule, CatchesUpLostSlotsWithinItsLimit) {
  using kfp::PaceSchedule;
  const uint64_t slot = PaceSchedule::kSlotUs;
  const uint64_t limit = PaceSchedule::kCatchUpSlots;
  const uint64_t t0 = 5000000;
  struct Step {
    uint64_t done_at;  // when the chunk was done, after t0
    uint64_t next;     // when the next may start, after t0
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"on time: one slot each",
       {{200, 1 * slot}, {1 * slot + 300, 2 * slot}, {2 * slot + 10, 3 * slot}}},
      {"late by three slots: caught up, then on the old schedule",
       {{4 * slot + 500, 1 * slot},
        {4 * slot + 600, 2 * slot},
        {4 * slot + 700, 3 * slot},
        {4 * slot + 800, 4 * slot},
        {4 * slot + 900, 5 * slot},
        {5 * slot + 100, 6 * slot}}},
      {"at the limit: every slot still caught up",
       {{(limit + 1) * slot, 1 * slot}, {(limit + 1) * slot + 1, 2 * slot}}},
      {"a long stall: the schedule moves later by what passes the limit",
       {{1000 * slot, (1000 - limit) * slot},
        {1000 * slot + 1, (1001 - limit) * slot},
        {(1001 - limit) * slot, (1002 - limit) * slot}}},
  };
  for (const Case& c : cases) {
    PaceSchedule pace(t0);
    uint64_t k = 0;
    for (const Step& step : c.steps) {
      ++k;
      const uint64_t next = pace.Next(t0 + step.done_at);
      EXPECT_EQ(t0 + step.next, next) << c.what << ", chunk " << k;
      EXPECT_GE(next, t0 + k * slot) << c.what << ", chunk " << k;
      EXPECT_LE(t0 + step.done_at, next + limit * slot) << c.what << ", chunk " << k;
    }
  }
}

TEST(HttpDownloadArguments, FailAtOnceWithoutThread) {
  kfptest::ScratchFolder dir;
  std::u16string file = dir / u"x.bin";
  std::u16string missing_dir = dir / u"no-such-folder\\x.bin";
  // The rows go from missing arguments through addresses that cannot be parsed to a file that
  // cannot be created. Port 99999 is a bad address because a port ends at 65,535.
  struct Case {
    const char16_t* url;
    const char16_t* path;
    uint32_t state;
  } cases[] = {
      {nullptr, file.c_str(), HTTPDOWNLOAD_ERROR_ARGUMENT},
      {u"", file.c_str(), HTTPDOWNLOAD_ERROR_ARGUMENT},
      {u"http://127.0.0.1:9/x", nullptr, HTTPDOWNLOAD_ERROR_ARGUMENT},
      {u"http://127.0.0.1:9/x", u"", HTTPDOWNLOAD_ERROR_ARGUMENT},
      {u"no url at all", file.c_str(), HTTPDOWNLOAD_ERROR_BAD_URL},
      {u"http://127.0.0.1:99999/x", file.c_str(), HTTPDOWNLOAD_ERROR_BAD_URL},
      {u"http://127.0.0.1:9/x", missing_dir.c_str(), HTTPDOWNLOAD_ERROR_CREATE_FILE},
  };
  for (const Case& c : cases) {
    Recorder rec;
    // The recorder's session pointer can stay unset here, since no progress event comes to wait
    // for it.
    CHTTPDownload d(c.url, c.path, 0, &Recorder::Callback, &rec);
    // Read without waiting: the constructor itself has to leave the final state behind.
    EXPECT_EQ(c.state, d.m_nStatus.load());
    // The error is the only event: no worker ever started.
    EXPECT_EQ(std::vector<uint32_t>{c.state}, rec.States());
  }
  // The session must not create the absent folder on its own.
  EXPECT_FALSE(kfptest::Exists(missing_dir));
}

// Both backends agree on these. (IPv6 literals, gopher and file URLs they
// crack differently: Wine escapes the brackets of "[::1]", knows no gopher
// port and turns file URLs into UNC paths; nothing here uses them.)
TEST(ParseURL, GivesServiceKindHostPortAndPath) {
  // A blank in the path is escaped and its dot segments are resolved, while a blank after the
  // question mark stays as it is. The path also includes the query and the fragment. User name and
  // password do not show up in the host.
  struct Case {
    const char16_t* url;
    int ok;
    uint32_t service;
    const char16_t* host;
    uint16_t port;
    const char16_t* path;
  } cases[] = {
      {u"http://update.example.com/a/b.xml", 1, kfp::kInetServiceHttp, u"update.example.com", 80,
       u"/a/b.xml"},
      {u"HTTPS://host:8443/x?y=1#z", 1, kfp::kInetServiceHttps, u"host", 8443, u"/x?y=1#z"},
      {u"https://user:pw@host/", 1, kfp::kInetServiceHttps, u"host", 443, u"/"},
      {u"http://host", 1, kfp::kInetServiceHttp, u"host", 80, u"/"},
      {u"http://host/a b/./c/../d", 1, kfp::kInetServiceHttp, u"host", 80, u"/a%20b/d"},
      {u"http://host/p?q=a b", 1, kfp::kInetServiceHttp, u"host", 80, u"/p?q=a b"},
      {u"ftp://files.example.com/f", 1, kfp::kInetServiceFtp, u"files.example.com", 21, u"/f"},
      {u"mailto:someone@example.com", 1, kfp::kInetServiceMailto, u"", 0, u"someone@example.com"},
      {u"news:comp.lang", 1, kfp::kInetServiceNews, u"", 0, u"comp.lang"},
      {u"foo://host/x", 1, kfp::kInetServiceUnknown, u"host", 0, u"/x"},
      {u"host/only", 0, kfp::kInetServiceUnknown, u"", 0, u""},
      {u"http://host:12a/x", 0, kfp::kInetServiceUnknown, u"", 0, u""},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so a text left by the row before cannot pass as a result.
    char16_t host[64] = {}, path[64] = {};
    // Both sizes count characters, not bytes.
    kfp::URL_PARTS parts = {host, 64, path, 64};
    uint32_t service = 0;
    uint16_t port = 0;
    std::string what = kfp::ToUtf8(c.url);
    EXPECT_EQ(c.ok, kfp::ParseURL(c.url, &parts, kfp::kIcuBrowserMode, &service, &port)) << what;
    // Checked for failures as well, which must give the unknown kind. The foo row gives the same
    // kind with a successful return, so callers have to tell failure by the return value.
    EXPECT_EQ(c.service, service) << what;
    if (!c.ok) continue;
    EXPECT_EQ(std::u16string(c.host), std::u16string(host)) << what;
    EXPECT_EQ(c.port, port) << what;
    EXPECT_EQ(std::u16string(c.path), std::u16string(path)) << what;
  }
}

TEST(ParseURL, FailsWhenHostDoesNotFitItsBuffer) {
  // The host in the address has 16 characters and needs one more for the terminator, so 8 are too
  // few.
  char16_t host[8] = {}, path[64] = {};
  kfp::URL_PARTS parts = {host, 8, path, 64};
  uint32_t service = 0;
  uint16_t port = 0;
  EXPECT_EQ(0, kfp::ParseURL(u"http://a-long-host-name/x", &parts, kfp::kIcuBrowserMode, &service,
                             &port));
  // The address itself is valid HTTP, yet the kind is reported as unknown: a part that does not
  // fit fails the whole call instead of being cut short.
  EXPECT_EQ(kfp::kInetServiceUnknown, service);
}

}  // namespace
