// Index command texts: the split at the separator, the program name the
// Authenticode check looks at, and the runner of the step commands.
#include "install/command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "support/child_process.h"
#include "support/platform_scratch.h"
#include "support/seam.h"
#include "support/test_env.h"

namespace {

using kfp::SysError;
using std::u16string;

// CURDIR as the run sets it, removed again afterwards.
class ScopedCurDir {
 public:
  // The guard sets and removes the variable through kfp::Sys(), so both calls act on whichever
  // platform is installed at that moment. In RunnerTest it is a local of the test body and so is
  // gone before TearDown restores the platform.
  explicit ScopedCurDir(const char16_t* value) { kfp::Sys().environment->Set(u"CURDIR", value); }
  ~ScopedCurDir() { kfp::Sys().environment->Set(u"CURDIR", nullptr); }
};

// The name becomes the suffix of the generated test, so it has to be unique in the table and hold
// nothing but letters, digits and underscores.
struct SplitCase {
  const char* name;
  const char16_t* text;
  const char16_t* program;
  const char16_t* parameters;
};

class SplitCommandTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandTest, ProgramAndParameters) {
  kfp::CommandParts parts = kfp::SplitCommand(GetParam().text);
  EXPECT_EQ(parts.program, GetParam().program);
  EXPECT_EQ(parts.parameters, GetParam().parameters);
}

// The kind of separator decides before its position does: %%% is looked for first, then @@@, then
// %%. So "a@@@b%%%c" splits at the later %%% and keeps "a@@@b" as the program. In "a%%%%b" the
// first three signs are the separator and the fourth stays with the parameters as "%b".
const SplitCase kSplitCases[] = {
    {"Percent3", u"setup.exe%%%/s /v", u"setup.exe", u"/s /v"},
    {"At3", u"setup.exe@@@/s /v", u"setup.exe", u"/s /v"},
    {"Percent2", u"setup.exe%%/s /v", u"setup.exe", u"/s /v"},
    {"Percent3WinsOverEarlierAt3", u"a@@@b%%%c", u"a@@@b", u"c"},
    {"At3WinsOverEarlierPercent2", u"a%%b@@@c", u"a%%b", u"c"},
    {"NoSeparator", u"setup.exe /s", u"setup.exe /s", u""},
    {"NothingAfterSeparator", u"setup.exe%%%", u"setup.exe", u""},
    {"FourPercentSplitsAtTheFirstThree", u"a%%%%b", u"a", u"%b"},
};
// The lambda names the tests after their row, so a failure reads as ProgramAndParameters/At3
// rather than as an index.
INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& i) { return i.param.name; });

struct ExtractCase {
  const char* name;
  const char16_t* command;
  const char16_t* program;
};

class ExtractCommandProgramTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractCommandProgramTest, ProgramFileName) {
  // The folder has capitals and a space, so the CurDirExpandsBeforeTheSplit row shows expansion
  // and lower-casing together: "%CURDIR%\Setup.exe%%%/s" gives "c:\pkg dir\setup.exe".
  ScopedCurDir curdir(u"C:\\Pkg Dir");
  char16_t out[kfp::kProgramNameChars];
  // The buffer starts out non-empty, so the Empty row passes only if the call itself writes the
  // terminator.
  out[0] = u'x';
  kfp::ExtractCommandProgram(GetParam().command, out);
  EXPECT_EQ(u16string(out), GetParam().program);
}

const ExtractCase kExtractCases[] = {
    {"PlainProgramLowerCased", u"Setup.EXE%%%/S", u"setup.exe"},
    {"At3Separator", u"Install.exe@@@-q", u"install.exe"},
    {"Percent2Separator", u"tool.exe%%-q", u"tool.exe"},
    {"QuotedProgram", u"\"Sub Dir\\App Setup.exe\"%%%/s", u"sub dir\\app setup.exe"},
    {"QuotedMsiProgram", u"\"Driver.MSI\"%%%", u"driver.msi"},
    {"QuotedBatchProgram", u"\"run it.bat\"@@@x", u"run it.bat"},
    {"QuoteNotAfterExtensionKeepsQuotes", u"\"setup\".exe%%%/s", u"\"setup\".exe"},
    {"MsiexecQuotedPackage", u"msiexec.exe%%%/i \"Pkg.msi\" /qn", u"Pkg.msi"},
    {"MsiexecWordPackage", u"MSIEXEC%%%/qn /i pkg.msi REBOOT=0", u"pkg.msi"},
    {"MsiexecWordTestIsCaseSensitive", u"msiexec%%%/i A.MSI b.msi", u"b.msi"},
    {"MsiexecProductCodeUninstall", u"msiexec.exe%%%/x {11111111-2222-3333-4444-555555555555} /qn",
     u"msiexec.exe"},
    {"MsiexecWithoutParameters", u"msiexec.exe", u"msiexec.exe"},
    {"BatchFile", u"Update.bat%%%", u"update.bat"},
    {"NoSeparatorIsTheWholeText", u"setup.exe /s /v", u"setup.exe /s /v"},
    {"CurDirExpandsBeforeTheSplit", u"%CURDIR%\\Setup.exe%%%/s", u"c:\\pkg dir\\setup.exe"},
    {"UnknownVariableStays", u"%NO_SUCH_VAR_KFP%\\a.exe%%%", u"%no_such_var_kfp%\\a.exe"},
    {"Empty", u"", u""},
};
INSTANTIATE_TEST_SUITE_P(Cases, ExtractCommandProgramTest, testing::ValuesIn(kExtractCases),
                         [](const testing::TestParamInfo<ExtractCase>& i) { return i.param.name; });

TEST(ExtractCommandProgram, LongResultIsCutAndAnOverlongExpansionFailsClosed) {
  char16_t out[kfp::kProgramNameChars];
  u16string name(300, u'a');
  kfp::ExtractCommandProgram((name + u".exe").c_str(), out);
  // The 304 characters are cut to one less than the buffer size, which leaves room for the
  // terminator.
  EXPECT_EQ(kfp::StrLen(out), kfp::kProgramNameChars - 1);
  // Expanded, the text would not fit: it is taken as written, so the name
  // still holds the variable and names no file of the package.
  ScopedCurDir curdir(u16string(250, u'd').c_str());
  // The 250 characters of the variable and the 15 that follow it make 265. The split and the
  // lower-casing still take place on the unexpanded text, hence %curdir% in the result.
  kfp::ExtractCommandProgram(u"%CURDIR%\\setup.exe%%%/s", out);
  EXPECT_EQ(u16string(out), u"%curdir%\\setup.exe");
  // The buffer still holds the previous name here, so a null command has to clear it.
  kfp::ExtractCommandProgram(nullptr, out);
  EXPECT_EQ(out[0], 0);
}

// ---- the runner ------------------------------------------------------------

// A child that reports its end at the n-th look.
class CountdownChild : public kfp::ChildProcess {
 public:
  // The count lives outside the child because the runner owns the child and may destroy it before
  // the test reads how often it was asked.
  CountdownChild(int looks, int* seen) : looks_(looks), seen_(seen) {}
  // A wait of 0 ms is a poll: the runner must not block here, or messages would go unpumped. With
  // looks set to 3 the answers are false, false, true.
  bool Wait(uint32_t ms) override {
    EXPECT_EQ(ms, 0u);
    return ++*seen_ >= looks_;
  }
  // No exit code is on offer, yet a run with this child returns 1, so that result does not depend
  // on reading one.
  bool ExitCode(uint32_t*) override { return false; }

 private:
  int looks_;
  int* seen_;
};

// Records each start; answers it itself (the programs named do not exist)
// unless `real`.
class RecordingShell : public kfp::ProcessesWrapper, public kfptest::Observer {
 public:
  using ProcessesWrapper::ProcessesWrapper;
  std::vector<kfp::ShellExecuteRequest> requests;
  int child_looks = 3;  // 0: no process comes back
  bool real = false;
  int looks = 0;
  int pumps = 0;
  SysError ShellExecute(const kfp::ShellExecuteRequest& r,
                        std::unique_ptr<kfp::ChildProcess>* child) override {
    requests.push_back(r);
    if (real) return ProcessesWrapper::ShellExecute(r, child);
    kfptest::CensusNoteInjection("processes: start");
    if (child_looks > 0) child->reset(new CountdownChild(child_looks, &looks));
    return SysError::Ok();
  }
  void PumpMessages() override { ++pumps; }
};

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    kfptest::ResetModuleState();
    kfp::g_bDebugFile = 1;
    // A copy of the current platform with two services replaced; the rest, such as the environment
    // that ScopedCurDir changes, stays as it was.
    kfp::Platform p = kfptest::CurrentPlatform();
    p.processes = &shell_;
    p.process = &rec_;
    scope_.Install(p);
  }
  void TearDown() override {
    scope_.Restore();
    kfp::g_bDebugFile = 0;
  }
  // Looks for a part of a line in both the narrow and the wide trace, so a test need not know
  // which of them a message goes to, and a negative check covers both.
  bool Traced(const std::string& text) {
    for (const auto& l : rec_.narrow_lines)
      if (l.find(text) != std::string::npos) return true;
    for (const auto& l : rec_.wide_lines)
      if (kfp::ToUtf8(l).find(text) != std::string::npos) return true;
    return false;
  }

  RecordingShell shell_{kfptest::RealPlatform().processes};
  kfptest::RecordingProcess rec_;
  // Declared after the two objects it points the platform at, so it is destroyed before them.
  kfptest::FixturePlatform scope_;
};

TEST_F(RunnerTest, StartsHiddenWithDefaultVerbAndPumpsUntilTheEnd) {
  ScopedCurDir curdir(u"C:\\Work");
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\Work", u"%CURDIR%\\setup.exe%%%/s /v", 4242), 1);
  ASSERT_EQ(shell_.requests.size(), 1u);
  const kfp::ShellExecuteRequest& r = shell_.requests[0];
  EXPECT_EQ(r.verb, u"");
  EXPECT_EQ(r.file, u"C:\\Work\\setup.exe");
  EXPECT_EQ(r.parameters, u"/s /v");
  EXPECT_EQ(r.directory, u"C:\\Work");
  EXPECT_EQ(r.show, kfp::kSwHide);
  // Every look at the process follows a pump and a 100 ms pause.
  EXPECT_EQ(shell_.looks, 3);
  EXPECT_EQ(shell_.pumps, 3);
  EXPECT_TRUE(
      Traced("Proc_RunAndWaitTimeout - Dir : \"C:\\Work\", File : \"C:\\Work\\setup.exe\", "
             "Parameters : \"/s /v\"\n"));
  EXPECT_TRUE(Traced("Will sleep for 4242 ms all the way\n"));
}

TEST_F(RunnerTest, SeparatorsAndEmptyParameters) {
  shell_.child_looks = 0;  // the shell handed it on: nothing to wait for
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"a.exe@@@-x -y", 0), 1);
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"a.exe%%-x -y", 0), 1);
  // Both separators are present and %%% wins, so the program keeps "@@@-x" as part of its name.
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"a.exe@@@-x%%%-y", 0), 1);
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"a.exe%%%", 0), 1);
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"doc.msi", 0), 1);
  ASSERT_EQ(shell_.requests.size(), 5u);
  EXPECT_EQ(shell_.requests[0].parameters, u"-x -y");
  EXPECT_EQ(shell_.requests[1].parameters, u"-x -y");
  EXPECT_EQ(shell_.requests[2].file, u"a.exe@@@-x");
  EXPECT_EQ(shell_.requests[2].parameters, u"-y");
  EXPECT_EQ(shell_.requests[3].file, u"a.exe");
  EXPECT_EQ(shell_.requests[3].parameters, u"");
  EXPECT_EQ(shell_.requests[4].file, u"doc.msi");
  // Without a child the wait loop is not entered, so nothing is pumped and the start alone gives
  // the result 1.
  EXPECT_EQ(shell_.pumps, 0);
}

TEST_F(RunnerTest, StartFailureAndOverlongCommand) {
  shell_.real = true;  // the program is missing for real
  kfptest::ScratchFolder dir;
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(dir.path().c_str(), u"missing.exe%%%/s", 0), 0);
  EXPECT_TRUE(Traced("Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n"));
  EXPECT_FALSE(Traced("Will sleep for"));
  // Cut short by the expansion buffer, it would start something else.
  ScopedCurDir curdir(u16string(1100, u'd').c_str());
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", u"%CURDIR%\\a.exe", 0), 0);
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(u"C:\\W", nullptr, 0), 0);
  EXPECT_EQ(shell_.requests.size(), 1u);
}

// A step program named with a folder starts only from the package's
// working folder (or below it) or the system folder, by its full path; any
// other counts as missing. Bare names are left to the shell's search.
TEST_F(RunnerTest, StepProgramsOnlyFromThePackageOrTheSystemFolder) {
  shell_.child_looks = 0;
  const u16string work = u"C:\\ProgramData\\KELO\\KELO Fleet Patch\\Temp\\5";
  ScopedCurDir curdir(work.c_str());
  u16string system;
  ASSERT_TRUE(kfp::Sys().environment->Expand(u"%windir%\\System32\\cmd.exe", 1024, &system));
  const struct {
    u16string command;
    u16string started;  // empty: refused
  } cases[] = {
      {u"%CURDIR%\\setup.exe%%%/s", work + u"\\setup.exe"},
      {u"\"%CURDIR%\\sub dir\\setup.exe\"%%%/s", work + u"\\sub dir\\setup.exe"},
      {u"bin\\tool.exe%%%/s", work + u"\\bin\\tool.exe"},
      {u"install.bat", u"install.bat"},
      {u"msiexec%%%/i \"%CURDIR%\\a.msi\" /qn", u"msiexec"},
      {u"C:\\Windows\\System32\\msiexec.exe%%%/x {0000}", u"C:\\Windows\\System32\\msiexec.exe"},
      {u"%windir%\\System32\\cmd.exe%%%/c x.cmd", system},
      {u"Z:\\bin\\sh%%%-c \"touch /tmp/x\"", u""},
      {u"C:\\Windows\\System32\\..\\explorer.exe", u""},
      {u"%CURDIR%\\..\\6\\setup.exe", u""},
      {u"..\\6\\setup.exe", u""},
      {u"\\\\server\\share\\setup.exe", u""},
      {u"C:\\Users\\Public\\run.cmd", u""},
      {u"\\setup.exe", u""},
      {u"%CURDIR%\\CON", u""},
      {u"setup.exe:stream", u""},
  };
  for (const auto& c : cases) {
    shell_.requests.clear();
    rec_.ClearLines();
    const int r = kfp::RunStepCommand(work.c_str(), c.command.c_str());
    if (c.started.empty()) {
      EXPECT_EQ(r, 0) << kfp::ToUtf8(c.command);
      EXPECT_TRUE(shell_.requests.empty()) << kfp::ToUtf8(c.command);
      EXPECT_TRUE(Traced("Proc_RunAndWaitTimeout - ShellExecuteEx function fail\n"));
    } else {
      EXPECT_EQ(r, 1) << kfp::ToUtf8(c.command);
      ASSERT_EQ(shell_.requests.size(), 1u) << kfp::ToUtf8(c.command);
      EXPECT_EQ(shell_.requests[0].file, c.started) << kfp::ToUtf8(c.command);
      EXPECT_EQ(shell_.requests[0].directory, work);
    }
  }
  // The export runs what its caller names, as before.
  shell_.requests.clear();
  EXPECT_EQ(kfp::Proc_RunAndWaitTimeout(work.c_str(), u"Z:\\bin\\true", 0), 1);
  ASSERT_EQ(shell_.requests.size(), 1u);
  EXPECT_EQ(shell_.requests[0].file, u"Z:\\bin\\true");
}

// The export of the built library, starting the real full-screen probe
// companion (it writes its folder and arguments to KFP_FSPROBE_FILE).
TEST(ProcRunAndWaitTimeoutExport, RunsTheCompanionWithItsSwitches) {
  std::string log = kfptest::TempDir() + "/fsprobe.log";
  kfptest::SetEnv("KFP_FSPROBE_FILE", log.c_str());
#ifdef _WIN32
  std::string lib = kfptest::BuildDir() + "/bin/kfpcore.dll";
#else
  std::string lib = "Z:" + kfptest::BuildDir() + "/bin/libkfpcore.so";
#endif
  u16string path = kfp::FromUtf8(lib);
  for (auto& c : path)
    if (c == u'/') c = u'\\';
  std::unique_ptr<kfp::Library> library;
  ASSERT_TRUE(kfp::Sys().process->LoadLibrary(path, &library).ok()) << lib;
  using Fn = int (*)(const char16_t*, const char16_t*, uint32_t);
  auto fn = reinterpret_cast<Fn>(library->Symbol("Proc_RunAndWaitTimeout"));
  ASSERT_NE(fn, nullptr);
  kfptest::ScratchFolder dir;
  const std::string leaf = kfp::ToUtf8(dir.path().substr(dir.path().rfind(u'\\') + 1));
  // The parameters are split by the Windows command-line rules; a quoted
  // program name starts the program.
  const struct {
    u16string command;
    const char* args;  // what the companion journals after its folder
  } cases[] = {
      {kfp::HostFolder() + u"fsprobe.exe%%%-a -b", " args=2\narg=-a\narg=-b\n"},
      {u"\"" + kfp::HostFolder() + u"fsprobe.exe\"%%%-a -b", " args=2\narg=-a\narg=-b\n"},
      {kfp::HostFolder() + u"fsprobe.exe%%%\"C:\\KELO Fleet Patch\\a.bin\" /x",
       " args=2\narg=C:\\KELO Fleet Patch\\a.bin\narg=/x\n"},
      {kfp::HostFolder() + u"fsprobe.exe%%%say \\\"hi\\\" \"a b\" c",
       " args=4\narg=say\narg=\"hi\"\narg=a b\narg=c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kfp::ToUtf8(c.command));
    std::remove(log.c_str());
    EXPECT_EQ(fn(dir.path().c_str(), c.command.c_str(), 0), 1);
    const std::string text = kfptest::ReadTextFile(log);
    const size_t at = text.find(leaf + " args=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + leaf.size()), c.args) << text;
  }
  u16string missing = kfp::HostFolder() + u"no-such-program.exe%%%-a";
  EXPECT_EQ(fn(dir.path().c_str(), missing.c_str(), 0), 0);
  library.reset();
  kfptest::SetEnv("KFP_FSPROBE_FILE", nullptr);
  std::remove(log.c_str());
}

}  // namespace
