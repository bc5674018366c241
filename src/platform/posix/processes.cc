// Starting programs on Linux: the Windows path is mapped into the machine
// image (or Z:\, the real root) and the program started with posix_spawn.
// See platform/processes.h for what differs from the shell.
#include "platform/processes.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "platform/posix/image.h"

extern char** environ;

namespace kfp {
namespace posix {
namespace {

// Splits a parameter text as CommandLineToArgvW does: blanks separate,
// double quotes group, 2n backslashes before a quote give n backslashes and
// a grouping quote, 2n+1 give n backslashes and a literal quote.
std::vector<std::string> SplitParameters(const u16string& text) {
  std::vector<std::string> args;
  u16string cur;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < text.size();) {
    char16_t c = text[i];
    if (!quoted && (c == u' ' || c == u'\t')) {
      if (in_arg) args.push_back(ToUtf8(cur));
      cur.clear();
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == u'\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == u'\\') ++n, ++i;
      if (i < text.size() && text[i] == u'"') {
        cur.append(n / 2, u'\\');
        if (n % 2 == 1) {
          cur += u'"';
          ++i;
        }
      } else {
        cur.append(n, u'\\');
      }
      continue;
    }
    if (c == u'"') {
      // "" inside a quoted piece is a literal quote.
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        cur += u'"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    cur += c;
    ++i;
  }
  if (in_arg) args.push_back(ToUtf8(cur));
  return args;
}

bool HasDrive(const u16string& p) {
  return (p.size() >= 2 && p[1] == u':') || StartsWith(p, u"\\\\");
}

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // Closing the handle: reap the child if it is already gone.
    if (!ended_) Reap(WNOHANG);
  }

  bool Wait(uint32_t milliseconds) override {
    if (ended_) return true;
    if (milliseconds == kWaitInfinite) return Reap(0);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      if (Reap(WNOHANG)) return true;
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
      if (elapsed >= milliseconds) return false;
      struct timespec step = {0, 2 * 1000 * 1000};
      nanosleep(&step, nullptr);
    }
  }

  bool ExitCode(uint32_t* code) override {
    if (!ended_ && !Reap(WNOHANG)) return false;
    *code = exit_code_;
    return true;
  }

 private:
  bool Reap(int flags) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    ended_ = true;
    if (r < 0) {
      exit_code_ = 0xFFFFFFFFu;
    } else if (WIFEXITED(status)) {
      exit_code_ = static_cast<uint32_t>(WEXITSTATUS(status));
    } else {
      exit_code_ = 0xC0000000u | static_cast<uint32_t>(WTERMSIG(status));
    }
    return true;
  }

  pid_t pid_;
  bool ended_ = false;
  uint32_t exit_code_ = 0;
};

bool IsBatchFile(const u16string& file) {
  if (file.size() < 4) return false;
  u16string ext = file.substr(file.size() - 4);
  for (auto& c : ext) c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
  return ext == u".cmd" || ext == u".bat";
}

class PosixProcesses : public Processes {
 public:
  SysError ShellExecute(const ShellExecuteRequest& request,
                        std::unique_ptr<ChildProcess>* child) override {
    child->reset();
    if (request.file.empty()) return SysError::Of(kErrFileNotFound);
    std::string dir;
    if (!request.directory.empty()) {
      SysError e = MapPath(request.directory, &dir);
      struct stat st;
      if (!e.ok() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return SysError::Of(kErrPathNotFound, e.ok() ? ENOENT : e.native);
    }
    // A name without a drive is taken from the working folder, never from
    // a search path.
    u16string file = request.file;
    if (!HasDrive(file)) {
      if (request.directory.empty()) return SysError::Of(kErrFileNotFound, ENOENT);
      u16string base = request.directory;
      if (!EndsWith(base, u"\\")) base += u"\\";
      file = base + file;
    }
    std::string exe;
    SysError e = MapPath(file, &exe);
    if (!e.ok()) return e;
    struct stat st;
    if (stat(exe.c_str(), &st) != 0) return FromErrno(errno, exe);
    std::vector<std::string> args = SplitParameters(request.parameters);
    // A batch file is opened with the machine's command interpreter, as
    // the shell's file association does.
    if (IsBatchFile(file)) {
      args.insert(args.begin(), {"/c", ToUtf8(file)});
      e = MapPath(u"C:\\Windows\\System32\\cmd.exe", &exe);
      if (!e.ok()) return e;
      if (stat(exe.c_str(), &st) != 0) return FromErrno(errno, exe);
    }
    if (S_ISDIR(st.st_mode) || access(exe.c_str(), X_OK) != 0)
      return SysError::Of(kErrAccessDenied, EACCES);
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return FromErrno(rc, exe);
    child->reset(new PosixChild(pid));
    return SysError::Ok();
  }

  void PumpMessages() override {}
};

}  // namespace
}  // namespace posix

Processes* DefaultProcesses() {
  static posix::PosixProcesses* processes = new posix::PosixProcesses;
  return processes;
}

}  // namespace kfp
