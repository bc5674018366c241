// The history log: the file the writers leave, byte for byte, the two
// reading rules, clearing, the mended writer faults, and the exports of the
// built library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/module.h"
#include "diag/history.h"
#include "base/text.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "platform/platform.h"
#include "platform/wrappers.h"
#include "platform/xml.h"
#ifndef _WIN32
#include "platform/posix/image.h"
#endif
#include "support/child_process.h"
#include "support/faults.h"
#include "support/library.h"
#include "support/faults.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

using namespace kfp;
using kfptest::FaultOp;
using std::string;
using std::u16string;

// Splits each unit by hand, low byte first, so the result does not depend on the host's byte
// order. No mark is added; callers put kMark in front.
string Utf16(const u16string& s) {
  string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

const string kMark = "\xFF\xFE";
// The sync flag sits at byte 26 of the file: 2 bytes of mark, then the 12 characters before the
// digit at 2 bytes each. Tests read and set it there as file[26].
const string kHeader0 = Utf16(u"<logs sync=\"0\">\r\n");
const string kClosing = Utf16(u"</logs>\r\n");

int32_t Now() {
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

// Notes each requested sleep and returns at once, so waits of seconds are checked as sums without
// passing any real time. The lock covers calls to Sleep and Total; tests that read sleeps directly
// do so without it.
class SleepCounter : public kfptest::RecordingProcess {
 public:
  void Sleep(uint32_t ms) override {
    std::lock_guard<std::mutex> hold(lock_);
    sleeps.push_back(ms);
  }
  uint32_t Total() {
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t t = 0;
    for (uint32_t s : sleeps) t += s;
    return t;
  }
  std::vector<uint32_t> sleeps;

 private:
  std::mutex lock_;
};

// std::filesystem needs a path of the host system, while the library works with its own path form,
// which is mapped first outside Windows.
std::string NativeOf(const u16string& path) {
#ifdef _WIN32
  return ToUtf8(path);
#else
  std::string native;
  kfp::posix::MapPath(path, &native);
  return native;
#endif
}

// Runs the history functions on the real file log.xml with two layers around the platform: a
// process service that records sleeps and trace lines, and a fault plan that fails nothing but
// records posts and counts loads of the log.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = kfptest::CurrentPlatform();
    platform_.process = &process_;
    scope_.Install(platform_);
    // Each post is recorded (the system's own broadcast still goes out), and
    // the loads of log.xml counted: a listing that parses the file again for
    // every entry shows there.
    seen_.Record(kfptest::FaultOp::kPostMessage).Count(kfptest::FaultOp::kXmlLoadFile, u"log.xml");
    // Goes on top of the platform installed above, so TearDown takes the two off in reverse order.
    faults_.reset(new kfptest::ScopedFaults(&seen_));
    kfptest::MakeDirs(DataPath());
    Remove();
    g_bDebugFile = 1;
  }
  void TearDown() override {
    // Runs while the test's platform is still installed, since DataFile paths are the library's
    // own.
    Remove();
    faults_.reset();
    scope_.Restore();
    kfptest::ResetModuleState();
  }
  static void Remove() {
    kfptest::RemoveTree(DataFile(u"log.xml"));
    kfptest::RemoveTree(DataFile(u"log2.xml"));
  }
  static string Log() { return kfptest::ReadBytes(DataFile(u"log.xml")); }
  // Writes the entries as given, bypassing WriteLog, so a test can store lines the writer would
  // never produce.
  static void Put(const string& body) {
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"),
                                    kMark + Utf16(u"<logs sync=\"0\">\r\n") + body + kClosing));
  }
  bool Traced(const string& line) {
    const auto& l = process_.narrow_lines;
    return std::find(l.begin(), l.end(), "<kfpcore> " + line) != l.end();
  }
  bool TracedW(const u16string& line) {
    const auto& l = process_.wide_lines;
    return std::find(l.begin(), l.end(), u"<kfpcore> " + line) != l.end();
  }
  static std::vector<u16string> AllNames() {
    std::vector<u16string> names;
    LOG_ITEM item;
    // Stops at the first index that is refused, so it lists what GetLogItem accepts and does not
    // depend on GetLogCount.
    for (uint32_t i = 0; kfp::GetLogItem(i, &item) == KFP_OK; ++i) names.push_back(item.Name);
    return names;
  }

  // The posts: window, message, wparam, lparam.
  std::vector<std::vector<uintptr_t>> Posts() const {
    std::vector<std::vector<uintptr_t>> posts;
    for (const auto& call : seen_.Recorded(kfptest::FaultOp::kPostMessage)) {
      posts.push_back({});
      for (size_t i = 0; i < 4; ++i) posts.back().push_back(static_cast<uintptr_t>(call.Number(i)));
    }
    return posts;
  }
  int LogLoads() const { return seen_.CallsMatching(kfptest::FaultOp::kXmlLoadFile, u"log.xml"); }

  // Declared first so that they are destroyed last: platform_ points to process_, and faults_ was
  // given the address of seen_.
  SleepCounter process_;
  kfptest::FaultPlan seen_;
  std::unique_ptr<kfptest::ScopedFaults> faults_;
  Platform platform_;
  kfptest::FixturePlatform scope_;
};

TEST_F(HistoryTest, NoLogFile) {
  LOG_ITEM item;
  EXPECT_EQ(kfp::GetLogCount(), 0u);
  EXPECT_EQ(kfp::GetLogItem(0, &item), KFP_ERR_GENERAL);
  // A null item is reported as a bad argument even with no log to read.
  EXPECT_EQ(kfp::GetLogItem(0, nullptr), KFP_ERR_BAD_ARGUMENT);
  // -1 says there was nothing to clear; a successful clear returns 1.
  EXPECT_EQ(kfp::ClearLogs(), -1);
  EXPECT_TRUE(Traced("Log count: 0\n"));
}

TEST_F(HistoryTest, FirstAndSecondEntryByteForByte) {
  const int32_t before = Now();
  WriteLog(1, 0xC123, u"Installed <ok>", 2, u"Audio & Video", u"1.2", 1);
  const int32_t after = Now();
  const string file = Log();
  bool matched = false;
  // The second in which the entry was stamped is not known, so each one from before to after is
  // tried. If the clock went from 100 to 101 during the call, two candidate files are compared.
  for (int32_t t = before; t <= after && !matched; ++t) {
    const string line = Utf16(u"<log time=\"" + Widen(std::to_string(t).c_str()) +
                              u"\" status=\"1\" type=\"2\" name=\"Audio &amp; Video\" "
                              u"version=\"1.2\" severity=\"1\"> Installed &lt;ok&gt; </log>\r\n");
    matched = file == kMark + kHeader0 + line + kClosing;
  }
  EXPECT_TRUE(matched) << file.size();
  // The writer has to leave the sync flag at 0, or ClearLogs would take it for busy.
  EXPECT_EQ(file[26], '0');
  ASSERT_EQ(Posts().size(), 1u);
  // One broadcast with the caller's message number and both parameters zero.
  EXPECT_EQ(Posts()[0], (std::vector<uintptr_t>{kBroadcastWindow, 0xC123, 0, 0}));
  EXPECT_EQ(process_.sleeps, std::vector<uint32_t>{500});
  EXPECT_TRUE(Traced("WriteLog\n"));
  EXPECT_TRUE(Traced("Send HWND_BROADCAST PostMessage\n"));

  WriteLog(0, 0xC123, u"Failed", 255, nullptr, nullptr, 0);
  const string two = Log();
  // The new entry takes the place of the old closing line; each byte before that line must be
  // unchanged.
  EXPECT_EQ(two.compare(0, file.size() - kClosing.size(), file, 0, file.size() - kClosing.size()),
            0);
  EXPECT_EQ(two.substr(two.size() - kClosing.size()), kClosing);
  EXPECT_EQ(two.find(kClosing), two.size() - kClosing.size());  // exactly one closing line
  // Null texts are written as the literal "(null)", which keeps the attributes non-empty. An entry
  // with an empty version is neither counted nor returned.
  EXPECT_NE(two.find(Utf16(u"status=\"0\" type=\"255\" name=\"(null)\" version=\"(null)\"")),
            string::npos);
  EXPECT_EQ(kfp::GetLogCount(), 2u);
  LOG_ITEM item;
  ASSERT_EQ(kfp::GetLogItem(0, &item), KFP_OK);
  EXPECT_EQ(u16string(item.Name), u"Audio & Video");
  EXPECT_EQ(u16string(item.Description), u"Installed <ok>");
  EXPECT_EQ(u16string(item.Version), u"1.2");
  EXPECT_EQ(item.Type, 2);
  EXPECT_EQ(item.Severity, 1);
  EXPECT_EQ(item.Success, 1u);
  // Only a lower bound is needed here, as the exact stamp was settled by the byte comparison
  // above.
  EXPECT_GE(static_cast<int32_t>(item.Time), before);
  EXPECT_TRUE(TracedW(u"\t Name: Audio & Video\n"));
  EXPECT_TRUE(Traced("\t Success: true\n"));
  ASSERT_EQ(kfp::GetLogItem(1, &item), KFP_OK);
  EXPECT_EQ(item.Type, 255);
  EXPECT_EQ(item.Success, 0u);
  EXPECT_EQ(kfp::GetLogItem(2, &item), KFP_ERR_GENERAL);
}

TEST_F(HistoryTest, WriteLog2UsesItsOwnFileWithoutMessage) {
  WriteLog2(1, 0xC123, u"Installed", 3, u"App", u"2.0", 0);
  EXPECT_TRUE(Posts().empty());
  // A different wait from WriteLog's 500 ms, and no broadcast although a message number is passed.
  EXPECT_EQ(process_.sleeps, std::vector<uint32_t>{2000});
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));
  const string file = kfptest::ReadBytes(DataFile(u"log2.xml"));
  EXPECT_EQ(file.substr(0, 2 + kHeader0.size()), kMark + kHeader0);
  EXPECT_NE(file.find(Utf16(u"name=\"App\" version=\"2.0\" severity=\"0\"> Installed </log>\r\n")),
            string::npos);
  EXPECT_TRUE(Traced("WriteLog2\n"));
}

TEST_F(HistoryTest, AnyTextLeavesTheFileReadable) {
  const u16string names[] = {
      u"a&b<c>d\"e'f",      u"line\r\nbreak",    u"tab\there",
      u"ctl\x01\x1F",  // not representable: replaced
      u"\xD83D\xDE00 pair", u"lone \xD800 half",
  };
  // Each text serves as both description and name, so escaping is tested in element text and in an
  // attribute.
  for (const u16string& n : names) WriteLog(1, 0, n.c_str(), 2, n.c_str(), u"1", 1);
  ASSERT_EQ(kfp::GetLogCount(), 6u);
  std::vector<u16string> got = AllNames();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], names[0]);
  // XML turns a raw line break in an attribute into spaces, so this only comes back intact if the
  // writer escapes it.
  EXPECT_EQ(got[1], names[1]);
  EXPECT_EQ(got[2], names[2]);
  // One replacement character for each control character.
  EXPECT_EQ(got[3], u"ctl\xFFFD\xFFFD");
  EXPECT_EQ(got[4], names[4]);
  EXPECT_EQ(got[5], u"lone \xFFFD half");
  // Still one line per entry.
  const string file = Log();
  size_t lines = 0;
  // A match at an odd offset would straddle two UTF-16 units and is not a line end. The 8 lines
  // are the header, six entries and the closing line.
  for (size_t at = 0; (at = file.find(Utf16(u"\r\n"), at)) != string::npos; at += 2)
    if (at % 2 == 0) ++lines;
  EXPECT_EQ(lines, 8u);
}

TEST_F(HistoryTest, LongTextsAreCutInsideTheLineLimit) {
  const u16string d300(300, u'd');
  WriteLog(1, 0, d300.c_str(), 2, u"N", u"V", 1);
  LOG_ITEM item;
  ASSERT_EQ(kfp::GetLogItem(0, &item), KFP_OK);
  // An item's description holds at most 255 units, so 45 of the 300 are lost on reading.
  EXPECT_EQ(u16string(item.Description), u16string(255, u'd'));

  // Escaping makes these far longer than one line may be.
  const u16string amp(4000, u'&');
  WriteLog(1, 0, amp.c_str(), 2, amp.c_str(), amp.c_str(), 1);
  EXPECT_EQ(kfp::GetLogCount(), 2u);
  ASSERT_EQ(kfp::GetLogItem(1, &item), KFP_OK);
  EXPECT_EQ(u16string(item.Name), u16string(255, u'&'));
  const u16string line = FormatLogLine(1, 1, 2, amp.c_str(), amp.c_str(), 1, amp.c_str());
  // The limit applies to the whole escaped line. The texts give way and the end tag stays, because
  // a line cut in its markup would make the document unreadable.
  EXPECT_LE(line.size(), 4095u);
  EXPECT_TRUE(EndsWith(line, u" </log>"));
}

// GetLogCount and GetLogItem judge entries differently. Counting tolerates a zero time but refuses
// a missing severity or an empty status; fetching does the reverse. Here 4 entries are counted and
// 5 returned, so the count is not a safe upper bound for the index.
TEST_F(HistoryTest, CountRuleAndItemRuleDiffer) {
  struct Case {
    const char16_t* line;
    bool counted;
    bool returned;
  } cases[] = {
      {u"<log time=\"5\" status=\"1\" type=\"2\" name=\"full\" version=\"1\" severity=\"1\"> d "
       u"</log>",
       true, true},
      {u"<log time=\"5\" status=\"1\" name=\"no type\" version=\"1\" severity=\"1\"> d </log>",
       true, true},
      {u"<log time=\"5\" status=\"1\" type=\"2\" name=\"no severity\" version=\"1\"> d </log>",
       false, true},
      {u"<log time=\"0\" status=\"1\" type=\"2\" name=\"time zero\" version=\"1\" severity=\"1\"> "
       u"d "
       u"</log>",
       true, false},
      {u"<log time=\"5\" status=\"1\" type=\"2\" name=\"extra\" version=\"1\" severity=\"1\" "
       u"x=\"1\">"
       u" d </log>",
       false, false},
      {u"<log time=\"5\" status=\"1\" type=\"2\" name=\"no text\" version=\"1\" "
       u"severity=\"1\"></log>",
       false, false},
      {u"<log time=\"5\" type=\"2\" name=\"no status\" version=\"1\" severity=\"1\"> d </log>",
       false, false},
      {u"<log time=\"5\" status=\"\" type=\"2\" name=\"empty status\" version=\"1\" "
       u"severity=\"1\"> d "
       u"</log>",
       false, true},
      {u"<LOG TIME=\"5\" Status=\"0\" TYPE=\"2\" NAME=\"upper\" VERSION=\"1\" SEVERITY=\"1\"> d "
       u"</LOG>",
       true, true},
      {u"<log time=\"5\" status=\"1\" type=\"2\" name=\"x\" version=\"\" severity=\"1\"> d </log>",
       false, false},
  };
  string body;
  uint32_t counted = 0;
  std::vector<u16string> returned;
  for (const Case& c : cases) {
    body += Utf16(u16string(c.line) + u"\r\n");
    if (c.counted) ++counted;
    if (c.returned) {
      u16string l(c.line);
      // Looks for the attribute without its first letter, in lower and then upper case. The 5
      // skips ame=" so that at points to the first character of the value, which runs to the next
      // quote.
      size_t at =
          l.find(u"ame=\"") != u16string::npos ? l.find(u"ame=\"") + 5 : l.find(u"AME=\"") + 5;
      returned.push_back(l.substr(at, l.find(u'"', at) - at));
    }
  }
  // A comment node among the entries must affect neither result.
  body += Utf16(u"<!-- a comment -->\r\n");
  Put(body);
  EXPECT_EQ(kfp::GetLogCount(), counted);
  EXPECT_EQ(AllNames(), returned);
  EXPECT_TRUE(TracedW(u"blInvalidFormat - x\n"));
}

TEST_F(HistoryTest, ItemFieldsAreNumbersOrZero) {
  // Covers a negative time, digits followed by a letter, a type too large for a byte and a
  // severity that is no number.
  Put(Utf16(
      u"<log time=\"-7\" status=\"2x\" type=\"258\" name=\"n\" version=\"v\" severity=\"abc\">"
      u" text </log>\r\n"));
  LOG_ITEM item;
  // The fill pattern exposes bytes that GetLogItem leaves untouched. Bytes 1 to 3 and 1165 to 1167
  // must come back zero, and the OR below is zero only if each of them is.
  memset(&item, 0xAB, sizeof item);
  ASSERT_EQ(kfp::GetLogItem(0, &item), KFP_OK);
  EXPECT_EQ(static_cast<int32_t>(item.Time), -7);
  // Reading stops at the first character that is no digit, so "2x" gives 2. The value is not
  // reduced to 0 or 1.
  EXPECT_EQ(item.Success, 2u);
  EXPECT_EQ(item.Type, 2);  // low 8 bits of 258
  EXPECT_EQ(item.Severity, 0);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&item);
  EXPECT_EQ(raw[1] | raw[2] | raw[3] | raw[1165] | raw[1166] | raw[1167], 0);
}

TEST_F(HistoryTest, UnreadableDocumentsTraceTheirCode) {
  // Code 2 is a document cut inside a tag, 3 a root element of another name, and 4 a right root
  // with no entries. Both readers trace the same code.
  struct Case {
    string bytes;
    int code;
  } cases[] = {
      {kMark + Utf16(u"<logs sync=\"0\">\r\n<log "), 2},
      {kMark + Utf16(u"<other><log/></other>"), 3},
      {kMark + Utf16(u"<logs sync=\"0\"></logs>"), 4},
  };
  for (const Case& c : cases) {
    // Each case must produce its own trace lines, so those of the case before are dropped.
    process_.narrow_lines.clear();
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), c.bytes));
    LOG_ITEM item;
    EXPECT_EQ(kfp::GetLogCount(), 0u) << c.code;
    EXPECT_TRUE(Traced("GetLogCount - Failed: " + std::to_string(c.code) + "\n")) << c.code;
    EXPECT_EQ(kfp::GetLogItem(0, &item), KFP_ERR_GENERAL);
    EXPECT_TRUE(Traced("GetLogItem - Failed: " + std::to_string(c.code) + "\n")) << c.code;
  }
}

// A character XML does not allow (another writer or an edit put it there)
// costs at most its own entry: the others read, and nothing reaches the
// host's console.
TEST_F(HistoryTest, BadCharacterKeepsEveryReadableEntry) {
  struct Case {
    const char* what;
    // The literals below are split after the escape because 'd' is itself a hex digit and would
    // otherwise be read as part of the character code.
    u16string name;  // of the middle entry
    string tail;     // bytes after the closing line
  } cases[] = {
      {"lone high surrogate",
       u"Ba\xD800"
       u"d",
       ""},
      {"lone low surrogate",
       u"Ba\xDC00"
       u"d",
       ""},
      {"control character",
       u"Ba\x0001"
       u"d",
       ""},
      {"U+FFFF",
       u"Ba\xFFFF"
       u"d",
       ""},
      {"odd trailing byte", u"Bad", "x"},
  };
  // Builds the line raw, since WriteLog would replace such characters before they reached the
  // file.
  const auto entry = [](const u16string& name) {
    return Utf16(u"<log time=\"1700000000\" status=\"1\" type=\"2\" name=\"" + name +
                 u"\" version=\"1.0\" severity=\"1\"> text </log>\r\n");
  };
  // The built library is checked beside the code linked into the test, because both have to cope
  // with the same file.
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), kMark + kHeader0 + entry(u"Good one") +
                                                              entry(c.name) + entry(u"Good two") +
                                                              kClosing + c.tail));
    ::testing::internal::CaptureStderr();
    const uint32_t count = kfp::GetLogCount();
    const std::vector<u16string> names = AllNames();
    const uint32_t shipped_count = KFP_CALL(lib, GetLogCount)();
    LOG_ITEM last;
    // Index 2 lies behind the damaged entry, so reading it shows that the damage did not stop the
    // list.
    const uint32_t shipped_last = KFP_CALL(lib, GetLogItem)(2, &last);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"Good one");
    EXPECT_EQ(names[2], u"Good two");
    u16string replaced = c.name;
    std::replace_if(
        replaced.begin(), replaced.end(),
        [](char16_t u) { return u < 0x20 || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFF; },
        u'\xFFFD');
    // The middle name may come back with the bad character replaced or as it was written; both are
    // accepted.
    EXPECT_TRUE(names[1] == replaced || names[1] == c.name);
    EXPECT_EQ(shipped_count, 3u);
    ASSERT_EQ(shipped_last, static_cast<uint32_t>(KFP_OK));
    EXPECT_EQ(u16string(last.Name), u"Good two");
  }
}

TEST_F(HistoryTest, ClearLogsWaitsAboutOneSecondForABusyWriter) {
  WriteLog(1, 0, u"d", 2, u"n", u"v", 1);
  // Kept so that the same log can be put back after the clear with its flag changed.
  string file = Log();
  process_.sleeps.clear();
  EXPECT_EQ(kfp::ClearLogs(), 1);
  EXPECT_TRUE(process_.sleeps.empty());  // flag 0: no wait
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));

  // Looks like a log that a writer is still busy with. Nothing ever resets the flag here, so
  // ClearLogs has to run through its whole wait.
  file[26] = '1';
  ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), file));
  EXPECT_EQ(kfp::GetLogCount(), 1u);  // readers ignore the flag
  EXPECT_EQ(kfp::ClearLogs(), 1);
  // After the wait the file is deleted although the flag is still 1, so a writer that died cannot
  // block clearing for good.
  EXPECT_EQ(process_.Total(), 1000u);
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));

  process_.sleeps.clear();
  // Content that is no log carries no flag to wait for and is removed at once.
  ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), "not a log"));
  EXPECT_EQ(kfp::ClearLogs(), 1);
  EXPECT_TRUE(process_.sleeps.empty());
}

TEST_F(HistoryTest, WriterRetriesABusyFileForAboutTwoSeconds) {
  const u16string log = DataFile(u"log.xml");
  {
    // Busy for the first three opens.
    kfptest::FaultPlan busy;
    // Opens 1 to 3 fail and the fourth works, hence the count of 4 below.
    for (int n = 1; n <= 3; ++n) busy.FailNth(FaultOp::kOpenFile, n, kErrSharingViolation, log);
    kfptest::ScopedFaults faults(&busy);
    WriteLog(1, 0, u"d", 2, u"late", u"v", 1);
    EXPECT_EQ(busy.CallsMatching(FaultOp::kOpenFile, log), 4);
  }
  EXPECT_EQ(AllNames(), std::vector<u16string>{u"late"});

  Remove();
  // Both records start afresh, so the sums and posts below belong to the write that never gets the
  // file.
  process_.sleeps.clear();
  seen_.ClearCounts();
  {
    kfptest::FaultPlan never_free;
    never_free.FailFrom(FaultOp::kOpenFile, 1, kErrSharingViolation, log);
    kfptest::ScopedFaults faults(&never_free);
    WriteLog(1, 0, u"d", 2, u"lost", u"v", 1);
  }
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));
  // The journal line is written before the open.
  EXPECT_NE(kfptest::ReadBytes(DataFile(u"logtrack.txt"))
                .find("Title = lost, Version = v, Result = Succeeded, Description = d\r\n"),
            string::npos);
  // A write that stored nothing must not announce a change to other windows.
  EXPECT_TRUE(Posts().empty());
  // The range leaves the length of a single retry step open and fixes only the total.
  EXPECT_GE(process_.Total(), 1900u);
  EXPECT_LE(process_.Total(), 2100u);
}

TEST_F(HistoryTest, CutLastLineIsDroppedNotSpread) {
  for (const char16_t* n : {u"one", u"two", u"three"}) WriteLog(1, 0, u"d", 2, n, u"v", 1);
  const string whole = Log();
  // Cut in the middle of the third entry line; and a file with no entry.
  const size_t third = whole.rfind(Utf16(u"<log "));
  // Each case is a file as an interrupted write could leave it, followed by one more write.
  // Cutting 40 bytes into the third line loses that entry alone. Cutting 3 bytes from the end
  // damages only the closing line and leaves half a unit behind, so all three entries stay. Header
  // plus 10 bytes leaves just the first five characters of an entry.
  struct Case {
    string bytes;
    std::vector<u16string> names;
  } cases[] = {
      {whole.substr(0, third + 40), {u"one", u"two", u"four"}},
      {whole.substr(0, whole.size() - 3), {u"one", u"two", u"three", u"four"}},
      {whole.substr(0, 2 + kHeader0.size() + 10), {u"four"}},
      {whole.substr(0, 2 + kHeader0.size()), {u"four"}},
      {whole.substr(0, 11), {u"four"}},  // not even a first line: written anew
      {string(), {u"four"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), c.bytes));
    WriteLog(1, 0, u"d", 2, u"four", u"v", 1);
    EXPECT_EQ(AllNames(), c.names) << c.bytes.size();
    EXPECT_EQ(kfp::GetLogCount(), c.names.size()) << c.bytes.size();
    const string after = Log();
    // Whatever the damage, the next write must leave a complete file with its closing line and a
    // cleared flag.
    EXPECT_EQ(after.substr(after.size() - kClosing.size()), kClosing);
    EXPECT_EQ(after[26], '0');
  }
}

// A host lists the history one entry at a time: the file is parsed once
// while it stays as it is, and again after each write, trace on or off.
TEST_F(HistoryTest, ListingParsesTheLogOnceWhileItIsUnchanged) {
  std::vector<u16string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(u"Entry " + Widen(std::to_string(i).c_str()));
    WriteLog(1, 0, u"d", 2, names.back().c_str(), u"1.0", 1);
  }
  for (int trace : {1, 0}) {
    g_bDebugFile = trace;
    // A write has to invalidate the kept document, so each round starts with exactly one parse
    // due.
    WriteLog(1, 0, u"d", 2, u"Entry 40", u"1.0", 1);
    names.push_back(u"Entry 40");
    // Reset after the write, so that only loads caused by the reading calls are counted.
    seen_.ClearCounts();
    EXPECT_EQ(kfp::GetLogCount(), names.size()) << trace;
    EXPECT_EQ(AllNames(), names) << trace;
    LOG_ITEM item;
    // An index past the end must be answered from the kept document too, without another load.
    EXPECT_EQ(kfp::GetLogItem(static_cast<uint32_t>(names.size()), &item), KFP_ERR_GENERAL);
    EXPECT_EQ(LogLoads(), 1) << trace;
  }
  // The trace of a kept document is that of a fresh parse.
  g_bDebugFile = 1;
  process_.wide_lines.clear();
  LOG_ITEM item;
  ASSERT_EQ(kfp::GetLogItem(3, &item), KFP_OK);
  EXPECT_TRUE(TracedW(u"\t Name: Entry 3\n"));
  // Still 1 because the counter was last reset in the round with tracing off. The item is thus
  // traced from a document that was parsed while tracing was off.
  EXPECT_EQ(LogLoads(), 1);
}

// Changes made outside the library (another process, a copy) are seen at
// the next read: a new write time, a new file of the same size and time,
// a longer file, no file.
TEST_F(HistoryTest, KeptLogFollowsChangesMadeElsewhere) {
  namespace fs = std::filesystem;
  const u16string path = DataFile(u"log.xml");
  const string line =
      "<log time=\"5\" status=\"1\" type=\"2\" name=\"NAME\" version=\"1\" "
      "severity=\"1\"> d </log>\r\n";
  auto entry = [&](const char* name) {
    string l = line;
    // The names put in here have five letters each, so swapping one for another leaves the file
    // size the same.
    l.replace(l.find("NAME"), 4, name);
    return Utf16(kfp::FromUtf8(l));
  };
  auto doc = [&](const string& body) { return kMark + kHeader0 + body + kClosing; };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<u16string> names;
  } cases[] = {
      {"same size, later write time",
       [&] {
         const auto t = fs::last_write_time(NativeOf(path));
         ASSERT_TRUE(kfptest::WriteBytes(path, doc(entry("secnd"))));
         // Moved two seconds on, so the change shows even where the file system stores times
         // coarsely.
         fs::last_write_time(NativeOf(path), t + std::chrono::seconds(2));
       },
       {u"secnd"}},
      {"another file, same size and write time",
       [&] {
         const auto t = fs::last_write_time(NativeOf(path));
         const u16string next = DataFile(u"log.next");
         ASSERT_TRUE(kfptest::WriteBytes(next, doc(entry("other"))));
         // With size and write time equal, only the identity of the file is left to tell the two
         // apart.
         fs::last_write_time(NativeOf(next), t);
         fs::rename(NativeOf(next), NativeOf(path));
       },
       {u"other"}},
      {"an entry more",
       [&] { ASSERT_TRUE(kfptest::WriteBytes(path, doc(entry("first") + entry("added")))); },
       {u"first", u"added"}},
      {"deleted", [&] { kfptest::RemoveTree(path); }, {}},
  };
  for (const Case& c : cases) {
    kfp::ClearLogs();  // a write through the library: nothing kept from the last case
    ASSERT_TRUE(kfptest::WriteBytes(path, doc(entry("first"))));
    // This read makes the library keep the document, without which the change below would prove
    // nothing.
    EXPECT_EQ(AllNames(), std::vector<u16string>{u"first"}) << c.what;
    c.change();
    EXPECT_EQ(AllNames(), c.names) << c.what;
    EXPECT_EQ(kfp::GetLogCount(), c.names.size()) << c.what;
  }
}

// A full disk at each write of an entry (the countdown of the fault kit,
// once and from then on, and once with half of the failing write landed;
// writing back over bytes the file already has needs no room, so a half
// write is followed by one that works): every earlier entry stays readable
// while the disk is full, the new one is there whole or not at all, and the
// next write after the disk has room again adds its entry.
TEST_F(HistoryTest, FullDiskAtEveryWriteKeepsEveryEarlierEntry) {
  std::vector<u16string> earlier;
  for (int i = 0; i < 14; ++i) {
    earlier.push_back(u"entry " + kfp::FromUtf8(std::to_string(i)));
    WriteLog(1, 0, u"Installed", 2, earlier.back().c_str(), u"1.0", 1);
  }
  const string whole = Log();
  // A first run without faults counts how many writes one entry takes, so the loops below can fail
  // each of them in turn.
  kfptest::FaultPlan counting;
  counting.Count(kfptest::FaultOp::kWrite, u"log.xml");
  {
    kfptest::ScopedFaults faults(&counting);
    WriteLog(1, 0, u"Installed", 2, u"new", u"1.0", 1);
  }
  const int writes = counting.CallsMatching(kfptest::FaultOp::kWrite, u"log.xml");
  ASSERT_GE(writes, 3);
  std::vector<u16string> with_new = earlier;
  with_new.push_back(u"new");
  for (bool partly : {false, true}) {
    for (bool from_then_on : {false, true}) {
      // Leaves three modes: one failed write, failure from that write on, and one failed write of
      // which half landed.
      if (partly && from_then_on) continue;
      for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(testing::Message() << "write " << n << (from_then_on ? " and on" : "")
                                        << (partly ? ", half landed" : ""));
        // Each round starts from the same bytes, so damage from one failure point cannot carry
        // over to the next.
        ASSERT_TRUE(kfptest::WriteBytes(DataFile(u"log.xml"), whole));
        kfptest::FaultPlan plan;
        plan.FailNth(kfptest::FaultOp::kWrite, n, kfp::kErrDiskFull, u"log.xml", from_then_on);
        if (partly) plan.WritePartly();
        {
          kfptest::ScopedFaults faults(&plan);
          WriteLog(1, 0, u"Installed", 2, u"new", u"1.0", 1);
          // Read while the fault is still active: the earlier entries must be readable at that
          // moment, not only after the next write repairs the file.
          const std::vector<u16string> names = AllNames();
          EXPECT_TRUE(names == earlier || names == with_new) << names.size();
          EXPECT_EQ(kfp::GetLogCount(), names.size());
        }
        // Guards against a round in which the fault was never reached and the checks passed for
        // nothing.
        EXPECT_GE(plan.Failed(kfptest::FaultOp::kWrite), 1);
        WriteLog(1, 0, u"Installed", 2, u"after", u"1.0", 1);
        const std::vector<u16string> names = AllNames();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), u"after");
        // With 14 earlier entries only 15 or 16 names pass: "after" alone, or "new" and "after".
        // Any lost earlier entry gives another number and fails.
        EXPECT_EQ(names.size(), earlier.size() + (names.size() == earlier.size() + 2 ? 2 : 1));
        const string after = Log();
        EXPECT_EQ(after.substr(after.size() - kClosing.size()), kClosing);
        EXPECT_EQ(after[26], '0');
      }
    }
  }
}

TEST_F(HistoryTest, WriteLogForPatchNotifierJournalsOneLine) {
  const u16string journal = DataFile(u"logtrack.txt");
  const size_t before = kfptest::ReadBytes(journal).size();
  kfp::WriteLogForPatchNotifier("notifier says hello");
  // A null text adds nothing, so the two calls together leave a single line end.
  kfp::WriteLogForPatchNotifier(nullptr);
  const string added = kfptest::ReadBytes(journal).substr(before);
  EXPECT_NE(added.find("] notifier says hello\r\n"), string::npos) << added;
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));
}

// Two processes append 200 entries each at the same time; every entry
// arrives and the file stays well-formed.
TEST(HistoryProcesses, TwoWritersLoseNothing) {
  kfptest::MakeDirs(DataPath());
  kfptest::RemoveTree(DataFile(u"log.xml"));
  const std::string dir = kfptest::TempDir();
  {
    kfptest::Child a({"writelog", dir, "200", "A"});
    kfptest::Child b({"writelog", dir, "200", "B"});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    // Written only after both children have started, so that neither gets far ahead and their
    // writes overlap.
    kfptest::WriteTextFile(dir + "/go", "");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
  XmlNode root;
  XmlParseError error;
  // Parsed directly through the XML service, so a malformed file is reported with the parser's
  // reason and not merely as a count of 0.
  ASSERT_EQ(Sys().xml->LoadFile(DataFile(u"log.xml"), &root, &error), XmlLoad::kOk)
      << ToUtf8(error.reason);
  EXPECT_EQ(CountLogEntries(root), 400u);
  EXPECT_EQ(kfp::GetLogCount(), 400u);
  int a = 0, b = 0;
  LOG_ITEM item;
  // Searches the tree already loaded. The first letter of the name tells which process wrote the
  // entry, and the totals show that neither lost any.
  for (uint32_t i = 0; FindLogItem(root, i, &item); ++i) (item.Name[0] == u'A' ? a : b)++;
  EXPECT_EQ(a, 200);
  EXPECT_EQ(b, 200);
  kfptest::RemoveTree(DataFile(u"log.xml"));
  std::error_code ec;
  // The error code overload keeps a failed clean-up from throwing out of the test.
  std::filesystem::remove_all(dir, ec);
}

// A host lists the history while another process appends to it: every
// entry read is the one written at that place, and at the end the list is
// complete (a kept document never outlives the file it was read from).
TEST(HistoryProcesses, ListingWhileAnotherProcessWrites) {
  kfptest::MakeDirs(DataPath());
  kfptest::RemoveTree(DataFile(u"log.xml"));
  const std::string dir = kfptest::TempDir();
  constexpr uint32_t kEntries = 300;
  // The writer numbers its entries from 0, so an entry's name also says at which index it belongs.
  auto expected = [](uint32_t i) { return u"W " + Widen(std::to_string(i).c_str()); };
  uint32_t reads = 0;
  {
    kfptest::Child writer({"writelog", dir, std::to_string(kEntries), "W"});
    ASSERT_TRUE(writer.started());
    kfptest::WriteTextFile(dir + "/go", "");
    LOG_ITEM item;
    // Until the list is complete (a bound against a reader that never sees
    // the end, not a time that is measured).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint32_t n = 0; n < kEntries && std::chrono::steady_clock::now() < give_up;) {
      n = kfp::GetLogCount();
      ASSERT_LE(n, kEntries);
      // Probes the middle, the last counted entry and the one just past it: n = 10 gives 5, 9 and
      // 10. The last probe may find an entry appended since the count.
      for (uint32_t i : {n / 2, n > 0 ? n - 1 : 0u, n}) {
        // Not an error: the list may be empty, or entry n may not be written yet.
        if (kfp::GetLogItem(i, &item) != KFP_OK) continue;
        ASSERT_EQ(u16string(item.Name), expected(i));
        ++reads;
      }
    }
    EXPECT_EQ(writer.Wait(), 0);
  }
  // Shows that the loop did compare entries; otherwise it could pass with each fetch refused.
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(kfp::GetLogCount(), kEntries);
  LOG_ITEM item;
  // The writer has finished by now, so each index must succeed, unlike in the loop above.
  for (uint32_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(kfp::GetLogItem(i, &item), KFP_OK) << i;
    ASSERT_EQ(u16string(item.Name), expected(i));
  }
  kfptest::RemoveTree(DataFile(u"log.xml"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The exports as a host meets them: through the built library.
TEST_F(HistoryTest, ExportsOfTheBuiltLibrary) {
  // Goes through the exported functions, while the entries are written by the code linked into the
  // test. The two meet only in the file on disk.
  kfptest::KfpLibrary& lib = kfptest::KfpLibrary::Shipped();
  ASSERT_TRUE(lib.loaded()) << lib.why();
  auto count = KFP_CALL(lib, GetLogCount);
  auto get = KFP_CALL(lib, GetLogItem);
  auto clear = KFP_CALL(lib, ClearLogs);
  auto note = KFP_CALL(lib, WriteLogForPatchNotifier);

  LOG_ITEM item;
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(get(0, &item), KFP_ERR_GENERAL);
  EXPECT_EQ(clear(), -1);
  // The library has just reported an empty history, so it must notice a log that appeared without
  // its doing.
  WriteLog(1, 0, u"first", 2, u"Audio & Video", u"1.0", 1);
  WriteLog(0, 0, u"second", 4, u"Hotfix", u"2.0", 0);
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(get(1, nullptr), KFP_ERR_BAD_ARGUMENT);
  ASSERT_EQ(get(1, &item), KFP_OK);
  EXPECT_EQ(u16string(item.Name), u"Hotfix");
  EXPECT_EQ(u16string(item.Description), u"second");
  EXPECT_EQ(item.Type, 4);
  ASSERT_EQ(get(0, &item), KFP_OK);
  EXPECT_EQ(u16string(item.Name), u"Audio & Video");
  EXPECT_EQ(get(2, &item), KFP_ERR_GENERAL);
  note("from the notifier");
  EXPECT_EQ(clear(), 1);
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));
  // After clearing, the entries the library read before must no longer be served.
  EXPECT_EQ(count(), 0u);
}

}  // namespace
