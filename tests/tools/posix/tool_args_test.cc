// The command lines of the publishing tool and the update server: help on
// standard output with exit code 0, every bad argument refused with 2
// before any work is done.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_env.h"

namespace {

// Wraps the text in single quotes, so the shell takes it as one word and expands nothing in it. A
// quote inside closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. An
// empty string becomes '' and so still counts as an argument.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The exit code stays -1 when the command could not be started or its shell was ended by a signal,
// so it can't be mistaken for any code the tests expect.
struct ToolRun {
  int exit = -1;
  std::string out;
};

// A wrongly accepted server command line would serve until killed: the
// time limit turns that into exit code 124.
ToolRun Tool(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = "timeout 20 " + Quoted(kfptest::BuildDir() + "/bin/" + program);
  for (const std::string& a : args) cmd += " " + Quoted(a);
  ToolRun r;
  // Standard error is thrown away, so only what the tool writes to standard output reaches the
  // result; help printed on the wrong stream would leave it empty.
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end first: a tool still writing could otherwise lose its reader and
  // end by a signal. The result is a wait status, from which the exit code has to be unpacked.
  const int status = pclose(p);
  if (WIFEXITED(status)) r.exit = WEXITSTATUS(status);
  return r;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

TEST(ToolArguments, HelpGoesToStandardOutputWithTheExitCodes) {
  const std::vector<std::vector<std::string>> cases = {
      {"kfp-publish", "--help"},
      {"kfp-publish", "publish", "--help"},
      {"update-server", "--help"},
      {"update-server", "-h"},
  };
  for (const auto& c : cases) {
    ToolRun r = Tool(c[0], std::vector<std::string>(c.begin() + 1, c.end()));
    EXPECT_EQ(r.exit, 0) << Shown(c);
    EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << Shown(c) << r.out;
    EXPECT_NE(r.out.find("2  bad command line"), std::string::npos) << r.out;
  }
  ToolRun r = Tool("kfp-publish", {"--help"});
  // The blanks around the name make it match a whole word of the command list: "  index " is not
  // found inside "preindex", nor "  publish " inside "kfp-publish".
  for (const char* command :
       {"keys", "index", "preindex", "sign-package", "publish", "place-settings", "place-package",
        "feedback", "fixtures", "init", "stub-program", "zip"})
    EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
}

TEST(ToolArguments, BadArgumentsAreRefusedWithExitCode2) {
  const std::string dir = kfptest::TempDir();
  const std::string file = dir + "/catalogue.xml";
  // This file exists while the path in none is never created, so a row can choose between an input
  // that is there and one that is missing.
  kfptest::WriteTextFile(file, "<x/>");
  const std::string none = dir + "/none";
  // The first entry of each row is the program, the rest its arguments. Most rows bend a single
  // thing in an otherwise plausible line; port 65536, for example, is one above the highest TCP
  // port.
  const std::vector<std::vector<std::string>> cases = {
      {"kfp-publish"},
      {"kfp-publish", "frobnicate"},
      {"kfp-publish", "keys"},
      {"kfp-publish", "keys", dir + "/m", "--colour", "blue"},
      {"kfp-publish", "keys", dir + "/m", "--http-base"},
      {"kfp-publish", "index", dir, none, "M", dir + "/out.dat"},
      {"kfp-publish", "index", dir, file, "M"},
      {"kfp-publish", "publish", dir, dir, "Beta", "0", "M", file},
      {"kfp-publish", "publish", dir, dir, "Release", "3", "M", file},
      {"kfp-publish", "publish", dir, dir, "Release", "x", "M", file},
      {"kfp-publish", "publish", dir, dir, "Release", "0", "M", file, none},
      {"kfp-publish", "place-settings", dir, "release", file},
      {"kfp-publish", "sign-package", dir},
      {"kfp-publish", "zip", dir + "/out.zip"},
      {"kfp-publish", "zip", dir + "/out.zip", file, none},
      {"kfp-publish", "fixtures", dir, "extra"},
      {"update-server"},
      {"update-server", "--root", dir},
      {"update-server", "--port", "0"},
      {"update-server", "--root", none, "--port", "0"},
      {"update-server", "--root", dir, "--port", "65536"},
      {"update-server", "--root", dir, "--port", "-1"},
      {"update-server", "--root", dir, "--port", "x"},
      {"update-server", "--root", dir, "--port", "0", "--https-port", "0"},
      {"update-server", "--root", dir, "--port", "0", "--https-port", "0", "--cert", none, "--key",
       none},
      {"update-server", "--root", dir, "--port", "0", "--status", "200"},
      {"update-server", "--root", dir, "--port", "0", "--drop-after", "-5"},
      {"update-server", "--root", dir, "--port", "0", "--stall", "nan"},
      {"update-server", "--root", dir, "--port", "0", "--stall", "86401"},
      {"update-server", "--root", dir, "--port", "0", "--stall-at", "100"},
      {"update-server", "--root", dir, "--port", "0", "--fail-first", "0"},
      {"update-server", "--root", dir, "--port", "0", "--frobnicate"},
      {"update-server", "--root", dir, "--port", "0", "stray"},
  };
  for (const auto& c : cases) {
    // A row with the program name alone gives an empty argument list, since begin() + 1 is then
    // end().
    ToolRun r = Tool(c[0], std::vector<std::string>(c.begin() + 1, c.end()));
    EXPECT_EQ(r.exit, 2) << Shown(c) << "\n" << r.out;
  }
  // Nothing was made on the way.
  EXPECT_FALSE(std::filesystem::exists(dir + "/m"));
  // One zip row names a member that exists before one that doesn't, so an archive begun before all
  // members were checked would show up here.
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.zip"));
}

// init makes a maker's folder with a usable server tree, and refuses a
// base address that names no real server before it writes anything.
TEST(ToolArguments, InitRefusesPlaceholderAddressesAndMakesTheTree) {
  const std::string dir = kfptest::TempDir();
  // Only the path is formed here. The folder must not exist yet, because its absence after each
  // refused row is the proof that nothing was written.
  const std::string site = dir + "/site";
  // The rows cover a missing address, reserved names in either address, swapped schemes, a missing
  // final slash and an empty host. The upper-case a.EXAMPLE would slip through a comparison that
  // minds case.
  const std::vector<std::vector<std::string>> refused = {
      {"init", site},
      {"init", site, "--http-base", "http://127.0.0.1:8080/"},
      {"init", site, "--http-base", "http://updates.invalid/", "--https-base",
       "https://localhost/"},
      {"init", site, "--http-base", "http://127.0.0.1/", "--https-base",
       "https://secure-updates.invalid/"},
      {"init", site, "--http-base", "http://updates.example.com/", "--https-base", "https://a/"},
      {"init", site, "--http-base", "http://a.EXAMPLE/", "--https-base", "https://a/"},
      {"init", site, "--http-base", "https://a/", "--https-base", "https://a/"},
      {"init", site, "--http-base", "http://a/", "--https-base", "http://a/"},
      {"init", site, "--http-base", "http://a", "--https-base", "https://a/"},
      {"init", site, "--http-base", "http:///", "--https-base", "https://a/"},
  };
  for (const auto& c : refused) {
    ToolRun r = Tool("kfp-publish", c);
    EXPECT_EQ(r.exit, 2) << Shown(c);
    // All rows share one folder, so this is checked after each of them; a leftover would otherwise
    // be blamed on a later row.
    EXPECT_FALSE(std::filesystem::exists(site)) << Shown(c);
  }
  // Loopback addresses are accepted, unlike the reserved names above. The model name has a slash
  // on purpose, as a file name can't hold one.
  ToolRun r =
      Tool("kfp-publish", {"init", site, "--http-base", "http://127.0.0.1:8080/", "--https-base",
                           "https://localhost:8443/", "--model", "KB 15/2"});
  ASSERT_EQ(r.exit, 0) << r.out;
  const std::string ini = kfptest::ReadTextFile(site + "/maker/kfpsettings.ini");
  EXPECT_NE(ini.find("HttpBase=http://127.0.0.1:8080/\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("HttpsBase=https://localhost:8443/\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find(".invalid"), std::string::npos) << ini;
  // In file names the slash of the model becomes an underscore and the blank stays: "KB 15/2"
  // gives "KB 15_2.dat", in the Release and the Debug folder alike.
  for (const char* file :
       {"/server/pub/KELO/FleetPatch/Release/Notebook/KB 15_2.dat",
        "/server/pub/KELO/FleetPatch/Debug/Notebook/KB 15_2.dat",
        "/server/pub/KELO/FleetPatch/Packages/sample-hotfix-1.zip",
        "/server/pub/KELO/FleetPatch/Services/Notebook/Setting/Release/osname.idx",
        "/catalogue.xml"})
    EXPECT_TRUE(std::filesystem::exists(site + file)) << file;
  const std::string catalogue = kfptest::ReadTextFile(site + "/catalogue.xml");
  // Inside the catalogue the model keeps its slash; only the file name is changed.
  EXPECT_NE(catalogue.find("<product name=\"KB 15/2\""), std::string::npos) << catalogue;
  // A second init never writes over the first.
  EXPECT_EQ(Tool("kfp-publish", {"init", site, "--http-base", "http://127.0.0.1/", "--https-base",
                                 "https://localhost/"})
                .exit,
            1);
  // The second call gave addresses without ports, so settings written anew would differ from the
  // text read after the first call. Its code is 1 and not 2, because its arguments are well
  // formed.
  EXPECT_EQ(kfptest::ReadTextFile(site + "/maker/kfpsettings.ini"), ini);
}

TEST(ToolArguments, KeysTakesItsAddressesAfterTheFolder) {
  const std::string maker = kfptest::TempDir() + "/maker";
  // The options come in the reverse order and in both spellings, the value as an argument of its
  // own and joined with an equals sign.
  ToolRun r = Tool("kfp-publish", {"keys", maker, "--https-base", "https://updates.test/",
                                   "--http-base=http://updates.test/"});
  ASSERT_EQ(r.exit, 0);
  // The whole output is compared, so any further line on standard output fails the test.
  EXPECT_EQ(r.out, maker + "/kfpsettings.ini\n");
  const std::string ini = kfptest::ReadTextFile(maker + "/kfpsettings.ini");
  EXPECT_NE(ini.find("HttpBase=http://updates.test/\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("HttpsBase=https://updates.test/\r\n"), std::string::npos) << ini;
}

}  // namespace
