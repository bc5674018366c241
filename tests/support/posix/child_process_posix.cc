/*
 * Starts helper programs with posix_spawn, either as a Child that runs beside the test or through
 * RunAndCapture, which waits and returns the standard output. Both resolve the program with
 * ProgramPath and build their vectors with SpawnVectors. The rest are small helpers for temporary
 * folders and files, through which a test can exchange data with its children.
 */
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/test_env.h"

extern char** environ;

namespace kfptest {

namespace {
// A name of the build's bin folder, or a path as given.
std::string ProgramPath(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos) return program;
  return BuildDir() + "/bin/" + program;
}

// The argument and environment vectors of one start: `exe` and `args`, and
// this process's environment followed by `env`.
class SpawnVectors {
 public:
  // argv_ points into the caller's `exe` and `args`, which must outlive this object; the
  // environment strings are copied.
  SpawnVectors(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    argv_.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);
    for (char** e = environ; *e; ++e) envs_.push_back(*e);
    for (const auto& e : env) envs_.push_back(e);
    // The pointers are taken only once envs_ is complete, because a growing vector moves its
    // strings and would leave them dangling.
    for (auto& e : envs_) envp_.push_back(const_cast<char*>(e.c_str()));
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<char*> argv_;
  std::vector<std::string> envs_;
  std::vector<char*> envp_;
};
}  // namespace

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : Child("kfp_testproc", args, env) {}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  std::string exe = ProgramPath(program);
  SpawnVectors v(exe, args, env);
  pid_t pid = 0;
  // posix_spawn returns an error number, 0 on success, and does not search PATH, hence the full
  // path from ProgramPath.
  started_ = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, v.argv(), v.envp()) == 0;
  pid_ = pid;
}

// A child still running is killed and then reaped, so no zombie is left behind.
Child::~Child() {
  if (started_ && pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGKILL);
    Wait();
  }
}

// Returns -1 when the child did not start, was already waited for or was ended by a signal.
int Child::Wait() {
  if (!started_ || pid_ <= 0) return -1;
  int status = 0;
  pid_t r = waitpid(static_cast<pid_t>(pid_), &status, 0);
  // Cleared even when waitpid fails, so the destructor cannot signal a process that has since been
  // given the same number.
  pid_ = 0;
  if (r <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                  std::string* out, const std::vector<std::string>& env) {
  out->clear();
  std::string exe = ProgramPath(program);
  SpawnVectors v(exe, args, env);
  char capture[] = "/tmp/kfp-capture-XXXXXX";
  int fd = mkstemp(capture);
  if (fd < 0) return -1;
  // Only the unique name is needed; the child opens the file itself as descriptor 1. Its standard
  // error stays that of the test.
  close(fd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, capture, O_WRONLY | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, v.argv(), v.envp()) == 0) {
    int status = 0;
    // A child ended by a signal leaves rc at -1, but the output it wrote until then is still
    // returned.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) rc = WEXITSTATUS(status);
    *out = ReadTextFile(capture);
  }
  posix_spawn_file_actions_destroy(&fa);
  unlink(capture);
  return rc;
}

std::string TempDir() {
  char tmpl[] = "/tmp/kfp-test-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (d == nullptr) return "/tmp";
  // The shared /tmp returned on failure is not remembered; only a folder made here is.
  RememberTempFolder(d);
  return d;
}

// Checks for existence only, so the file may still be incomplete. With ms = 25 it looks at about
// 0, 10, 20 and 30 ms; the check after the loop also serves ms = 0.
bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return access(path.c_str(), F_OK) == 0;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as an empty string.
std::string ReadTextFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kfptest
