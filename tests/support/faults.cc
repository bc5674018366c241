#include "support/faults.h"

#include <utility>

#include "support/census.h"

namespace kfptest {

using kfp::SysError;
using std::u16string;

namespace {

kfp::Platform CoreCurrent(bool* overridden) {
  *overridden = &kfp::Sys() != &kfp::DefaultPlatform();
  return kfp::Sys();
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool Contains(const u16string& text, const u16string& part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && Fold(text[i + j]) == Fold(part[j])) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

size_t Index(FaultOp op) { return static_cast<size_t>(op); }

// A file that asks the plan before each call.
class FaultyFile : public kfp::FileWrapper {
 public:
  FaultyFile(std::unique_ptr<kfp::File> file, FaultPlan* plan, u16string path)
      : FileWrapper(std::move(file)), plan_(plan), path_(std::move(path)) {}
  SysError Read(void* buf, size_t size, size_t* done) override {
    SysError e;
    if (plan_->Check(FaultOp::kRead, path_, &e)) {
      *done = 0;
      return e;
    }
    return FileWrapper::Read(buf, size, done);
  }
  SysError Write(const void* buf, size_t size) override {
    SysError e;
    if (plan_->Check(FaultOp::kWrite, path_, &e)) {
      if (plan_->writes_partly() && size > 1) FileWrapper::Write(buf, size / 2);
      return e;
    }
    return FileWrapper::Write(buf, size);
  }
  SysError Seek(int64_t offset) override {
    SysError e;
    if (plan_->Check(FaultOp::kSeek, path_, &e)) return e;
    return FileWrapper::Seek(offset);
  }
  SysError Truncate() override {
    SysError e;
    if (plan_->Check(FaultOp::kTruncate, path_, &e)) return e;
    return FileWrapper::Truncate();
  }
  SysError Flush() override {
    SysError e;
    if (plan_->Check(FaultOp::kFlush, path_, &e)) return e;
    return FileWrapper::Flush();
  }

 private:
  FaultPlan* plan_;
  u16string path_;
};

class FaultyRegKey : public kfp::RegKeyWrapper {
 public:
  FaultyRegKey(std::unique_ptr<kfp::RegKey> key, FaultPlan* plan, u16string path)
      : RegKeyWrapper(std::move(key)), plan_(plan), path_(std::move(path)) {}
  SysError QueryValue(const u16string& name, uint32_t* type,
                      std::vector<uint8_t>* data) override {
    SysError e;
    if (plan_->Check(FaultOp::kRegQueryValue, path_ + u"\\" + name, &e)) return e;
    return RegKeyWrapper::QueryValue(name, type, data);
  }
  SysError SetValue(const u16string& name, uint32_t type, const void* data,
                    size_t size) override {
    SysError e;
    if (plan_->Check(FaultOp::kRegSetValue, path_ + u"\\" + name, &e)) return e;
    return RegKeyWrapper::SetValue(name, type, data, size);
  }
  SysError DeleteValue(const u16string& name) override {
    SysError e;
    if (plan_->Check(FaultOp::kRegDeleteValue, path_ + u"\\" + name, &e)) return e;
    return RegKeyWrapper::DeleteValue(name);
  }
  SysError DeleteSubKey(const u16string& name) override {
    SysError e;
    if (plan_->Check(FaultOp::kRegDeleteSubKey, path_ + u"\\" + name, &e)) return e;
    return RegKeyWrapper::DeleteSubKey(name);
  }
  SysError OpenSubKey(const u16string& name, bool write,
                      std::unique_ptr<kfp::RegKey>* key) override {
    SysError e;
    const u16string path = path_ + u"\\" + name;
    if (plan_->Check(FaultOp::kRegOpenKey, path, &e)) return e;
    SysError r = RegKeyWrapper::OpenSubKey(name, write, key);
    if (r.ok() && *key) key->reset(new FaultyRegKey(std::move(*key), plan_, path));
    return r;
  }

 private:
  FaultPlan* plan_;
  u16string path_;
};

class FaultyRequest : public kfp::HttpRequestWrapper {
 public:
  FaultyRequest(std::unique_ptr<kfp::HttpRequest> request, FaultPlan* plan, u16string object)
      : HttpRequestWrapper(std::move(request)), plan_(plan), object_(std::move(object)) {}
  SysError Send() override {
    SysError e;
    if (plan_->Check(FaultOp::kHttpSend, object_, &e)) return e;
    return HttpRequestWrapper::Send();
  }
  SysError Read(void* buf, size_t size, size_t* done) override {
    SysError e;
    if (plan_->Check(FaultOp::kHttpRead, object_, &e)) {
      *done = 0;
      return e;
    }
    return HttpRequestWrapper::Read(buf, size, done);
  }

 private:
  FaultPlan* plan_;
  u16string object_;
};

class FaultyConnection : public kfp::HttpConnectionWrapper {
 public:
  FaultyConnection(std::unique_ptr<kfp::HttpConnection> c, FaultPlan* plan)
      : HttpConnectionWrapper(std::move(c)), plan_(plan) {}
  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<kfp::HttpRequest>* request) override {
    SysError e;
    if (plan_->Check(FaultOp::kHttpOpenRequest, object, &e)) return e;
    SysError r = HttpConnectionWrapper::OpenRequest(verb, object, flags, request);
    if (r.ok() && *request) request->reset(new FaultyRequest(std::move(*request), plan_, object));
    return r;
  }

 private:
  FaultPlan* plan_;
};

class FaultySession : public kfp::HttpSessionWrapper {
 public:
  FaultySession(std::unique_ptr<kfp::HttpSession> s, FaultPlan* plan)
      : HttpSessionWrapper(std::move(s)), plan_(plan) {}
  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<kfp::HttpConnection>* connection) override {
    SysError e;
    if (plan_->Check(FaultOp::kHttpConnect, host, &e)) return e;
    SysError r = HttpSessionWrapper::Connect(host, port, connection);
    if (r.ok() && *connection) connection->reset(new FaultyConnection(std::move(*connection), plan_));
    return r;
  }

 private:
  FaultPlan* plan_;
};

}  // namespace

PlatformSlot CoreSlot() { return PlatformSlot{&CoreCurrent, &kfp::SetPlatform}; }

kfp::Platform CurrentPlatform(PlatformSlot slot) {
  bool overridden = false;
  return slot.current(&overridden);
}

ScopedPlatform::ScopedPlatform(const kfp::Platform& platform, PlatformSlot slot) : slot_(slot) {
  previous_ = slot_.current(&had_override_);
  kfp::Platform record = platform;
  CensusInstalling(slot_, &record);
  slot_.install(&record);
}

ScopedPlatform::~ScopedPlatform() { slot_.install(had_override_ ? &previous_ : nullptr); }

// ---- FaultPlan ---------------------------------------------------------------

FaultPlan& FaultPlan::FailNth(FaultOp op, int n, uint32_t code, const u16string& match,
                              bool from_then_on) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{op, n, code, match, from_then_on});
  return *this;
}

FaultPlan& FaultPlan::Count(FaultOp op, const u16string& match) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back(Rule{op, 0, kfp::kErrSuccess, match, false});
  return *this;
}

void FaultPlan::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.clear();
  calls_.fill(0);
  failed_.fill(0);
}

bool FaultPlan::Check(FaultOp op, const u16string& text, SysError* error) {
  bool fail = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++calls_[Index(op)];
    for (Rule& r : rules_) {
      if (r.op != op || !Contains(text, r.match)) continue;
      ++r.seen;
      if (fail || r.n <= 0) continue;
      if (r.seen == r.n || (r.from_then_on && r.seen > r.n)) {
        fail = true;
        // The backend's code beside it, as GetLastError would give it.
        *error = SysError::Of(r.code, r.code);
      }
    }
    if (fail) ++failed_[Index(op)];
  }
  if (fail) {
    CensusNoteInjection(op < FaultOp::kRegOpenKey   ? "files: fault"
                        : op < FaultOp::kHttpOpenSession ? "registry: fault"
                                                         : "http: fault");
  }
  return fail;
}

int FaultPlan::Calls(FaultOp op) const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_[Index(op)];
}

int FaultPlan::Failed(FaultOp op) const {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_[Index(op)];
}

int FaultPlan::CallsMatching(FaultOp op, const u16string& match) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Rule& r : rules_) {
    if (r.op == op && r.match == match) return r.seen;
  }
  return -1;
}

// ---- Faulty services ---------------------------------------------------------

#define KFP_FAULT(op, text)                          \
  do {                                               \
    SysError fault_;                                 \
    if (plan_->Check(op, text, &fault_)) return fault_; \
  } while (0)

SysError FaultyFiles::SetAttributes(const u16string& path, uint32_t attributes) {
  KFP_FAULT(FaultOp::kSetAttributes, path);
  return FileSystemWrapper::SetAttributes(path, attributes);
}
SysError FaultyFiles::CreateDirectory(const u16string& path) {
  KFP_FAULT(FaultOp::kCreateDirectory, path);
  return FileSystemWrapper::CreateDirectory(path);
}
SysError FaultyFiles::RemoveDirectory(const u16string& path) {
  KFP_FAULT(FaultOp::kRemoveDirectory, path);
  return FileSystemWrapper::RemoveDirectory(path);
}
SysError FaultyFiles::DeleteFile(const u16string& path) {
  KFP_FAULT(FaultOp::kDeleteFile, path);
  return FileSystemWrapper::DeleteFile(path);
}
SysError FaultyFiles::MoveFile(const u16string& from, const u16string& to, bool replace) {
  KFP_FAULT(FaultOp::kMoveFile, to);
  return FileSystemWrapper::MoveFile(from, to, replace);
}
SysError FaultyFiles::CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) {
  KFP_FAULT(FaultOp::kCopyFile, to);
  return FileSystemWrapper::CopyFile(from, to, fail_if_exists);
}
SysError FaultyFiles::ListDirectory(const u16string& dir, std::vector<kfp::DirEntry>* entries) {
  KFP_FAULT(FaultOp::kListDirectory, dir);
  return FileSystemWrapper::ListDirectory(dir, entries);
}
SysError FaultyFiles::OpenFile(const u16string& path, kfp::FileAccess access,
                               kfp::FileDisposition disposition, uint32_t share,
                               std::unique_ptr<kfp::File>* file) {
  KFP_FAULT(FaultOp::kOpenFile, path);
  SysError r = FileSystemWrapper::OpenFile(path, access, disposition, share, file);
  if (r.ok() && *file) file->reset(new FaultyFile(std::move(*file), plan_, path));
  return r;
}
SysError FaultyFiles::GetFreeSpace(const u16string& path, uint64_t* bytes) {
  KFP_FAULT(FaultOp::kGetFreeSpace, path);
  return FileSystemWrapper::GetFreeSpace(path, bytes);
}

SysError FaultyRegistry::OpenKey(kfp::RegRoot root, const u16string& path, kfp::RegView view,
                                 bool write, std::unique_ptr<kfp::RegKey>* key) {
  KFP_FAULT(FaultOp::kRegOpenKey, path);
  SysError r = RegistryWrapper::OpenKey(root, path, view, write, key);
  if (r.ok() && *key) key->reset(new FaultyRegKey(std::move(*key), plan_, path));
  return r;
}
SysError FaultyRegistry::CreateKey(kfp::RegRoot root, const u16string& path, kfp::RegView view,
                                   std::unique_ptr<kfp::RegKey>* key) {
  KFP_FAULT(FaultOp::kRegCreateKey, path);
  SysError r = RegistryWrapper::CreateKey(root, path, view, key);
  if (r.ok() && *key) key->reset(new FaultyRegKey(std::move(*key), plan_, path));
  return r;
}

SysError FaultyHttp::OpenSession(const u16string& agent, std::unique_ptr<kfp::HttpSession>* session) {
  KFP_FAULT(FaultOp::kHttpOpenSession, agent);
  SysError r = HttpWrapper::OpenSession(agent, session);
  if (r.ok() && *session) session->reset(new FaultySession(std::move(*session), plan_));
  return r;
}

#undef KFP_FAULT

namespace {
kfp::Platform WithFaults(kfp::Platform p, kfp::FileSystem* files, kfp::Registry* registry,
                         kfp::Http* http) {
  p.files = files;
  p.registry = registry;
  p.http = http;
  return p;
}
}  // namespace

ScopedFaults::ScopedFaults(FaultPlan* plan, PlatformSlot slot)
    : base_(CurrentPlatform(slot)),
      files_(base_.files, plan),
      registry_(base_.registry, plan),
      http_(base_.http, plan),
      scope_(WithFaults(base_, &files_, &registry_, &http_), slot) {}

}  // namespace kfptest
