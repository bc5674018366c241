// Named kernel objects as lock files in the image:
//   <image>/objects/Global/       names that begin with "Global\"
//   <image>/objects/Session<N>/   every other name (N = SessionId())
// An object exists while some handle to it is open anywhere. A handle is an
// open descriptor holding a shared flock on the object's file; a creator
// that can take the lock exclusively knows no other handle exists. flock
// belongs to the open file description, so this holds between handles of
// one process too. The files are never removed (that would race with an
// opener); a file nobody holds a lock on is an object that is gone.
//
// Creation and opening run under an exclusive lock on the folder's ".gate"
// file, because converting an flock from exclusive to shared is not atomic.
// Object names are case-sensitive, as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/image.h"
#include "platform/posix/session.h"

namespace kfp {
namespace posix {
namespace {

struct ObjectPath {
  std::string folder;
  std::string file;
};

ObjectPath PathOf(const u16string& name, const char* kind) {
  static const u16string kGlobal = u"Global\\", kLocal = u"Local\\";
  u16string rest = name;
  std::string folder;
  if (name.compare(0, kGlobal.size(), kGlobal) == 0) {
    folder = ImagePath("objects/Global");
    rest = name.substr(kGlobal.size());
  } else {
    if (name.compare(0, kLocal.size(), kLocal) == 0) rest = name.substr(kLocal.size());
    folder = ImagePath("objects/Session" + std::to_string(SessionId()));
  }
  std::string utf8 = ToUtf8(rest), escaped;
  for (char c : utf8) {
    if (c == '/' || c == '%') {
      char buf[4];
      snprintf(buf, sizeof(buf), "%%%02X", static_cast<unsigned char>(c));
      escaped += buf;
    } else {
      escaped += c;
    }
  }
  return {folder, folder + "/" + kind + "-" + escaped};
}

int Flock(int fd, int op) {
  int r;
  do {
    r = flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Opens the object's file and takes the shared lock; *fresh is true when no
// other handle held it. Call under the folder's gate.
SysError Attach(const std::string& file, bool create, int* fd_out, bool* fresh) {
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    int err = errno;
    return err == ENOENT ? WindowsError(kErrFileNotFound, err) : FromErrno(err, file);
  }
  if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
    *fresh = true;
  } else if (errno == EWOULDBLOCK) {
    *fresh = false;
  } else {
    int err = errno;
    close(fd);
    return FromErrno(err, file);
  }
  if (Flock(fd, LOCK_SH) != 0) {
    int err = errno;
    close(fd);
    return FromErrno(err, file);
  }
  *fd_out = fd;
  return SysError::Ok();
}

class PosixMutex : public Handle {
 public:
  explicit PosixMutex(int fd) : fd_(fd) {}
  ~PosixMutex() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

class PosixSharedMemory : public SharedMemory {
 public:
  PosixSharedMemory(int fd, void* p, size_t n) : fd_(fd), p_(p), n_(n) {}
  ~PosixSharedMemory() override {
    munmap(p_, n_);
    if (fd_ >= 0) close(fd_);
  }
  uint8_t* data() override { return static_cast<uint8_t*>(p_); }
  size_t size() const override { return n_; }

 private:
  int fd_;
  void* p_;
  size_t n_;
};

SysError Map(int fd, size_t size, std::unique_ptr<SharedMemory>* view) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 fd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS, fd, 0);
  if (p == MAP_FAILED) {
    int err = errno;
    if (fd >= 0) close(fd);
    return FromErrno(err);
  }
  view->reset(new PosixSharedMemory(fd, p, size));
  return SysError::Ok();
}

class PosixIpc : public Ipc {
 public:
  SysError CreateMutex(const u16string& name, std::unique_ptr<Handle>* mutex,
                       bool* existed) override {
    mutex->reset();
    *existed = false;
    if (name.empty()) {
      mutex->reset(new PosixMutex(-1));
      return SysError::Ok();
    }
    ObjectPath path = PathOf(name, "mutex");
    FileLock gate(path.folder + "/.gate", true);
    if (!gate.ok()) return FromErrno(errno, path.folder);
    int fd = -1;
    bool fresh = false;
    SysError e = Attach(path.file, true, &fd, &fresh);
    if (!e.ok()) return e;
    *existed = !fresh;
    mutex->reset(new PosixMutex(fd));
    return SysError::Ok();
  }

  SysError OpenMutex(const u16string& name, std::unique_ptr<Handle>* mutex) override {
    mutex->reset();
    if (name.empty()) return SysError::Of(kErrInvalidParameter, EINVAL);
    ObjectPath path = PathOf(name, "mutex");
    FileLock gate(path.folder + "/.gate", true);
    if (!gate.ok()) return SysError::Of(kErrFileNotFound, errno);
    int fd = -1;
    bool fresh = false;
    SysError e = Attach(path.file, false, &fd, &fresh);
    if (!e.ok()) return e;
    if (fresh) {  // no handle left anywhere: the mutex is gone
      close(fd);
      return SysError::Of(kErrFileNotFound, ENOENT);
    }
    mutex->reset(new PosixMutex(fd));
    return SysError::Ok();
  }

  SysError OpenSharedMemory(const u16string& name, size_t size,
                            std::unique_ptr<SharedMemory>* view) override {
    view->reset();
    if (size == 0 || name.empty()) return FromErrno(EINVAL);
    ObjectPath path = PathOf(name, "section");
    FileLock gate(path.folder + "/.gate", true);
    if (!gate.ok()) return WindowsError(kErrFileNotFound, errno);
    int fd = -1;
    bool fresh = false;
    SysError e = Attach(path.file, false, &fd, &fresh);
    if (!e.ok()) return e;
    if (fresh) {  // no handle left anywhere: the mapping is gone
      close(fd);
      return WindowsError(kErrFileNotFound, ENOENT);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
      close(fd);
      return WindowsError(kErrAccessDenied, EINVAL);  // view larger than the mapping
    }
    return Map(fd, size, view);
  }

  SysError CreateSharedMemory(const u16string& name, size_t size,
                              std::unique_ptr<SharedMemory>* view, bool* existed) override {
    view->reset();
    *existed = false;
    if (size == 0) return FromErrno(EINVAL);
    if (name.empty()) return Map(-1, size, view);
    ObjectPath path = PathOf(name, "section");
    FileLock gate(path.folder + "/.gate", true);
    if (!gate.ok()) return FromErrno(errno, path.folder);
    int fd = -1;
    bool fresh = false;
    SysError e = Attach(path.file, true, &fd, &fresh);
    if (!e.ok()) return e;
    // A new block starts zeroed, whatever an earlier one left in the file.
    if (fresh && ftruncate(fd, 0) != 0) {
      int err = errno;
      close(fd);
      return FromErrno(err);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < size &&
                                ftruncate(fd, static_cast<off_t>(size)) != 0)) {
      int err = errno;
      close(fd);
      return FromErrno(err);
    }
    *existed = !fresh;
    return Map(fd, size, view);
  }
};

}  // namespace

}  // namespace posix

Ipc* DefaultIpc() {
  static posix::PosixIpc* ipc = new posix::PosixIpc;
  return ipc;
}
}  // namespace kfp
