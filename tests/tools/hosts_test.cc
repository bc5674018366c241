// The host programs and the diagnostics tool as a script meets them:
// started as programs, their --json output read back, their exit codes
// checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "diag/history.h"
#include "install/run_status.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/seam.h"
#include "support/smbios_builder.h"
#include "support/test_env.h"

namespace {

using kfp::DataFile;

// The test build of the library, by the full path the hosts need.
std::string TestingLibrary() {
#ifdef _WIN32
  // The build folder is given with forward slashes, so the finished path is turned round character
  // by character and has one kind of separator throughout.
  std::string p = kfptest::BuildDir() + "/bin/kfpcore_testing.dll";
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
#else
  return kfptest::BuildDir() + "/bin/libkfpcore_testing.so";
#endif
}

// A maker notebook's SMBIOS structures, for the test build to answer with;
// written anew for each test, whose temporary folders go when it ends.
std::string NotebookIdentityFile() {
  // CheckReportsTheMachineThroughTheExports looks for these values in the program's output:
  // KB15.107 as the bios, KeloBook Pro 15 as the model, and enclosure type 0x0A as "notebook".
  // Change both places together.
  kfptest::SmbiosBuilder b;
  b.Bios("KELO", "KB15.107")
      .System("KELO Computer Inc.", "KeloBook Pro 15", "KB15-0042")
      .Board("KELO Computer Inc.", "KB15-MB", "MB-0042")
      .Enclosure(0x0A)
      .End();
  const std::string file = kfptest::TempDir() + "/notebook.smbios";
  // The table is binary and holds zero bytes, so the string is built from a pair of iterators;
  // built from a char pointer it would end at the first zero.
  kfptest::WriteTextFile(file, std::string(b.table().begin(), b.table().end()));
  return file;
}

struct HostRun {
  int exit = -1;
  std::string out;
};

// With injected set, --library and its path go in front of the caller's arguments, so {"--json",
// "check"} is run as --library <path> --json check, and the environment variable points the test
// build at the notebook's structures. Without it the program gets just what the caller wrote,
// which the tests of help, bad arguments and unloadable libraries need.
HostRun Host(const std::string& program, std::vector<std::string> args, bool injected = true) {
  HostRun r;
  std::vector<std::string> env;
  if (injected) {
    args.insert(args.begin(), {"--library", TestingLibrary()});
    env.push_back("KFP_TEST_SMBIOS=" + NotebookIdentityFile());
  }
  r.exit = kfptest::RunAndCapture(program, args, &r.out, env);
  return r;
}

// One JSON object per run, on one line.
void ExpectJsonObject(const HostRun& r) {
  // The closing line end is taken off first, so that any newline still found below lies inside the
  // output and means a second line. The emptiness check must come before front() and back(), which
  // are undefined on an empty string. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  std::string text = r.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{') << r.out;
  EXPECT_EQ(text.back(), '}') << r.out;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "more than one line: " << r.out;
}

bool Has(const HostRun& r, const std::string& text) {
  return r.out.find(text) != std::string::npos;
}

// Help is asked for without naming a library, so it has to work before one is loaded. The line for
// exit code 3 is expected only of the two host programs.
TEST(HostPrograms, HelpGoesToStandardOutputWithTheExitCodes) {
  for (const char* program : {"FleetPatch.exe", "PatchNotifier.exe", "kfp-diag"}) {
    HostRun r = Host(program, {"--help"}, false);
    EXPECT_EQ(r.exit, 0) << program;
    EXPECT_TRUE(Has(r, "Exit codes:")) << r.out;
    EXPECT_TRUE(Has(r, "2  bad command line")) << r.out;
    // The name is wrapped in a std::string because comparing two char pointers would compare
    // addresses, not text.
    if (std::string(program) != "kfp-diag") {
      EXPECT_TRUE(Has(r, "3  the library cannot be loaded")) << r.out;
    }
  }
  HostRun r = Host("FleetPatch.exe", {"--help"}, false);
  // Two blanks before and one after tie the match to an entry in the command list, so the same
  // word inside a sentence or a longer name does not count.
  for (const char* command :
       {"check", "list", "update", "resume", "uefi", "history", "clean", "library"})
    EXPECT_TRUE(Has(r, std::string("  ") + command + " ")) << command;
  r = Host("kfp-diag", {"--help"}, false);
  for (const char* command : {"status", "trace", "hold-guard"})
    EXPECT_TRUE(Has(r, std::string("  ") + command + " ")) << command;
}

TEST(HostPrograms, BadArgumentsAreRefusedWithExitCode2) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // The hold-guard cases sit on both sides of the accepted range: -1 and 3601 are refused here,
  // while the guard test below passes 0 and 60. An empty list stands for a program started with no
  // arguments at all.
  const std::vector<Case> cases = {
      {"FleetPatch.exe", {}},
      {"FleetPatch.exe", {"frobnicate"}},
      // The machine diagnostics are kfp-diag's, not the host program's.
      {"FleetPatch.exe", {"status"}},
      {"FleetPatch.exe", {"hold-guard", "5"}},
      {"FleetPatch.exe", {"--mode", "beta", "check"}},
      {"FleetPatch.exe", {"list", "--force", "--all"}},
      {"FleetPatch.exe", {"update", "--select", "1,x"}},
      {"FleetPatch.exe", {"update", "--select", ""}},
      {"PatchNotifier.exe", {"--mode", "beta"}},
      {"kfp-diag", {}},
      {"kfp-diag", {"hold-guard", "abc"}},
      {"kfp-diag", {"hold-guard", "-1"}},
      {"kfp-diag", {"hold-guard", "3601"}},
      {"kfp-diag", {"hold-guard"}},
      {"kfp-diag", {"trace", "maybe"}},
      {"kfp-diag", {"trace"}},
      {"kfp-diag", {"library"}},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const auto& a : c.args) shown += " " + a;
    HostRun r = Host(c.program, c.args, false);
    EXPECT_EQ(r.exit, 2) << shown << "\n" << r.out;
  }
  // With --json a refusal must also be one JSON object, and the exit code stays 2.
  HostRun r = Host("FleetPatch.exe", {"--json", "update", "--select", "2,x"}, false);
  EXPECT_EQ(r.exit, 2);
  ExpectJsonObject(r);
  EXPECT_TRUE(Has(r, "\"error\":\"--select takes item indexes")) << r.out;
}

// As the tools people know: global options on either side of the command,
// a version, unknown commands named, errors as JSON under --json, and the
// exit codes once, in the top help.
TEST(HostPrograms, CommandLineConventions) {
  const std::string bad = "relative/kfpcore";
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* text;  // in the output
  };
  const Case cases[] = {
      {{"--json", "--library", bad, "check"}, 3, "\"error\":\"cannot load relative/kfpcore"},
      {{"check", "--json", "--library", bad}, 3, "\"error\":\"cannot load relative/kfpcore"},
      {{"--library", bad, "list", "--json", "--mode", "debug"}, 3, "\"exit\":3}"},
      {{"--json", "bogus"}, 2, "\"error\":\"unknown command 'bogus'; the commands are check, "},
      {{"--library", bad, "bogus", "--json"}, 2, "unknown command 'bogus'"},
      {{"--json"}, 2, "\"error\":\"a command is required; the commands are check, "},
      {{"list", "--frobnicate", "--json"},
       2,
       "\"error\":\"The following argument was not expected"},
      {{"--json", "--mode", "beta", "check"}, 2, "\"error\":\"--mode: beta not in"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    HostRun r = Host("FleetPatch.exe", c.args, false);
    EXPECT_EQ(r.exit, c.exit) << shown << r.out;
    ExpectJsonObject(r);
    EXPECT_TRUE(Has(r, c.text)) << shown << r.out;
    EXPECT_TRUE(Has(r, "\"exit\":" + std::to_string(c.exit) + "}")) << shown << r.out;
  }
  for (const char* program : {"FleetPatch.exe", "PatchNotifier.exe"}) {
    HostRun r = Host(program, {"--version"}, false);
    EXPECT_EQ(r.exit, 0) << program;
    EXPECT_EQ(r.out.rfind(std::string(program) + " 3.", 0), 0u) << r.out;
  }
  EXPECT_EQ(
      Host("PatchNotifier.exe", {"--json", "--frobnicate"}, false).out.rfind("{\"error\":", 0), 0u);
  // Every code the program ends with is in the top help; a command's help
  // points there instead of repeating it.
  HostRun top = Host("FleetPatch.exe", {"--help"}, false);
  for (const char* code :
       {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  ", "  6  ", "  7  ", "  130  "})
    EXPECT_TRUE(Has(top, code)) << code << top.out;
  for (const char* command : {"check", "list", "update", "history"}) {
    HostRun r = Host("FleetPatch.exe", {command, "--help"}, false);
    EXPECT_EQ(r.exit, 0) << command;
    EXPECT_FALSE(Has(r, "Exit codes:\n")) << r.out;
    EXPECT_TRUE(Has(r, "FleetPatch.exe --help")) << r.out;
  }
}

// The maker's two files beside the library are named with their paths
// when missing, and not when present.
TEST(HostPrograms, MissingSettingsAndMessageFilesAreNamed) {
  const std::string lib = TestingLibrary();
  const std::string folder = kfptest::TempDir();
#ifdef _WIN32
  const std::string sep = "\\";
  const std::string copy = folder + sep + "kfpcore_testing.dll";
#else
  const std::string sep = "/";
  const std::string copy = folder + sep + "libkfpcore_testing.so";
#endif
  kfptest::WriteTextFile(copy, kfptest::ReadTextFile(lib));
  for (const char* program : {"FleetPatch.exe", "PatchNotifier.exe"}) {
    std::vector<std::string> args = {"--json", "--library", copy};
    if (std::string(program) == "FleetPatch.exe") args.push_back("check");
    HostRun r = Host(program, args, false);
    ExpectJsonObject(r);
    std::string escaped_folder;
    for (char ch : folder + sep)
      escaped_folder += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_TRUE(Has(r, "\"warnings\":[\"no settings file " + escaped_folder + "kfpsettings.ini: "))
        << r.out;
    EXPECT_TRUE(Has(r, "\"no message file " + escaped_folder + "kfpcore.ini: ")) << r.out;
  }
  // Without settings the index cannot be fetched, and the query says so.
  HostRun list;
  list.exit = kfptest::RunAndCapture("FleetPatch.exe", {"--json", "--library", copy, "list"},
                                     &list.out, {"KFP_TEST_SMBIOS=" + NotebookIdentityFile()});
  EXPECT_EQ(list.exit, 1) << list.out;
  EXPECT_TRUE(Has(list, "\"code\":1879052292,")) << list.out;  // 0x70001004
  EXPECT_TRUE(Has(list, "\"error\":\"the index could not be fetched: ")) << list.out;
  EXPECT_FALSE(Has(list, "up to date")) << list.out;
  // Settings that name a placeholder server: the error names it.
  kfptest::WriteTextFile(folder + sep + "kfpsettings.ini",
                         "[Deployment]\r\nHttpsBase = \"https://secure-updates.invalid/\"\r\n");
  kfptest::WriteTextFile(folder + sep + "kfpcore.ini", "[Strings]\r\n");
  HostRun r = Host("FleetPatch.exe", {"--json", "--library", copy, "check"}, false);
  ExpectJsonObject(r);
  EXPECT_FALSE(Has(r, "warnings")) << r.out;
  list.exit = kfptest::RunAndCapture("FleetPatch.exe", {"--json", "--library", copy, "list"},
                                     &list.out, {"KFP_TEST_SMBIOS=" + NotebookIdentityFile()});
  EXPECT_EQ(list.exit, 1) << list.out;
  EXPECT_TRUE(Has(list, "the settings name a placeholder server, https://secure-updates.invalid/"))
      << list.out;
}

TEST(HostPrograms, LibraryNamesTheLoadedLibraryAndFindsEveryExport) {
  HostRun r = Host("FleetPatch.exe", {"--json", "library"});
  EXPECT_EQ(r.exit, 0) << r.out;
  ExpectJsonObject(r);
  // An empty list here means that each export the program looked up was found. The name checked
  // next is the part that the Windows and the Linux file names share.
  EXPECT_TRUE(Has(r, "\"missing\":[]")) << r.out;
  EXPECT_TRUE(Has(r, "kfpcore_testing")) << r.out;
}

// The guard is a machine-wide name: one process holds it, the next sees it
// held and cannot take it.
TEST(DiagnosticsTool, SeesTheRunGuardHeldByAnotherProcess) {
  // The guard must be free at the start, so this test fails if another process on the machine
  // holds it.
  HostRun r = Host("kfp-diag", {"--json", "status"}, false);
  EXPECT_TRUE(Has(r, "\"guard\":\"free\"")) << r.out;
  const std::string ready = kfptest::TempDir() + "/held";
  kfptest::Child holder("kfp-diag", {"--json", "hold-guard", "60", "--ready", ready});
  ASSERT_TRUE(holder.started());
  // Waiting for the ready file keeps the next status call from running before the child has taken
  // the guard.
  ASSERT_TRUE(kfptest::WaitForFile(ready, 20000));
  r = Host("kfp-diag", {"--json", "status"}, false);
  ExpectJsonObject(r);
  EXPECT_TRUE(Has(r, "\"guard_code\":1879052297")) << r.out;  // 0x70001009
  // The second attempt must fail at once with its own exit code, 7, and report the same guard code
  // that status gave.
  r = Host("kfp-diag", {"--json", "hold-guard", "0"}, false);
  EXPECT_EQ(r.exit, 7) << r.out;
  EXPECT_TRUE(Has(r, "\"code\":1879052297")) << r.out;
}

TEST(HostPrograms, ALibraryThatCannotBeLoadedIsExitCode3) {
  // One path is relative and the other is a full path that leads nowhere. The run is not injected,
  // because Host would otherwise put a second --library in front.
  for (const char* path : {"relative/libkfpcore.so", "Z:\\no\\such\\kfpcore.dll"}) {
    HostRun r = Host("FleetPatch.exe", {"--json", "--library", path, "check"}, false);
    EXPECT_EQ(r.exit, 3) << path;
    ExpectJsonObject(r);
    EXPECT_TRUE(Has(r, "\"error\":\"cannot load ")) << r.out;
    EXPECT_EQ(Host("PatchNotifier.exe", {"--library", path}, false).exit, 3);
  }
}

// A program without a library beside it says where it looked: beside
// itself, and for an installed Linux program in the library folder too.
TEST(HostPrograms, AMissingDefaultLibraryIsNamedWhereItWasLookedFor) {
  const std::string folder = kfptest::TempDir();
#ifdef _WIN32
  const std::string sep = "\\", lib = "kfpcore.dll";
#else
  const std::string sep = "/", lib = "libkfpcore.so";
#endif
  const std::string program = folder + sep + "FleetPatch.exe";
  std::filesystem::copy_file(kfptest::BuildDir() + "/bin/FleetPatch.exe", program);
  HostRun r;
  r.exit = kfptest::RunAndCapture(program, {"--json", "check"}, &r.out);
  EXPECT_EQ(r.exit, 3) << r.out;
  ExpectJsonObject(r);
  std::string beside;
  for (char ch : folder + sep + lib)
    beside += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  EXPECT_TRUE(Has(r, "\"error\":\"cannot load " + beside + ": no such file")) << r.out;
#ifndef _WIN32
  EXPECT_TRUE(Has(r, ", nor " + folder + "/../lib/libkfpcore.so")) << r.out;
#endif
  EXPECT_TRUE(Has(r, "(--library names another)")) << r.out;
}

TEST(HostPrograms, CheckReportsTheMachineThroughTheExports) {
  HostRun r = Host("FleetPatch.exe", {"--json", "check"});
  EXPECT_EQ(r.exit, 0) << r.out;
  ExpectJsonObject(r);
  EXPECT_TRUE(Has(r, "\"model\":\"KeloBook Pro 15\"")) << r.out;
  EXPECT_TRUE(Has(r, "\"bios\":\"KB15.107\"")) << r.out;
  EXPECT_TRUE(Has(r, "\"enclosure\":\"notebook\"")) << r.out;
  EXPECT_TRUE(Has(r, "\"supported\":true,\"is_supported\":1")) << r.out;
  // The people's form says the same.
  r = Host("FleetPatch.exe", {"check"});
  EXPECT_TRUE(Has(r, "supported    : yes (IsSupported = 1)")) << r.out;
}

TEST(HostPrograms, HistoryListsTheEntriesAsTheLogHoldsThem) {
  kfp::Sys().files->DeleteFile(DataFile(u"log.xml"));
  HostRun r = Host("FleetPatch.exe", {"--json", "history"});
  EXPECT_EQ(r.exit, 4);  // nothing to show, as nothing to clear below
  EXPECT_TRUE(Has(r, "\"count\":0,\"entries\":[]")) << r.out;
  kfp::WriteLog(1, 0, u"Installed and verified.", 2, u"Audio \"HD\" & more", u"6.0.9.2", 0);
  kfp::WriteLog(0, 0, u"The installation failed.", 3, u"Control Center", u"1.5", 1);
  r = Host("FleetPatch.exe", {"--json", "history"});
  EXPECT_EQ(r.exit, 0) << r.out;
  ExpectJsonObject(r);
  EXPECT_TRUE(Has(r, "\"count\":2")) << r.out;
  EXPECT_TRUE(Has(r,
                  "\"success\":true,\"type\":2,\"name\":\"Audio \\\"HD\\\" & more\","
                  "\"version\":\"6.0.9.2\",\"description\":\"Installed and verified.\""))
      << r.out;
  EXPECT_TRUE(Has(r, "\"success\":false,\"type\":3,\"name\":\"Control Center\"")) << r.out;
  r = Host("FleetPatch.exe", {"--json", "clear"});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_TRUE(Has(r, "\"had_history\":true,\"cleared\":true")) << r.out;
  EXPECT_FALSE(kfptest::Exists(DataFile(u"log.xml")));
  EXPECT_EQ(Host("FleetPatch.exe", {"clear"}).exit, 4);  // nothing left to clear
}

TEST(HostPrograms, CleanAndResumeWithoutAPendingRun) {
  kfptest::MakeDirs(DataFile(u"Temp\\4"));
  kfp::Sys().files->DeleteFile(DataFile(u"process.xml"));
  HostRun r = Host("FleetPatch.exe", {"--json", "clean"});
  EXPECT_EQ(r.exit, 0) << r.out;
  ExpectJsonObject(r);
  EXPECT_TRUE(Has(r, "\"code\":1,\"code_name\":\"success\"")) << r.out;
  EXPECT_FALSE(kfptest::Exists(DataFile(u"Temp")));
  r = Host("FleetPatch.exe", {"--json", "resume"});
  EXPECT_EQ(r.exit, 4) << r.out;
  EXPECT_TRUE(Has(r, "\"pending\":false")) << r.out;
  // The UEFI step belongs to the process whose run staged it.
  r = Host("FleetPatch.exe", {"--json", "uefi"});
  EXPECT_EQ(r.exit, 4) << r.out;
  EXPECT_TRUE(Has(r, "\"uefi_flashed\":false")) << r.out;
  kfp::DelUpdateFlag();
}

}  // namespace
