// Process services: paths, libraries and the ANSI code page.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"

namespace {

using namespace kfp;

// Checks the process services through the shared interface, with expectations that do not depend
// on the machine's folder layout: the shape of the program's path, the failure code for a missing
// library, the ANSI code page and plausible clock values. The tests share no state and can run in
// any order.
TEST(ProcessTest, HostPathIsAFullWindowsPathOfTheTestProgram) {
  u16string path = Sys().process->HostExecutablePath();
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path[1], u':');
  EXPECT_EQ(path[2], u'\\');
  u16string file = path.substr(path.find_last_of(u'\\') + 1);
  EXPECT_TRUE(StartsWith(ToUpper(file), u"KFPCORE_TESTS")) << ToUtf8(path);
  // Statically linked: the core's module is the program itself.
  EXPECT_TRUE(EqualsNoCase(Sys().process->ModulePath(), path));
}

TEST(ProcessTest, LoadLibraryOfAMissingFileFailsWithModNotFound) {
  kfptest::ScratchFolder dir;
  std::unique_ptr<Library> lib;
  // The path is a full one inside an existing folder, so only the file itself is missing.
  EXPECT_EQ(Sys().process->LoadLibrary(dir / u"missing.dll", &lib).code, kErrModNotFound);
  EXPECT_FALSE(lib);
}

TEST(ProcessTest, AnsiIsWindows1252WithQuestionMarks) {
  EXPECT_EQ(Sys().process->ToAnsi(u"café €"), "caf\xE9 \x80");
  // Each character outside the code page becomes one question mark, so two characters give two.
  EXPECT_EQ(Sys().process->ToAnsi(u"日本"), "??");
  EXPECT_EQ(Sys().process->FromAnsi("caf\xE9 \x80"), u"café €");
}

TEST(ProcessTest, LocalTimeIsPlausible) {
  LocalTime t = Sys().process->GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  // Days are counted from 0, so 6 is the last one.
  EXPECT_LE(t.day_of_week, 6);
  EXPECT_LE(t.milliseconds, 999);
  uint16_t lang = 0;
  EXPECT_TRUE(Sys().process->UserDefaultUILanguage(&lang));
  EXPECT_NE(lang, 0);
}

}  // namespace
