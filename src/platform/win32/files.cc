// Files and folders over the Win32 file API.
#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// Owns the handle and closes it on destruction. Read, Write, Seek and Truncate share the handle's
// single file pointer, so their order matters.
class Win32File : public File {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  ~Win32File() override { CloseHandle(h_); }

  // Reads until size bytes have arrived or the data ends. The end is a success with a smaller
  // count in done; after an error done still holds what was read before it.
  SysError Read(void* buf, size_t size, size_t* done) override {
    *done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
      // ReadFile takes a 32-bit count, so large requests are split: 0x50000000 bytes become one
      // read of 0x40000000 and one of 0x10000000.
      DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      DWORD got = 0;
      if (!ReadFile(h_, p, chunk, &got, nullptr)) {
        DWORD e = GetLastError();
        // A pipe whose writer has closed its end reports ERROR_BROKEN_PIPE, which is treated as
        // the end of the data.
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
        return FromCode(e);
      }
      if (got == 0) break;
      *done += got;
      p += got;
      size -= got;
      // A short read ends the loop without another call, which on a pipe could block while waiting
      // for more data.
      if (got < chunk) break;
    }
    return SysError::Ok();
  }

  // With FILE_APPEND_DATA access and no FILE_WRITE_DATA the system places
  // every WriteFile at the end of the file, as one piece.
  SysError Write(const void* buf, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (size > 0) {
      DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      DWORD put = 0;
      if (!WriteFile(h_, p, chunk, &put, nullptr)) return LastError();
      // A successful write of zero bytes would make no progress and repeat forever, so it is
      // reported as a fault.
      if (put == 0) return SysError::Of(kErrWriteFault, 0);
      p += put;
      size -= put;
    }
    return SysError::Ok();
  }

  // The offset counts from the start of the file. Going past the end is allowed and doesn't change
  // the size until something is written or Truncate is called.
  SysError Seek(int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h_, to, nullptr, FILE_BEGIN)) return LastError();
    return SysError::Ok();
  }

  SysError GetSize(uint64_t* size) override {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h_, &s)) return LastError();
    *size = static_cast<uint64_t>(s.QuadPart);
    return SysError::Ok();
  }

  SysError Truncate() override {
    // The file ends at the current file pointer afterwards, so callers Seek to the wanted size
    // first. A pointer past the old end makes the file longer.
    if (!SetEndOfFile(h_)) return LastError();
    return SysError::Ok();
  }

  SysError Flush() override {
    if (!FlushFileBuffers(h_)) return LastError();
    return SysError::Ok();
  }

 private:
  HANDLE h_;
};

// Wine running as root writes over a read-only file (the system's access
// check is the Unix one, which root passes); Windows refuses.
bool IsReadOnlyFile(const u16string& path) {
  DWORD a = GetFileAttributesW(W(path));
  // A missing path gives false, which leaves it to the caller's real operation to report the
  // proper error. Folders are left out because the read-only bit doesn't protect them on Windows.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
         !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const u16string& path) {
  DWORD a = GetFileAttributesW(W(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Wine reports success for a rename that changes only the case of a name
// and keeps the old spelling; Windows renames. Go through a second name.
SysError FixCaseOfRename(const u16string& from, const u16string& to) {
  WIN32_FIND_DATAW fd;
  // The search returns the last name as it is stored on disk, which is how the old spelling is
  // noticed.
  HANDLE h = FindFirstFileW(W(to), &fd);
  if (h == INVALID_HANDLE_VALUE) return SysError::Ok();
  FindClose(h);
  size_t cut = to.find_last_of(u"\\/");
  u16string leaf = cut == u16string::npos ? to : to.substr(cut + 1);
  // An exact match means the rename has already taken effect, as on Windows, and nothing more is
  // done.
  if (U(fd.cFileName) == leaf) return SysError::Ok();
  u16string step = to + u".kfp-rename";
  // The old name still finds the file since lookup ignores case. With no flags the move fails,
  // rather than replaces, if the intermediate name is taken.
  if (!MoveFileExW(W(from), W(step), 0)) return LastError();
  if (!MoveFileExW(W(step), W(to), 0)) {
    // The error is taken before the file is moved back, because that call can overwrite the
    // last-error value.
    SysError e = LastError();
    MoveFileExW(W(step), W(from), 0);
    return e;
  }
  return SysError::Ok();
}

class Win32FileSystem : public FileSystem {
 public:
  bool GetAttributes(const u16string& path, uint32_t* attributes) override {
    DWORD a = GetFileAttributesW(W(path));
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    *attributes = a;
    return true;
  }

  SysError SetAttributes(const u16string& path, uint32_t attributes) override {
    // The kAttrRunnable bit is taken out so that it doesn't reach the system call.
    if (!SetFileAttributesW(W(path), attributes & ~static_cast<uint32_t>(kAttrRunnable)))
      return LastError();
    return SysError::Ok();
  }

  SysError CreateDirectory(const u16string& path) override {
    if (!CreateDirectoryW(W(path), nullptr)) return LastError();
    return SysError::Ok();
  }

  SysError RemoveDirectory(const u16string& path) override {
    if (!RemoveDirectoryW(W(path))) return LastError();
    return SysError::Ok();
  }

  SysError DeleteFile(const u16string& path) override {
    if (!DeleteFileW(W(path))) return LastError();
    return SysError::Ok();
  }

  SysError MoveFile(const u16string& from, const u16string& to, bool replace) override {
    // MOVEFILE_COPY_ALLOWED: across volumes as MoveFileW does.
    if (replace && IsReadOnlyFile(to) &&
        CompareStringOrdinal(W(from), -1, W(to), -1, TRUE) != CSTR_EQUAL) {
      return FromCode(ERROR_ACCESS_DENIED);
    }
    DWORD flags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(W(from), W(to), flags)) return LastError();
    if (from != to && CompareStringOrdinal(W(from), -1, W(to), -1, TRUE) == CSTR_EQUAL) {
      return FixCaseOfRename(from, to);
    }
    return SysError::Ok();
  }

  SysError CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) override {
    if (!fail_if_exists && IsReadOnlyFile(to)) {
      return FromCode(ERROR_ACCESS_DENIED);
    }
    if (!CopyFileW(W(from), W(to), fail_if_exists ? TRUE : FALSE)) return LastError();
    return SysError::Ok();
  }

  SysError ListDirectory(const u16string& dir, std::vector<DirEntry>* entries) override {
    entries->clear();
    u16string pattern = dir;
    if (pattern.empty() || (pattern.back() != u'\\' && pattern.back() != u'/')) {
      pattern += u'\\';
    }
    pattern += u'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W(pattern), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (IsFolder(dir)) {
        // Only a drive root can be an existing folder with no match at all.
        return e == ERROR_FILE_NOT_FOUND ? SysError::Ok() : FromCode(e);
      }
      // A file in the folder's place gives ERROR_DIRECTORY or, under Wine,
      // ERROR_INVALID_NAME: either way there is no such folder.
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DIRECTORY ||
          e == ERROR_INVALID_NAME) {
        return SysError::Of(kErrPathNotFound, e);
      }
      return FromCode(e);
    }
    do {
      const wchar_t* n = fd.cFileName;
      if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
      DirEntry e;
      e.name = U(n);
      e.attributes = fd.dwFileAttributes;
      e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      entries->push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) return FromCode(e);
    return SysError::Ok();
  }

  SysError OpenFile(const u16string& path, FileAccess access, FileDisposition disposition,
                    uint32_t share, std::unique_ptr<File>* file) override {
    DWORD desired = 0;
    switch (access) {
      case FileAccess::kRead: desired = GENERIC_READ; break;
      case FileAccess::kWrite: desired = GENERIC_WRITE; break;
      case FileAccess::kReadWrite: desired = GENERIC_READ | GENERIC_WRITE; break;
      case FileAccess::kAppend:
        desired = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        break;
    }
    DWORD how = OPEN_EXISTING;
    switch (disposition) {
      case FileDisposition::kCreateNew: how = CREATE_NEW; break;
      case FileDisposition::kCreateAlways: how = CREATE_ALWAYS; break;
      case FileDisposition::kOpenExisting: how = OPEN_EXISTING; break;
      case FileDisposition::kOpenAlways: how = OPEN_ALWAYS; break;
    }
    if (access != FileAccess::kRead && how != CREATE_NEW && IsReadOnlyFile(path)) {
      return FromCode(ERROR_ACCESS_DENIED);
    }
    DWORD share_mode = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    HANDLE h =
        CreateFileW(W(path), desired, share_mode, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    file->reset(new Win32File(h));
    return SysError::Ok();
  }

  SysError GetShortPathName(const u16string& path, u16string* short_path) override {
    wchar_t buf[1024];
    DWORD n = GetShortPathNameW(W(path), buf, 1024);
    if (n == 0) return LastError();
    if (n >= 1024) return FromCode(ERROR_INSUFFICIENT_BUFFER);
    short_path->assign(reinterpret_cast<const char16_t*>(buf), n);
    return SysError::Ok();
  }

  SysError GetFileStamp(const u16string& path, FileStamp* stamp) override {
    // Attributes only: opens beside any writer and changes nothing.
    HANDLE h = CreateFileW(W(path), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    SysError e = ok ? SysError::Ok() : LastError();
    CloseHandle(h);
    if (!e.ok()) return e;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      return SysError::Of(kErrAccessDenied, ERROR_ACCESS_DENIED);
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->write_time = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                        info.ftLastWriteTime.dwLowDateTime;
    return SysError::Ok();
  }

  SysError GetFreeSpace(const u16string& path, uint64_t* bytes) override {
    // The call wants an existing folder; a file or a folder not made yet
    // lies on the volume of its nearest existing parent.
    u16string p = path;
    for (;;) {
      ULARGE_INTEGER avail;
      if (GetDiskFreeSpaceExW(W(p), &avail, nullptr, nullptr)) {
        *bytes = avail.QuadPart;
        return SysError::Ok();
      }
      DWORD e = GetLastError();
      if (e != ERROR_PATH_NOT_FOUND && e != ERROR_FILE_NOT_FOUND && e != ERROR_DIRECTORY &&
          e != ERROR_INVALID_NAME) {
        return FromCode(e);
      }
      size_t len = p.size();
      while (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
      size_t cut = p.find_last_of(u"\\/");
      if (cut == u16string::npos || cut + 1 >= len) return FromCode(e);
      p.resize(cut + 1);
    }
  }
};

}  // namespace

}  // namespace win32

FileSystem* DefaultFileSystem() {
  static win32::Win32FileSystem instance;
  return &instance;
}
}  // namespace kfp
