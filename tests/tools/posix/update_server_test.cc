// The loopback update server that the download tests run against: ranges,
// refusals, each fault switch, the request log, HTTPS and the command line.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/test_env.h"
#include "update_server.h"

// Each test but the last runs the server inside the test process on a loopback port and compares
// what an httplib client receives with bytes computed afresh. The fixture makes a new scratch
// folder for every test, holding the served root, a file beside it and two links. A test starts
// the server first, with or without faults, and only then makes its client, which needs the port
// chosen at the start. The last test spawns the built program instead, handing on this
// environment, and learns the port from its output.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The range table, the expected lengths and the resume offsets are written out for this size and
// have to change with it.
constexpr int kSize = 10000;
// The blank must arrive percent-encoded and be served decoded.
const char kPath[] = "/pub/All-in-one%20PCs/m.dat";

// The bytes repeat only after 251 positions, as 251 is prime: the values run 0, 7, 14 and so on,
// and position 36 gives 252 % 251 = 1. A slice taken at a slightly wrong offset therefore never
// compares equal.
std::string Pattern() {
  std::string s(kSize, '\0');
  for (int i = 0; i < kSize; ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// served right after the call.
void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A file that can't be opened reads as an empty string, which then fails the caller's comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char tmpl[] = "/tmp/kfp-server-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "root";
    WriteFile(root_ / "pub" / "All-in-one PCs" / "m.dat", Pattern());
    // This lies next to the root, within reach only of a request that gets out of it. Of the two
    // links, escape leads out to this folder and inside leads back into the root.
    WriteFile(dir_ / "outside.txt", "secret");
    fs::create_directory_symlink(dir_, root_ / "escape");
    fs::create_directory_symlink(root_ / "pub", root_ / "inside");
  }

  void TearDown() override {
    // The server stops before its folder goes, so it isn't still reading or logging there. The
    // removal doesn't follow the links, one of which points back at this folder, and the error
    // code keeps a failure from throwing.
    server_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Start(const kfptool::UpdateServerFaults& faults = {}) {
    kfptool::UpdateServerOptions opt;
    opt.root = root_.string();
    opt.log_file = (dir_ / "requests.log").string();
    opt.faults = faults;
    std::string error;
    ASSERT_TRUE(server_.Start(opt, &error)) << error;
  }

  // Call it after Start(), because the port is read here.
  httplib::Client Client() {
    httplib::Client cli("127.0.0.1", server_.http_port());
    cli.set_url_encode(false);  // targets go out exactly as written
    return cli;
  }

  // dir_ is the whole scratch folder and root_ the served part of it; the request log and the
  // certificates go beside the root.
  fs::path dir_, root_;
  kfptool::UpdateServer server_;
};

TEST_F(UpdateServerTest, AnswersRangesWith206AndTheSlice) {
  // For a file of 10000 bytes, "bytes=-5" means the last five, from 10000 - 5 = 9995. An end of
  // 20000 is cut to the last byte, 9999, which leaves 10 bytes from 9990. A start of 10000 is just
  // past the end, so the answer is 416 and names only the size.
  struct Case {
    const char* range;  // "" for none
    int status;
    int first, count;
    const char* content_range;
  } cases[] = {
      {"", 200, 0, kSize, ""},
      {"bytes=1000-", 206, 1000, 9000, "bytes 1000-9999/10000"},
      {"bytes=10-19", 206, 10, 10, "bytes 10-19/10000"},
      {"bytes=9990-20000", 206, 9990, 10, "bytes 9990-9999/10000"},
      {"bytes=-5", 206, 9995, 5, "bytes 9995-9999/10000"},
      {"bytes=10000-", 416, 0, 0, "bytes */10000"},
  };
  Start();
  auto cli = Client();
  const std::string file = Pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    auto res = cli.Get(kPath, headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    // An absent header reads as an empty string, so the row without a range also checks that none
    // is sent.
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.count));
      EXPECT_EQ(res->body, file.substr(c.first, c.count));
    }
  }

  auto head = cli.Head(kPath);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10000");
  EXPECT_TRUE(head->body.empty());
}

TEST_F(UpdateServerTest, MissingFileIs404WithReadableBody) {
  Start();
  auto res = Client().Get("/pub/none.dat");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 Not Found\n");
}

TEST_F(UpdateServerTest, RefusesPathsLeavingTheRoot) {
  Start();
  auto cli = Client();
  // The targets climb with plain dots, encoded dots, encoded slashes and a link. The third decodes
  // to /pub/../../../outside.txt, so a check made before decoding would miss part of its climb.
  for (const char* target : {"/../outside.txt", "/%2e%2e/outside.txt",
                             "/pub/..%2f..%2f../outside.txt", "/escape/outside.txt"}) {
    SCOPED_TRACE(target);
    auto res = cli.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body.find("secret"), std::string::npos);
  }
  // A link that stays inside the root is served.
  auto res = cli.Get("/inside/All-in-one%20PCs/m.dat");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(UpdateServerTest, IgnoreRangeSendsTheWholeFile) {
  kfptool::UpdateServerFaults f;
  f.ignore_range = true;
  Start(f);
  auto res = Client().Get(kPath, {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Range"));
  EXPECT_EQ(res->body, Pattern());
}

TEST_F(UpdateServerTest, DropAfterClosesMidBodyThenRangeResumes) {
  kfptool::UpdateServerFaults f;
  f.drop_after = 3000;
  // Only the first request is cut off; the second must be served normally for the resume to work.
  f.fail_first = 1;
  Start(f);
  auto cli = Client();
  std::string got;
  // The pieces are collected here because the request as a whole fails and leaves no response to
  // take a body from. Returning true asks for more.
  auto res = cli.Get(kPath, [&](const char* data, size_t n) {
    got.append(data, n);
    return true;
  });
  EXPECT_FALSE(res);  // announced 10000, got fewer
  EXPECT_EQ(got, Pattern().substr(0, 3000));

  auto rest = cli.Get(kPath, {{"Range", "bytes=3000-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  // The 3000 bytes kept and the 7000 from the resumed request must join without a gap or an
  // overlap.
  EXPECT_EQ(got + rest->body, Pattern());
}

TEST_F(UpdateServerTest, NoContentLengthEndsBodyByClosing) {
  kfptool::UpdateServerFaults f;
  f.no_content_length = true;
  Start(f);
  auto res = Client().Get(kPath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Length"));
  EXPECT_EQ(res->body, Pattern());
}

TEST_F(UpdateServerTest, StatusSwitchAnswersEveryFileWithIt) {
  Start();
  auto cli = Client();
  for (int status : {401, 404, 500}) {
    kfptool::UpdateServerFaults f;
    f.status = status;
    // The faults are replaced on the running server, so one client and one port serve all three
    // rounds.
    server_.SetFaults(f);
    auto res = cli.Get(kPath);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // Comparing the two truth values checks both sides: the header comes with 401 and is missing
    // with 404 and 500.
    EXPECT_EQ(res->has_header("WWW-Authenticate"), status == 401);
  }
}

TEST_F(UpdateServerTest, FailFirstFaultsOnlyTheFirstRequests) {
  kfptool::UpdateServerFaults f;
  f.status = 500;
  f.fail_first = 2;
  Start(f);
  auto cli = Client();
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    auto res = cli.Get(kPath);
    ASSERT_TRUE(res);
    seen.push_back(res->status);
  }
  EXPECT_EQ(seen, (std::vector<int>{500, 500, 200}));
}

TEST_F(UpdateServerTest, LogsEveryRequestOnOneLine) {
  Start();
  auto cli = Client();
  ASSERT_TRUE(cli.Get(kPath, {{"Range", "bytes=100-"}}));
  ASSERT_TRUE(cli.Head("/none?a=%26b"));
  // The fields are the method, the decoded path without its query, the range or a dash, the
  // status, the target as sent and the listener. The file is read straight after the answers, so
  // each line has to be written by then.
  EXPECT_EQ(ReadFile(dir_ / "requests.log"),
            "GET\t/pub/All-in-one PCs/m.dat\tbytes=100-\t206\t/pub/All-in-one%20PCs/m.dat\thttp\n"
            "HEAD\t/none\t-\t404\t/none?a=%26b\thttp\n");
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=100-");
  EXPECT_EQ(seen[1].status, 404);
}

TEST_F(UpdateServerTest, HttpsServesWithTheTestCertificate) {
  std::string script = kfptest::SourceDir() + "/tools/update-server/make-test-cert.sh";
  fs::path certs = dir_ / "certs";
  ASSERT_EQ(system(("'" + script + "' '" + certs.string() + "'").c_str()), 0);

  kfptool::UpdateServerOptions opt;
  opt.root = root_.string();
  // Here -1 turns the plain listener off, while 0 lets the system pick a free port.
  opt.http_port = -1;
  opt.https_port = 0;
  opt.cert_file = (certs / "server.pem").string();
  opt.key_file = (certs / "server.key").string();
  std::string error;
  ASSERT_TRUE(server_.Start(opt, &error)) << error;
  EXPECT_EQ(server_.http_port(), -1);

  // The name has to be one the certificate covers, since verification is switched on below against
  // the test's own authority.
  httplib::Client cli("https://localhost:" + std::to_string(server_.https_port()));
  cli.set_ca_cert_path((certs / "ca.pem").string());
  cli.enable_server_certificate_verification(true);
  auto res = cli.Get(kPath, {{"Range", "bytes=9000-"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, Pattern().substr(9000));
  // The log names the listener it came in on.
  auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].secure);
}

TEST_F(UpdateServerTest, CommandLinePrintsPortAndStopsOnSigterm) {
  std::string exe = kfptest::BuildDir() + "/bin/update-server";
  std::string root = root_.string();
  // The array only points into exe and root, so both strings must outlive the spawn; the null
  // pointer ends the list.
  std::vector<const char*> argv = {exe.c_str(), "--root",   root.c_str(), "--port",
                                   "0",         "--status", "500",        nullptr};
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a server that dies before printing gives end
  // of file below instead of a read that never returns.
  close(out[1]);
  ASSERT_EQ(rc, 0) << exe;
  struct Reaper {  // a failed assertion must not leave the server running
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  FILE* in = fdopen(out[0], "r");
  char line[64] = {};
  int port = 0;
  // The read waits until the server has printed its line. Port 0 was asked for, so this is the
  // only way to learn the real one.
  ASSERT_NE(fgets(line, sizeof line, in), nullptr);
  EXPECT_EQ(sscanf(line, "http_port=%d", &port), 1) << line;

  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The process is already collected, so its number may be given to another one; zero keeps the
  // reaper from killing that.
  reaper.pid = 0;
  fclose(in);
  // A server simply killed by the signal would not count as exited, so this demands that it
  // handles SIGTERM and returns 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
