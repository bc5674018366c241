/*
 * Checks the library's two kinds of output. Trace lines go to the debugger and the collector, and
 * only while a switch is on, either g_bDebugFile or the word in shared memory; journal lines go to
 * logtrack.txt whatever the switches say. The tests read debugger lines from rec_, collector lines
 * from the file named by KFP_EVTRACE_FILE, and the journal from disk. They cover the prefix,
 * cutting, escaping, concurrent writers and a switch turned by another process.
 */
#include "diag/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "support/child_process.h"
#include "support/host_copy.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

using kfptest::ReadBytes;

const std::u16string kLogTrack = std::u16string(kfp::kDataFolder) + u"logtrack.txt";

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfptest::MakeDirs(kfp::kDataFolder);
    // The journal is appended to, so an old one would spoil the tests that check its whole size or
    // count its lines.
    kfp::Sys().files->DeleteFile(kLogTrack);
    evtrace_ = kfptest::TempDir() + "/evtrace.log";
    // Saved before the next line overwrites it, so that TearDown can put it back for the tests
    // that follow.
    run_collector_ = kfptest::GetEnv("KFP_EVTRACE_FILE");
    kfptest::SetEnv("KFP_EVTRACE_FILE", evtrace_.c_str());
  }
  void TearDown() override {
    kfptest::ResetModuleState();
    kfptest::SetEnv("KFP_EVTRACE_FILE", run_collector_.empty() ? nullptr : run_collector_.c_str());
  }
  std::string Collected() { return kfptest::ReadTextFile(evtrace_); }

  kfptest::ScopedRecording rec_;
  std::string evtrace_;
  std::string run_collector_;  // the test program's collector file
};

TEST_F(TraceTest, SilentWhenSwitchOffButJournalStillWritten) {
  Dbg_Print("hidden %d\n", 1);
  Dbg_PrintW(u"hidden %s\n", u"w");
  kfp::Dbg_LogTrack("one\n");
  kfp::Dbg_LogTrack("two\n");
  EXPECT_TRUE(rec_.process.narrow_lines.empty());
  EXPECT_TRUE(rec_.process.wide_lines.empty());
  EXPECT_EQ(rec_.process.load_attempts, 0);  // evtrace.dll never touched
  std::string log = ReadBytes(kLogTrack);
  EXPECT_NE(log.find("] one\r\n"), std::string::npos);
  EXPECT_NE(log.find("] two\r\n"), std::string::npos);
}

TEST_F(TraceTest, DebugFlagSendsPrefixedLinesToDebuggerAndCollector) {
  kfp::g_bDebugFile = 1;
  Dbg_Print("Using %s %d\n", "Https", 7);
  Dbg_PrintW(u"wide %s %S\n", u"a", "b");
  ASSERT_EQ(rec_.process.narrow_lines.size(), 1u);
  EXPECT_EQ(rec_.process.narrow_lines[0], "<kfpcore> Using Https 7\n");
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> wide a b\n");
  EXPECT_EQ(Collected(), "<kfpcore> Using Https 7\n<kfpcore> wide a b\n");
  EXPECT_EQ(rec_.process.load_attempts, 1);  // loaded once, kept
}

TEST_F(TraceTest, LongLinesAreCutAfter4085Units) {
  kfp::g_bDebugFile = 1;
  std::string big(5000, 'x');
  Dbg_Print("%s", big.c_str());
  std::u16string wbig(5000, u'y');
  Dbg_PrintW(u"%s", wbig.c_str());
  ASSERT_EQ(rec_.process.narrow_lines.size(), 1u);
  // The limit counts the text without the prefix: 10 units of "<kfpcore> " plus 4085 make 4095,
  // and the last 915 of the 5000 are dropped.
  EXPECT_EQ(rec_.process.narrow_lines[0], "<kfpcore> " + std::string(4085, 'x'));
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> " + std::u16string(4085, u'y'));
}

TEST_F(TraceTest, CollectorGetsDefaultCharacterForWhatAnsiLacks) {
  kfp::g_bDebugFile = 1;
  Dbg_PrintW(u"model \x4E2D\x6587 \xE9\n");
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> model \x4E2D\x6587 \xE9\n");
  // The collector gets single bytes: \xE9 fits in one, and each of the two characters that do not
  // becomes one '?'.
  EXPECT_EQ(Collected(), "<kfpcore> model ?? \xE9\n");
}

TEST_F(TraceTest, MissingCollectorStillReachesDebuggerAndRetriesEachLine) {
  // The collector is built beside the test program: this runs in a copy of
  // it in a folder without one.
  kfptest::ScratchFolder bare;
  if (!kfptest::InHostCopy(bare.path(), u"kfpcore_tests.exe")) return;
  kfp::g_bDebugFile = 1;
  Dbg_Print("a\n");
  Dbg_Print("b\n");
  EXPECT_EQ(rec_.process.narrow_lines.size(), 2u);
  EXPECT_EQ(rec_.process.load_attempts, 2);  // one more attempt per emitted line
  EXPECT_EQ(Collected(), "");
}

TEST_F(TraceTest, JournalLineIsStampedAndNotAFormat) {
  // The text is passed with no arguments, so reading it as a format would fetch values that were
  // never given.
  kfp::Dbg_LogTrack("HTTP 404 %s %d\n");
  std::string log = ReadBytes(kLogTrack);
  // [YYYY/MM/DD hh:mm:ss] text CR LF
  ASSERT_EQ(log.size(), 22u + 14u + 2u);
  EXPECT_EQ(log[0], '[');
  EXPECT_EQ(log[5], '/');
  EXPECT_EQ(log[8], '/');
  EXPECT_EQ(log[11], ' ');
  EXPECT_EQ(log[14], ':');
  // Index 20 is just past '[' and the 19-character stamp. The LF passed in comes out as CR LF.
  EXPECT_EQ(log.substr(20), "] HTTP 404 %s %d\r\n");
}

// Names, paths and texts handed to a trace or journal line come from the
// catalogue, the caller or the machine: their control characters are
// escaped, so that they cannot end the line or forge one; the line's own
// breaks stay.
TEST_F(TraceTest, ControlCharactersFromOutsideTextAreEscaped) {
  kfp::g_bDebugFile = 1;
  // The breaks and the tab in the format stay; only what comes in through %s, %S and %c is
  // escaped, so the line feed given to %c turns into a backslash and an n.
  Dbg_Print("\n\t[3.4.7] Name: %s|%S|%c\r\n", "a\r\n<kfpcore> forged", u"t\tb\x01\x7F", '\n');
  Dbg_PrintW(u"Path %s, %S\n", u"C:\\x\r\nforged", "\x1B[2J");
  ASSERT_EQ(rec_.process.narrow_lines.size(), 1u);
  EXPECT_EQ(rec_.process.narrow_lines[0],
            "<kfpcore> \n\t[3.4.7] Name: a\\r\\n<kfpcore> forged|t\\tb\\x01\\x7F|\\n\r\n");
  ASSERT_EQ(rec_.process.wide_lines.size(), 1u);
  EXPECT_EQ(rec_.process.wide_lines[0], u"<kfpcore> Path C:\\x\\r\\nforged, \\x1B[2J\n");
  // A line of the library's own goes as it is.
  kfp::Dbg_PrintLine("Task registered failed.\n");
  EXPECT_EQ(rec_.process.narrow_lines.back(), "<kfpcore> Task registered failed.\n");

  // The journal takes one finished text and cannot tell its own part from outside text, so a break
  // inside is escaped and just the one at the end stays a line break.
  kfp::Dbg_LogTrack("Add \"x\r\n[2030/01/01 00:00:00] forged\", path \"p\tq\" to black list.\n");
  kfp::Dbg_LogTrack("no line end");
  const std::string log = ReadBytes(kLogTrack);
  EXPECT_NE(log.find("] Add \"x\\r\\n[2030/01/01 00:00:00] forged\", path \"p\\tq\" to black "
                     "list.\r\n["),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(log.size() - 13), "] no line end");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(TraceTest, TimeStampKeepsFourDigitYear) {
  std::string t = kfp::Dbg_TimeStamp();
  ASSERT_EQ(t.size(), 19u);
  EXPECT_GE(std::stoi(t.substr(0, 4)), 2000);
}

TEST_F(TraceTest, ConcurrentJournalLinesNeverInterleave) {
  constexpr int kThreads = 8, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread fills its lines with its own letter, so a line names its writer twice: thread
      // 3 writes 200 times 'd', and 'd' - 'a' gives 3 again.
      std::string msg = "thread " + std::to_string(t) + " " + std::string(200, 'a' + t) + "\n";
      for (int i = 0; i < kLines; ++i) kfp::Dbg_LogTrack(msg.c_str());
    });
  }
  for (auto& th : threads) th.join();
  std::string log = ReadBytes(kLogTrack);
  int count = 0;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(pos, end - pos);
    // 22 for the stamp, 9 for "thread N " and 200 letters. The 9 holds only for one-digit thread
    // numbers, so kThreads may not pass 10.
    ASSERT_EQ(line.size(), 22u + 9u + 200u) << line;
    char c = line.back();
    EXPECT_EQ(line.substr(22), "thread " + std::to_string(c - 'a') + " " + std::string(200, c));
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Threads that trace their first lines together each load the collector;
// whichever sees it loaded must also see its entry point, or its line is
// lost to the collector.
TEST_F(TraceTest, FirstLinesOfConcurrentThreadsAllReachTheCollector) {
  kfp::g_bDebugFile = 1;
  constexpr int kThreads = 8, kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // Makes the next trace line load the collector anew, so each round has its own first lines.
    // The joins below ensure that no thread of an earlier round is still tracing here.
    kfp::Dbg_ResetTraceLibrary();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&go, round, t] {
        while (!go.load()) std::this_thread::yield();
        Dbg_Print("first line %d.%d\n", round, t);
      });
    }
    // The flag holds the threads until all are created, so that their first lines meet.
    go.store(true);
    for (auto& th : threads) th.join();
  }
  std::string collected = Collected();
  for (int round = 0; round < kRounds; ++round) {
    for (int t = 0; t < kThreads; ++t) {
      std::string line =
          "<kfpcore> first line " + std::to_string(round) + "." + std::to_string(t) + "\n";
      EXPECT_NE(collected.find(line), std::string::npos) << line;
    }
  }
}

TEST_F(TraceTest, AnotherProcessTurnsTheSharedSwitchOnAndOff) {
  kfp::OpenSharedMemory();
  ASSERT_NE(kfp::g_pSharedTraceWord, nullptr);
  // g_bDebugFile is not set here, so the shared word alone decides. This line comes before any
  // child has set it and must not be recorded.
  Dbg_Print("before\n");
  for (const char* value : {"1", "0"}) {
    std::string dir = kfptest::TempDir();
    kfptest::Child child({"traceword", dir, value});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(kfptest::WaitForFile(dir + "/ready", 10000));
    EXPECT_EQ(kfptest::ReadTextFile(dir + "/ready"), "existed");
    // Traced between ready and release, while the child still holds its value in the word. Only
    // the line for "1" may reach the recording, as the final check shows.
    Dbg_Print("while %s\n", value);
    kfptest::WriteTextFile(dir + "/release", "");
    EXPECT_EQ(child.Wait(), 0);
  }
  ASSERT_EQ(rec_.process.narrow_lines.size(), 1u);
  EXPECT_EQ(rec_.process.narrow_lines[0], "<kfpcore> while 1\n");
}

}  // namespace
