// Files and folders: the file system and the files it opens.
//
// One production instance per backend (DefaultFileSystem), installed as
// Platform::files.
#ifndef KFP_PLATFORM_FILES_H_
#define KFP_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace kfp {

// FILE_ATTRIBUTE_* bits, as Windows numbers them.
enum : uint32_t {
  kAttrReadOnly = 0x1,
  kAttrHidden = 0x2,
  kAttrSystem = 0x4,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kAttrReparsePoint = 0x400,  // junction or symbolic link
  // Only for SetAttributes: the file may be run (Linux execute permission;
  // no meaning on Windows, where it is ignored).
  kAttrRunnable = 0x40000000,
};

struct DirEntry {
  u16string name;       // file name only
  uint32_t attributes;  // kAttr* bits; links carry kAttrReparsePoint
  uint64_t size;
};

// An open file. Not thread-safe; one owner. Closed by the destructor.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; *done is what was read (0 at the end).
  virtual SysError Read(void* buf, size_t size, size_t* done) = 0;
  // Writes all bytes or fails. In append mode every write lands at the end
  // as one piece, even against other processes.
  virtual SysError Write(const void* buf, size_t size) = 0;
  virtual SysError Seek(int64_t offset) = 0;  // from the start
  virtual SysError GetSize(uint64_t* size) = 0;
  virtual SysError Truncate() = 0;  // end the file at the current position
  virtual SysError Flush() = 0;
};

// What tells one version of a file from another without reading it: the
// file's identity (its volume and its number there), size and last-write
// time (in the backend's own units).
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t write_time = 0;
  bool operator==(const FileStamp& o) const {
    return volume == o.volume && index == o.index && size == o.size && write_time == o.write_time;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

enum class FileAccess { kRead, kWrite, kReadWrite, kAppend };
enum class FileDisposition {
  kCreateNew,     // fails with kErrFileExists
  kCreateAlways,  // empties an existing file
  kOpenExisting,  // fails with kErrFileNotFound
  kOpenAlways,
};
enum : uint32_t { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // False when nothing exists at the path. A link reports its own
  // attributes (with kAttrReparsePoint), not those of its target.
  virtual bool GetAttributes(const u16string& path, uint32_t* attributes) = 0;
  virtual SysError SetAttributes(const u16string& path, uint32_t attributes) = 0;
  virtual SysError CreateDirectory(const u16string& path) = 0;  // one level
  // Removes an empty folder, or a folder link itself (never its target).
  virtual SysError RemoveDirectory(const u16string& path) = 0;
  // Deletes a file or a file link. Read-only files fail with kErrAccessDenied.
  virtual SysError DeleteFile(const u16string& path) = 0;
  virtual SysError MoveFile(const u16string& from, const u16string& to, bool replace) = 0;
  virtual SysError CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) = 0;
  // Entries of a folder, without "." and "..". Fails with kErrPathNotFound
  // when the folder does not exist.
  virtual SysError ListDirectory(const u16string& dir, std::vector<DirEntry>* entries) = 0;
  virtual SysError OpenFile(const u16string& path, FileAccess access, FileDisposition disposition,
                            uint32_t share, std::unique_ptr<File>* file) = 0;
  // Free bytes available to the caller on the volume holding `path`.
  virtual SysError GetFreeSpace(const u16string& path, uint64_t* bytes) = 0;
  // GetShortPathName: the 8.3 form of an existing path. A volume without
  // short names (every posix image) gives the path as it is. Fails when the
  // path does not exist.
  virtual SysError GetShortPathName(const u16string& path, u16string* short_path) = 0;
  // The stamp of the file at `path` (a link: of its target). Fails when
  // there is no such file.
  virtual SysError GetFileStamp(const u16string& path, FileStamp* stamp) = 0;
};

// Forwards every call to its target; a test overrides one method.
class FileWrapper : public File {
 public:
  // Owns the file it wraps.
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
  File* target() const { return target_.get(); }

  SysError Read(void* buf, size_t size, size_t* done) override {
    return target_->Read(buf, size, done);
  }
  SysError Write(const void* buf, size_t size) override { return target_->Write(buf, size); }
  SysError Seek(int64_t offset) override { return target_->Seek(offset); }
  SysError GetSize(uint64_t* size) override { return target_->GetSize(size); }
  SysError Truncate() override { return target_->Truncate(); }
  SysError Flush() override { return target_->Flush(); }

 private:
  std::unique_ptr<File> target_;
};

// Forwards every call to its target; a test overrides one method.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  FileSystem* target() const { return target_; }

  bool GetAttributes(const u16string& path, uint32_t* attributes) override {
    return target_->GetAttributes(path, attributes);
  }
  SysError SetAttributes(const u16string& path, uint32_t attributes) override {
    return target_->SetAttributes(path, attributes);
  }
  SysError CreateDirectory(const u16string& path) override {
    return target_->CreateDirectory(path);
  }
  SysError RemoveDirectory(const u16string& path) override {
    return target_->RemoveDirectory(path);
  }
  SysError DeleteFile(const u16string& path) override { return target_->DeleteFile(path); }
  SysError MoveFile(const u16string& from, const u16string& to, bool replace) override {
    return target_->MoveFile(from, to, replace);
  }
  SysError CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) override {
    return target_->CopyFile(from, to, fail_if_exists);
  }
  SysError ListDirectory(const u16string& dir, std::vector<DirEntry>* entries) override {
    return target_->ListDirectory(dir, entries);
  }
  SysError OpenFile(const u16string& path, FileAccess access, FileDisposition disposition,
                    uint32_t share, std::unique_ptr<File>* file) override {
    return target_->OpenFile(path, access, disposition, share, file);
  }
  SysError GetFreeSpace(const u16string& path, uint64_t* bytes) override {
    return target_->GetFreeSpace(path, bytes);
  }
  SysError GetShortPathName(const u16string& path, u16string* short_path) override {
    return target_->GetShortPathName(path, short_path);
  }
  SysError GetFileStamp(const u16string& path, FileStamp* stamp) override {
    return target_->GetFileStamp(path, stamp);
  }

 private:
  FileSystem* target_;
};

// The backend's production instance; lives for the whole process.
FileSystem* DefaultFileSystem();

}  // namespace kfp

#endif  // KFP_PLATFORM_FILES_H_
