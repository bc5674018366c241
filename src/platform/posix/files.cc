// Files and folders of the machine image, with Windows rules on top of
// POSIX calls.
//
// The process may run as root, which ignores permission bits, so the
// read-only attribute (no owner write bit) is enforced here, not left to the
// kernel. Share flags are ignored: POSIX has no mandatory sharing modes, so
// opens that Windows would refuse with a sharing violation succeed here.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/posix/security_records.h"

namespace kfp {
namespace posix {
namespace {

// Only the owner's bit counts: mode 0464 is read-only here although the group may write, and 0644
// is not.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// stat follows the link, so a dangling link gives false, just like a link to a file.
bool IsDirLink(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link reports itself: a link to a folder is a folder link
// (FILE_ATTRIBUTE_DIRECTORY | REPARSE_POINT) as on Windows, nothing of the
// target's other attributes shows through.
uint32_t AttributesOf(const std::string& native, const struct stat& lst) {
  // lst has to come from lstat; stat would describe the target and this branch would never be
  // taken.
  if (S_ISLNK(lst.st_mode))
    return kAttrReparsePoint | (IsDirLink(native) ? kAttrDirectory : kAttrArchive);
  uint32_t a = S_ISDIR(lst.st_mode) ? kAttrDirectory : kAttrArchive;
  if (ReadOnly(lst)) a |= kAttrReadOnly;
  return a;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, FileAccess access) : fd_(fd), access_(access) {}
  ~PosixFile() override { close(fd_); }

  SysError Read(void* buf, size_t size, size_t* done) override {
    *done = 0;
    if (access_ == FileAccess::kWrite || access_ == FileAccess::kAppend)
      return WindowsError(kErrAccessDenied, EBADF);
    auto* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
      ssize_t n = read(fd_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno);
      if (n == 0) break;
      *done += static_cast<size_t>(n);
      p += n;
      size -= static_cast<size_t>(n);
    }
    return SysError::Ok();
  }

  // O_APPEND places each write(2) at the end as one piece; a whole buffer
  // goes out in one call unless the disk fills up.
  SysError Write(const void* buf, size_t size) override {
    if (access_ == FileAccess::kRead) return WindowsError(kErrAccessDenied, EBADF);
    if (!WriteAll(fd_, buf, size)) return FromErrno(errno != 0 ? errno : EIO);
    return SysError::Ok();
  }

  SysError Seek(int64_t offset) override {
    if (offset < 0) return WindowsError(kErrNegativeSeek, EINVAL);
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return FromErrno(errno);
    return SysError::Ok();
  }

  SysError GetSize(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return FromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return SysError::Ok();
  }

  SysError Truncate() override {
    if (access_ == FileAccess::kRead) return WindowsError(kErrAccessDenied, EBADF);
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_, at) != 0) return FromErrno(errno);
    return SysError::Ok();
  }

  SysError Flush() override {
    // fsync gives EINVAL for descriptors that cannot be synchronised, such as pipes; that counts
    // as success.
    if (fsync(fd_) != 0 && errno != EINVAL) return FromErrno(errno);
    return SysError::Ok();
  }

 private:
  int fd_;
  FileAccess access_;
};

// Splits "C:\a\b" into "C:\a" and "b" (trailing separators ignored).
void SplitLast(const u16string& path, u16string* parent, u16string* last) {
  // For "C:\a\b\" the loop stops at end = 6, the search finds the separator at index 4, and the
  // results are "C:\a" and "b".
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == u'\\' || path[end - 1] == u'/')) --end;
  size_t slash = path.find_last_of(u"\\/", end == 0 ? 0 : end - 1);
  if (slash == u16string::npos) {
    *parent = u16string();
    *last = path.substr(0, end);
    return;
  }
  *parent = path.substr(0, slash);
  *last = path.substr(slash + 1, end - slash - 1);
}

// Copies from the current position of each descriptor until read returns 0. Both stay open, and
// closing them is the caller's task.
SysError CopyData(int in, int out) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) return SysError::Ok();
    if (!WriteAll(out, buf, static_cast<size_t>(n))) return FromErrno(errno != 0 ? errno : EIO);
  }
}

class PosixFileSystem : public FileSystem {
 public:
  bool GetAttributes(const u16string& path, uint32_t* attributes) override {
    std::string native;
    if (!MapPath(path, &native).ok()) return false;
    struct stat st;
    // A missing entry gives false and leaves *attributes untouched.
    if (lstat(native.c_str(), &st) != 0) return false;
    *attributes = AttributesOf(native, st);
    return true;
  }

  SysError SetAttributes(const u16string& path, uint32_t attributes) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return FromErrno(errno, native);
    if (S_ISLNK(st.st_mode)) return SysError::Ok();  // links carry no mode
    if (!SecurityGrants(native, kAccessWriteAttributes)) return FromErrno(EACCES);
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    if (attributes & kAttrRunnable)
      mode |= S_IXUSR | ((mode & S_IRGRP) ? S_IXGRP : 0) | ((mode & S_IROTH) ? S_IXOTH : 0);
    if (chmod(native.c_str(), mode) != 0) return FromErrno(errno, native);
    return SysError::Ok();
  }

  SysError CreateDirectory(const u16string& path) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    if (mkdir(native.c_str(), 0777) != 0) {
      if (errno == EEXIST) return WindowsError(kErrAlreadyExists, EEXIST);
      return FromErrno(errno, native);
    }
    return SysError::Ok();
  }

  SysError RemoveDirectory(const u16string& path) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return FromErrno(errno, native);
    if (S_ISLNK(st.st_mode)) {
      if (!IsDirLink(native)) return WindowsError(kErrDirectory, ENOTDIR);
      if (unlink(native.c_str()) != 0) return FromErrno(errno, native);
      DropSecurityRecord(native);
      return SysError::Ok();
    }
    if (!S_ISDIR(st.st_mode)) return WindowsError(kErrDirectory, ENOTDIR);
    if (ReadOnly(st) || !SecurityGrants(native, kAccessDelete)) return FromErrno(EACCES);
    if (rmdir(native.c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) return WindowsError(kErrDirNotEmpty, errno);
      return FromErrno(errno, native);
    }
    DropSecurityRecord(native);
    return SysError::Ok();
  }

  SysError DeleteFile(const u16string& path) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return FromErrno(errno, native);
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode) || ReadOnly(st) || !SecurityGrants(native, kAccessDelete))
        return FromErrno(EACCES);
    }
    if (unlink(native.c_str()) != 0) return FromErrno(errno, native);
    DropSecurityRecord(native);
    return SysError::Ok();
  }

  SysError MoveFile(const u16string& from, const u16string& to, bool replace) override {
    std::string src, dst;
    SysError e = MapPath(from, &src);
    if (!e.ok()) return e;
    e = MapPath(to, &dst);
    if (!e.ok()) return e;
    struct stat s, d;
    if (lstat(src.c_str(), &s) != 0) return FromErrno(errno, src);
    if (lstat(dst.c_str(), &d) == 0) {
      if (d.st_ino == s.st_ino && d.st_dev == s.st_dev) {
        // The same file under another spelling: a change of case only.
        u16string parent, last;
        SplitLast(to, &parent, &last);
        dst = ParentOf(dst) + "/" + ToUtf8(last);
      } else {
        if (!replace) return WindowsError(kErrAlreadyExists, EEXIST);
        if (S_ISDIR(d.st_mode) || (!S_ISLNK(d.st_mode) && ReadOnly(d))) return FromErrno(EACCES);
      }
    }
    if (rename(src.c_str(), dst.c_str()) == 0) {
      MoveSecurityRecord(src, dst);
      return SysError::Ok();
    }
    int err = errno;
    if (err != EXDEV || !S_ISREG(s.st_mode)) return FromErrno(err, dst);
    // Another volume: files are copied and the source deleted, as Windows
    // does; folders cannot move there.
    e = CopyFile(from, to, false);
    if (!e.ok()) return e;
    if (unlink(src.c_str()) != 0) return FromErrno(errno, src);
    return SysError::Ok();
  }

  SysError CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) override {
    std::string src, dst;
    SysError e = MapPath(from, &src);
    if (!e.ok()) return e;
    e = MapPath(to, &dst);
    if (!e.ok()) return e;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FromErrno(errno, src);
    struct stat s, d;
    if (fstat(in, &s) != 0 || S_ISDIR(s.st_mode)) {
      close(in);
      return FromErrno(EISDIR);
    }
    if (stat(dst.c_str(), &d) == 0) {
      SysError refuse;
      if (fail_if_exists) refuse = FromErrno(EEXIST);
      else if (d.st_ino == s.st_ino && d.st_dev == s.st_dev) refuse = FromErrno(EBUSY);
      else if (S_ISDIR(d.st_mode) || ReadOnly(d)) refuse = FromErrno(EACCES);
      if (!refuse.ok()) {
        close(in);
        return refuse;
      }
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
    int out = open(dst.c_str(), flags, 0666);
    if (out < 0) {
      int err = errno;
      close(in);
      return err == EEXIST ? WindowsError(kErrFileExists, err) : FromErrno(err, dst);
    }
    e = CopyData(in, out);
    if (e.ok()) {
      // The copy keeps the attributes and the last-write time.
      fchmod(out, s.st_mode & 07777);
      struct timespec times[2] = {s.st_atim, s.st_mtim};
      futimens(out, times);
    }
    close(in);
    if (close(out) != 0 && e.ok()) e = FromErrno(errno, dst);
    return e;
  }

  SysError ListDirectory(const u16string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    std::string native;
    SysError e = MapPath(dir, &native);
    if (!e.ok()) return e;
    DIR* d = opendir(native.c_str());
    if (d == nullptr) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return WindowsError(kErrPathNotFound, err);
      return FromErrno(err, native);
    }
    while (dirent* ent = readdir(d)) {
      const char* n = ent->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      std::string full = native + "/" + n;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;  // gone meanwhile
      DirEntry entry;
      entry.name = FromUtf8(n);
      entry.attributes = AttributesOf(full, st);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entries->push_back(std::move(entry));
    }
    closedir(d);
    // A stable order, like NTFS gives.
    std::sort(entries->begin(), entries->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return SysError::Ok();
  }

  SysError OpenFile(const u16string& path, FileAccess access, FileDisposition disposition,
                    uint32_t share, std::unique_ptr<File>* file) override {
    file->reset();
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    bool writes = access != FileAccess::kRead || disposition == FileDisposition::kCreateAlways;
    int flags = O_CLOEXEC;
    switch (access) {
      case FileAccess::kRead: flags |= O_RDONLY; break;
      case FileAccess::kWrite: flags |= O_WRONLY; break;
      case FileAccess::kReadWrite: flags |= O_RDWR; break;
      case FileAccess::kAppend: flags |= O_WRONLY | O_APPEND; break;
    }
    if (access == FileAccess::kRead && disposition != FileDisposition::kOpenExisting) {
      // Creating (or emptying) needs a writable descriptor on POSIX.
      flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    switch (disposition) {
      case FileDisposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
      case FileDisposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
      case FileDisposition::kOpenExisting: break;
      case FileDisposition::kOpenAlways: flags |= O_CREAT; break;
    }
    struct stat st;
    if (stat(native.c_str(), &st) == 0) {
      if (disposition == FileDisposition::kCreateNew) return FromErrno(EEXIST);
      if (S_ISDIR(st.st_mode)) return FromErrno(EISDIR);
      if (writes && ReadOnly(st)) return FromErrno(EACCES);
    }
    int fd = open(native.c_str(), flags, 0666);
    if (fd < 0) {
      int err = errno;
      if (err == EEXIST) return WindowsError(kErrFileExists, err);
      return FromErrno(err, native);
    }
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return FromErrno(EISDIR);
    }
    // Sharing, in part: a writer that does not share write access holds an
    // exclusive lock, so a second such writer (any process) meets the
    // sharing violation Windows gives it. Readers take no lock.
    if (writes && (share & kShareWrite) == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) return WindowsError(kErrSharingViolation, err);
      return FromErrno(err, native);
    }
    file->reset(new PosixFile(fd, access));
    return SysError::Ok();
  }

  SysError GetFreeSpace(const u16string& path, uint64_t* bytes) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct statvfs vfs;
    if (statvfs(native.c_str(), &vfs) != 0) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return WindowsError(kErrPathNotFound, err);
      return FromErrno(err, native);
    }
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return SysError::Ok();
  }

  // Linux file systems keep no 8.3 names: the path is its own short form,
  // as on a Windows volume with short names turned off.
  SysError GetShortPathName(const u16string& path, u16string* short_path) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return FromErrno(errno, native);
    // Each component by its 8.3 alias, as on a volume with short names, so
    // that the result holds no blanks.
    if (path.size() < 3 || path[1] != u':') {
      *short_path = path;
      return SysError::Ok();
    }
    u16string out = path.substr(0, 2), prefix = path.substr(0, 2);
    size_t i = 2;
    while (i < path.size()) {
      while (i < path.size() && (path[i] == u'\\' || path[i] == u'/')) ++i;
      const size_t start = i;
      while (i < path.size() && path[i] != u'\\' && path[i] != u'/') ++i;
      if (i == start) break;
      const u16string comp = path.substr(start, i - start);
      std::string entry;
      if (comp == u"." || comp == u".." || !MapPath(prefix + u"\\" + comp, &entry).ok()) {
        out += u"\\" + comp;
      } else {
        const size_t slash = entry.rfind('/');
        out += u"\\" + ShortName(entry.substr(slash == std::string::npos ? 0 : slash + 1));
      }
      prefix += u"\\" + comp;
    }
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) out += u"\\";
    *short_path = out;
    return SysError::Ok();
  }

  SysError GetFileStamp(const u16string& path, FileStamp* stamp) override {
    std::string native;
    SysError e = MapPath(path, &native);
    if (!e.ok()) return e;
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return FromErrno(errno, native);
    if (S_ISDIR(st.st_mode)) return SysError::Of(kErrAccessDenied, EISDIR);
    stamp->volume = static_cast<uint64_t>(st.st_dev);
    stamp->index = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->write_time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                        static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return SysError::Ok();
  }
};

}  // namespace

}  // namespace posix

FileSystem* DefaultFileSystem() {
  static posix::PosixFileSystem* files = new posix::PosixFileSystem;
  return files;
}
}  // namespace kfp
