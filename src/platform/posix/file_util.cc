#include "platform/posix/file_util.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/errors.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {

std::string ParentOf(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

bool MakeDirs(const std::string& native) {
  struct stat st;
  if (stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (native.empty() || native == "/") return false;
  std::string parent = ParentOf(native);
  if (parent != native && parent != "." && !MakeDirs(parent)) return false;
  return mkdir(native.c_str(), 0777) == 0 || errno == EEXIST;
}

bool ReadWholeFile(const std::string& native, std::string* data) {
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool ReadImageNumber(const std::string& relative, unsigned long* value) {
  std::string text;
  return ReadWholeFile(ImagePath(relative), &text) && ParseImageNumber(text, value);
}

bool ParseImageNumber(const std::string& text, unsigned long* value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (*s < '0' || *s > '9') {
    if (base != 16 || !isxdigit(static_cast<unsigned char>(*s))) return false;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s, &end, base);
  if (end == s || errno == ERANGE) return false;
  *value = v;
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

SysError WriteFileAtomic(const std::string& native, const std::string& data, unsigned mode) {
  static std::atomic<unsigned> counter{0};
  std::string base = native.substr(native.find_last_of('/') + 1);
  std::string tmp = ParentOf(native) + "/." + base + ".tmp" + std::to_string(getpid()) + "-" +
                    std::to_string(counter++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return FromErrno(errno, tmp);
  if (mode != 0666) fchmod(fd, mode);
  bool ok = WriteAll(fd, data.data(), data.size());
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), native.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    return FromErrno(err != 0 ? err : EIO, native);
  }
  return SysError::Ok();
}

bool AppendToFile(const std::string& native, const std::string& line) {
  MakeDirs(ParentOf(native));
  int fd = open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, line.data(), line.size());
  close(fd);
  return ok;
}

}  // namespace posix
}  // namespace kfp
