// Starting programs on Linux: the Windows path is mapped into the machine
// image (or Z:\, the real root) and the program started with posix_spawn.
// See platform/processes.h for what differs from the shell.
//
// A Windows program (a PE file, "MZ") cannot run here as it is. The image's
// programs that must run and carry an Authenticode signature are PE files
// whose Linux program follows their sections (before the certificate
// table), where the signature covers it: that program is started from a
// sealed in-memory copy of exactly those bytes. A PE file without one is
// refused as Windows refuses a foreign format (ERROR_BAD_EXE_FORMAT).
#include "platform/processes.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/posix/errors.h"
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
      long long elapsed =
          (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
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

uint32_t Le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, off_t at, void* buf, size_t size) {
  return at >= 0 && pread(fd, buf, size, at) == static_cast<ssize_t>(size);
}

enum class Format { kNative, kPeWithProgram, kPeOnly };

// Whether `fd` is a PE file and where the Linux program inside it lies
// ([*begin, *end): after the last section's data, up to the certificate
// table or the end of the file).
Format ProgramFormat(int fd, off_t file_size, off_t* begin, off_t* end) {
  unsigned char dos[64];
  const ssize_t head = pread(fd, dos, sizeof dos, 0);
  if (head < 2 || dos[0] != 'M' || dos[1] != 'Z') return Format::kNative;
  if (head < static_cast<ssize_t>(sizeof dos)) return Format::kPeOnly;
  const off_t pe = Le(dos + 0x3C, 4);
  unsigned char coff[24];
  if (!ReadAt(fd, pe, coff, sizeof coff) || memcmp(coff, "PE\0\0", 4) != 0) return Format::kPeOnly;
  const uint32_t sections = Le(coff + 6, 2), optional_size = Le(coff + 20, 2);
  const off_t optional = pe + 24;
  unsigned char magic[2];
  if (!ReadAt(fd, optional, magic, 2)) return Format::kPeOnly;
  const uint32_t dirs = Le(magic, 2) == 0x20B ? 112 : 96;
  off_t cert_at = file_size;
  unsigned char entry[8];
  if (optional_size >= dirs + 5 * 8 && ReadAt(fd, optional + dirs + 4 * 8, entry, 8) &&
      Le(entry + 4, 4) != 0 && static_cast<off_t>(Le(entry, 4)) <= file_size)
    cert_at = Le(entry, 4);
  off_t after = 0;
  for (uint32_t i = 0; i < sections && i < 96; ++i) {
    unsigned char sec[40];
    if (!ReadAt(fd, optional + optional_size + 40 * static_cast<off_t>(i), sec, sizeof sec))
      return Format::kPeOnly;
    const off_t last = static_cast<off_t>(Le(sec + 20, 4)) + static_cast<off_t>(Le(sec + 16, 4));
    if (last > after) after = last;
  }
  unsigned char elf[4];
  if (after <= 0 || after + 4 > cert_at || !ReadAt(fd, after, elf, 4) ||
      memcmp(elf,
             "\x7F"
             "ELF",
             4) != 0)
    return Format::kPeOnly;
  *begin = after;
  *end = cert_at;
  return Format::kPeWithProgram;
}

// A sealed in-memory copy of [begin, end) of `fd`; -1 on failure.
int ProgramCopy(int fd, off_t begin, off_t end, const std::string& name) {
  int copy = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  std::vector<char> buf(64 * 1024);
  for (off_t at = begin; at < end;) {
    const size_t want =
        static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(buf.size())));
    ssize_t n = pread(fd, buf.data(), want, at);
    if (n <= 0 || write(copy, buf.data(), static_cast<size_t>(n)) != n) {
      close(copy);
      return -1;
    }
    at += n;
  }
  fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return copy;
}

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
    // The shell takes a program name in double quotes (a step command may
    // quote one with blanks) as the name inside them.
    u16string file = request.file;
    if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"')
      file = file.substr(1, file.size() - 2);
    if (file.empty()) return SysError::Of(kErrFileNotFound);
    if (!HasDrive(file)) {
      if (request.directory.empty()) return WindowsError(kErrFileNotFound, ENOENT);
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
    if (S_ISDIR(st.st_mode) || access(exe.c_str(), X_OK) != 0) return FromErrno(EACCES);
    // The program name stays the file's own path (argv[0]) whatever runs.
    args.insert(args.begin(), exe);
    std::string run = exe;
    int copy = -1;
    {
      int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return FromErrno(errno, exe);
      off_t begin = 0, end = 0;
      Format format = ProgramFormat(fd, st.st_size, &begin, &end);
      if (format == Format::kPeWithProgram) {
        const size_t slash = exe.rfind('/');
        copy = ProgramCopy(fd, begin, end, exe.substr(slash == std::string::npos ? 0 : slash + 1));
      }
      close(fd);
      if (format == Format::kPeOnly) return WindowsError(kErrBadExeFormat, ENOEXEC);
      if (format == Format::kPeWithProgram) {
        if (copy < 0) return WindowsError(kErrNotEnoughMemory, errno);
        // The child resolves its own descriptor table's copy of it.
        run = "/proc/self/fd/" + std::to_string(copy);
      }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, run.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (copy >= 0) close(copy);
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
