// LogGDPR: one stamped line in GDPR.log, the same line in the journal and
// the trace.
#include <gtest/gtest.h>

#include <string>

#include "state/module.h"
#include "diag/trace.h"
#include "kfpcore.h"
#include "support/seam.h"

namespace {

const std::u16string kGdprLog = std::u16string(kfp::kDataFolder) + u"GDPR.log";
const std::u16string kJournal = std::u16string(kfp::kDataFolder) + u"logtrack.txt";

// 7 March 2024, 09:05:02.
class FixedClock : public kfptest::RecordingProcess {
 public:
  kfp::LocalTime GetLocalTime() override {
    kfptest::CensusNoteInjection("process: clock");
    // The day is the fourth value, 7; the 4 before it appears nowhere in the expected line.
    return {2024, 3, 4, 7, 9, 5, 2, 0};
  }
};

TEST(LogGdpr, AppendsOneStampedLinePerCallToGdprLogAndTheJournal) {
  kfptest::ResetModuleState();
  kfptest::MakeDirs(kfp::kDataFolder);
  kfp::Sys().files->DeleteFile(kGdprLog);
  // Only what is added after this point is examined, as the journal is not deleted first.
  const size_t journal_before = kfptest::ReadBytes(kJournal).size();
  FixedClock clock;
  {
    kfptest::ScopedService<kfp::Process> use(&kfp::Platform::process, &clock);
    kfp::g_bDebugFile = 1;
    LogGDPR();
    LogGDPR();
    kfp::g_bDebugFile = 0;
  }

  // The time appears twice, with slashes in the stamp and with dashes in the message.
  const std::string line = "[2024/03/07 09:05:02] [3.5.1] Display GDPR at 2024-03-07 09:05:02\r\n";
  EXPECT_EQ(kfptest::ReadBytes(kGdprLog), line + line);
  // Other test processes may write the journal meanwhile.
  std::string added = kfptest::ReadBytes(kJournal).substr(journal_before);
  size_t first = added.find(line);
  ASSERT_NE(first, std::string::npos);
  // The search resumes after the first hit, so two separate lines are needed but other writers'
  // lines may stand between them.
  EXPECT_NE(added.find(line, first + line.size()), std::string::npos);
  ASSERT_EQ(clock.narrow_lines.size(), 2u);
  // The trace carries the message without the stamp and with a bare newline.
  EXPECT_EQ(clock.narrow_lines[0], "<kfpcore> [3.5.1] Display GDPR at 2024-03-07 09:05:02\n");
  kfp::Sys().files->DeleteFile(kGdprLog);
  kfptest::ResetModuleState();
}

}  // namespace
