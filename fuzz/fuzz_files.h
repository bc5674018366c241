// An in-memory file system for the fuzz targets that read files: folders
// and files in maps, case-insensitive names, no links. Not thread-safe.
#ifndef KFP_FUZZ_FUZZ_FILES_H_
#define KFP_FUZZ_FUZZ_FILES_H_

#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace kfpfuzz {

// Keeps a disk in two maps, one of file bytes and one of folder names, both indexed by the form of
// the path that Key returns. OpenFile finds or creates an entry and hands out a MemoryFile that
// works directly on the string in the map, so handles on one path see each other's changes but
// have their own positions. With keep_all, writes land at the handle's position and copying and
// moving work. Without it, a file keeps just a short beginning of its output, and CopyFile and
// MoveFile report kErrNotSupported.
class MemoryFiles : public kfp::FileSystem {
 public:
  // Extracted output is only counted by default, so that large entries
  // stay cheap; a chain that reads back what it wrote keeps every byte.
  explicit MemoryFiles(bool keep_all = false) : keep_all_(keep_all) {}

  // Targets fill these maps directly and must pass names through Key, or the lookups below will
  // miss them. Parents are not checked: a file may exist with no entry for its folder.
  std::unordered_map<kfp::u16string, std::string> files;
  std::unordered_set<kfp::u16string> folders;

  static kfp::u16string Key(const kfp::u16string& path) {
    kfp::u16string k = kfp::ToUpper(path);
    while (!k.empty() && k.back() == u'\\') k.pop_back();
    return k;
  }
  // Destroys the strings that open MemoryFile objects point to, so handles must be gone before
  // this runs.
  void Reset() {
    files.clear();
    folders.clear();
  }

  bool GetAttributes(const kfp::u16string& path, uint32_t* a) override {
    kfp::u16string k = Key(path);
    if (folders.count(k)) {
      *a = kfp::kAttrDirectory;
      return true;
    }
    if (files.count(k)) {
      *a = kfp::kAttrArchive;
      return true;
    }
    return false;
  }
  kfp::SysError SetAttributes(const kfp::u16string&, uint32_t) override { return {}; }
  kfp::SysError CreateDirectory(const kfp::u16string& path) override {
    kfp::u16string k = Key(path);
    if (folders.count(k) || files.count(k)) return kfp::SysError::Of(kfp::kErrAlreadyExists);
    folders.insert(k);
    return {};
  }
  kfp::SysError RemoveDirectory(const kfp::u16string& path) override {
    folders.erase(Key(path));
    return {};
  }
  kfp::SysError DeleteFile(const kfp::u16string& path) override {
    files.erase(Key(path));
    return {};
  }
  kfp::SysError MoveFile(const kfp::u16string& from, const kfp::u16string& to,
                         bool replace) override {
    if (!keep_all_) return kfp::SysError::Of(kfp::kErrNotSupported);
    // The source is erased after a successful copy, so a refused move leaves both names as they
    // were.
    kfp::SysError e = CopyFile(from, to, !replace);
    if (e.ok()) files.erase(Key(from));
    return e;
  }
  kfp::SysError CopyFile(const kfp::u16string& from, const kfp::u16string& to,
                         bool fail_if_exists) override {
    if (!keep_all_) return kfp::SysError::Of(kfp::kErrNotSupported);
    auto it = files.find(Key(from));
    if (it == files.end()) return kfp::SysError::Of(kfp::kErrFileNotFound);
    if (fail_if_exists && files.count(Key(to))) return kfp::SysError::Of(kfp::kErrAlreadyExists);
    // Copied out before the destination is looked up, since inserting a new key may rehash the map
    // and invalidate the iterator.
    const std::string bytes = it->second;
    files[Key(to)] = bytes;
    return {};
  }
  kfp::SysError ListDirectory(const kfp::u16string& dir,
                              std::vector<kfp::DirEntry>* entries) override {
    entries->clear();
    kfp::u16string prefix = Key(dir) + u"\\";
    auto add = [&](const kfp::u16string& k, uint32_t attrs) {
      // Accepts direct children: for C:\K, the key C:\K\A.TXT is listed as A.TXT, while
      // C:\K\SUB\B.TXT still has a backslash after the prefix and is skipped. Names come back in
      // upper case, and an unknown folder gives an empty list with success.
      if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0 &&
          k.find(u'\\', prefix.size()) == kfp::u16string::npos)
        entries->push_back({k.substr(prefix.size()), attrs, 0});
    };
    for (const auto& f : folders) add(f, kfp::kAttrDirectory);
    for (const auto& f : files) add(f.first, kfp::kAttrArchive);
    return {};
  }
  kfp::SysError OpenFile(const kfp::u16string& path, kfp::FileAccess access,
                         kfp::FileDisposition disposition, uint32_t,
                         std::unique_ptr<kfp::File>* file) override;
  kfp::SysError GetFreeSpace(const kfp::u16string&, uint64_t* bytes) override {
    *bytes = 1ull << 40;
    return {};
  }
  // No 8.3 names here: a path is its own short form.
  kfp::SysError GetShortPathName(const kfp::u16string& path, kfp::u16string* short_path) override {
    *short_path = path;
    return {};
  }
  // A file's stamp changes with its content: its size and a hash of its
  // bytes (the map is written directly, with no write to count).
  kfp::SysError GetFileStamp(const kfp::u16string& path, kfp::FileStamp* stamp) override {
    auto it = files.find(Key(path));
    if (it == files.end()) return kfp::SysError::Of(kfp::kErrFileNotFound);
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : it->second) hash = (hash ^ c) * 1099511628211ull;
    *stamp = kfp::FileStamp();
    // Derived from the key, so a file deleted and made again under the same name keeps its index.
    stamp->index = std::hash<kfp::u16string>()(it->first);
    stamp->size = it->second.size();
    stamp->write_time = hash;
    return {};
  }

 private:
  bool keep_all_;
};

// Borrows the string and does not own it: the map entry must outlive this object.
class MemoryFile : public kfp::File {
 public:
  MemoryFile(std::string* data, bool keep_all) : data_(data), keep_all_(keep_all) {}
  kfp::SysError Read(void* buf, size_t size, size_t* done) override {
    // Testing the position first keeps the unsigned subtraction from wrapping. With 10 bytes and
    // position 8, a request for 4 gives 2; at or past the end it succeeds with 0.
    size_t n = pos_ < data_->size() ? std::min(size, data_->size() - pos_) : 0;
    if (n > 0) memcpy(buf, data_->data() + pos_, n);
    pos_ += n;
    *done = n;
    return {};
  }
  kfp::SysError Write(const void* buf, size_t size) override {
    // Counts bytes requested through this handle, not the file's size, so rewriting one area also
    // adds up. Exactly 64 MiB passes, and a refused write stays counted.
    written_ += size;
    if (written_ > (64u << 20)) return kfp::SysError::Of(kfp::kErrDiskFull);
    if (keep_all_) {
      // After a seek past the end, the gap is filled with zero bytes.
      if (data_->size() < pos_ + size) data_->resize(pos_ + size);
      memcpy(&(*data_)[pos_], buf, size);
      pos_ += size;
    } else if (data_->size() < 4096) {
      // Appends whatever the position is. The size test comes before the append, so a file holding
      // 4095 bytes can still grow to 8191.
      data_->append(static_cast<const char*>(buf), std::min<size_t>(size, 4096));
    }
    return {};
  }
  kfp::SysError Seek(int64_t offset) override {
    pos_ = static_cast<size_t>(offset);
    return {};
  }
  kfp::SysError GetSize(uint64_t* size) override {
    *size = data_->size();
    return {};
  }
  kfp::SysError Truncate() override {
    // Cuts at the current position and never extends the file.
    if (keep_all_ && pos_ < data_->size()) data_->resize(pos_);
    return {};
  }
  kfp::SysError Flush() override { return {}; }

 private:
  std::string* data_;
  bool keep_all_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

inline kfp::SysError MemoryFiles::OpenFile(const kfp::u16string& path, kfp::FileAccess access,
                                           kfp::FileDisposition disposition, uint32_t,
                                           std::unique_ptr<kfp::File>* file) {
  kfp::u16string k = Key(path);
  if (folders.count(k)) return kfp::SysError::Of(kfp::kErrAccessDenied);
  auto it = files.find(k);
  if (it == files.end()) {
    if (disposition == kfp::FileDisposition::kOpenExisting)
      return kfp::SysError::Of(kfp::kErrFileNotFound);
    // Every disposition except kOpenExisting creates a missing file.
    it = files.emplace(k, std::string()).first;
  } else if (disposition == kfp::FileDisposition::kCreateAlways) {
    it->second.clear();
  }
  (void)access;
  // The pointer survives later insertions because unordered_map does not move its elements on a
  // rehash; erasing the entry ends its life.
  file->reset(new MemoryFile(&it->second, keep_all_));
  return {};
}

}  // namespace kfpfuzz

#endif  // KFP_FUZZ_FUZZ_FILES_H_
