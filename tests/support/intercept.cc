/*
 * Puts a layer over the services of a kfp::Platform that asks a CallHook before a call goes
 * through. A method gives the hook its operation and a text, often a path or a name. If the hook
 * takes the call, the method returns the fault or answer from the Outcome, normally without
 * touching the real service; otherwise it forwards to its base wrapper. Objects handed out by a
 * service, such as files, keys and requests, are wrapped with the same hook, so calls on them are
 * asked too. InterceptedPlatform builds the layer and fills a platform record with it.
 */
#include "support/intercept.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "platform/wrappers.h"

namespace kfptest {

using kfp::SysError;
using std::u16string;

namespace {

// Both texts are string literals made by the macro below, so the pointers stay valid for the whole
// run.
struct OpInfo {
  const char* service;
  const char* name;
  bool counted;
};

// The table is indexed by the FaultOp value, so the enum has to follow the order of KFP_SEAM_OPS.
// The + 1 drops the leading k of the enumerator: "kRead" becomes "Read".
constexpr OpInfo kOps[] = {
#define KFP_OP_INFO(op, service, counted) {#service, #op + 1, counted},
    KFP_SEAM_OPS(KFP_OP_INFO)
#undef KFP_OP_INFO
};
// Compares the lengths alone; two swapped entries would pass and give wrong names.
static_assert(sizeof(kOps) / sizeof(kOps[0]) == static_cast<size_t>(FaultOp::kCount),
              "one entry per operation");

// Asks the hook; when the call is not to be made runs `failed` (which
// returns), with fault_ the error to answer: the fault, or an answer's code.
#define KFP_ASK_WITH(op, text, args, failed)                                                     \
  do {                                                                                           \
    Outcome out_;                                                                                \
    if (hook_->Ask(FaultOp::op, text, args, &out_)) {                                            \
      const SysError fault_ = out_.answered                                                      \
                                  ? SysError::Of(static_cast<uint32_t>(out_.value), out_.native) \
                                  : out_.error;                                                  \
      (void)fault_;                                                                              \
      failed;                                                                                    \
    }                                                                                            \
  } while (0)
// `failed` is pasted in as statements: it may hold several, split by semicolons, and may use out_
// and fault_. It has to leave the method itself, because falling through would make the real call
// after all. Commas in it must stand inside parentheses, or the preprocessor takes them for
// further arguments.
#define KFP_ASK(op, text, failed) KFP_ASK_WITH(op, text, nullptr, failed)
// For methods that return a SysError. The same words serve a fault and an answer, since fault_ has
// already been built from whichever the hook gave.
#define KFP_FAIL_WITH_ERROR return fault_
// The type of `value` picks the T of AnswerOr, so it should be the method's own return type. An
// answer of 5 comes back as true with false here, and as 5 with 0u.
#define KFP_FAIL_WITH(value) return AnswerOr(out_, value)
// A text answer into the call's text output.
#define KFP_ANSWER_TEXT(out) \
  if (out_.text && (out) != nullptr) *(out) = *out_.text

// A failed call's result, or an answer's: its value for a bool or a
// number (a text answer is a success), its text for a text.
template <class T>
T AnswerOr(const Outcome& outcome, T failed) {
  // T decides at compile time what an answer can supply. A bool or number takes the answer's
  // value, and a u16string takes its text and ignores a bare value. Other types, such as
  // std::string, a null pointer or a CryptoResult, come back as the `failed` passed in, so an
  // answer has an effect on them only if the caller worked fault_ into that argument.
  if constexpr (std::is_arithmetic<T>::value) {
    if (outcome.answered) return outcome.text ? static_cast<T>(1) : static_cast<T>(outcome.value);
  } else if constexpr (std::is_same<T, u16string>::value) {
    if (outcome.text) return *outcome.text;
  }
  return failed;
}

template <class T>
u16string Number(T v) {
  // Numbers reach the hook in decimal, also those usually written in hex: 0x40000 becomes
  // "262144". The characters are plain ASCII digits and perhaps a minus, so copying them one by
  // one into UTF-16 is exact.
  const std::string s = std::to_string(v);
  return u16string(s.begin(), s.end());
}

// Wraps what a call handed out in the interceptor of its kind.
template <class Interceptor, class Object, class... Args>
void Wrap(const SysError& r, std::unique_ptr<Object>* out, Args&&... args) {
  // A failed call, a null `out` or an empty result is left as it is. Otherwise the real object
  // moves into the interceptor, and the interceptor takes its place in the caller's pointer, so
  // destroying the one destroys the other.
  if (r.ok() && out != nullptr && *out) {
    out->reset(new Interceptor(std::move(*out), std::forward<Args>(args)...));
  }
}

// A call's narrow or wide text argument as the rule's text; null is empty.
u16string Text(const char* s) {
  // Widens char by char without a code page, so ASCII text comes out unchanged.
  return s != nullptr ? u16string(s, s + std::char_traits<char>::length(s)) : u16string();
}
u16string Text(const char16_t* s) { return s != nullptr ? u16string(s) : u16string(); }

// HRESULT_FROM_WIN32, as the scheduler reports a failed step.
SysError AsHresult(const SysError& e) {
  // The code is kept and the native value becomes the HRESULT made from its low 16 bits: code 5
  // gives 0x80070005. A native value that came with the fault or answer is replaced. The number is
  // held unsigned in 64 bits, so it is positive, 2147942405 in this example.
  return SysError::Of(e.code, static_cast<int64_t>(0x80070000u | (e.code & 0xFFFF)));
}

// ---- Files ---------------------------------------------------------------------

class IFile : public kfp::FileWrapper {
 public:
  // The calls on an open file carry no name, so the path given to OpenFile is kept and shown to
  // the hook for each of them. The hook is borrowed, not owned, and has to outlive the file.
  IFile(std::unique_ptr<kfp::File> f, CallHook* hook, u16string path)
      : FileWrapper(std::move(f)), hook_(hook), path_(std::move(path)) {}
  SysError Read(void* buf, size_t size, size_t* done) override {
    // The count is set to 0 before the error goes back, so a caller that adds it up after a failed
    // read does not count an old value.
    KFP_ASK(kRead, path_, *done = 0; KFP_FAIL_WITH_ERROR);
    return FileWrapper::Read(buf, size, done);
  }
  SysError Write(const void* buf, size_t size) override {
    // If the hook wants partial writes, the first half really goes to the file before the error is
    // returned: of 11 bytes 5 are written, of a single byte none. The result of that half write is
    // dropped, as the caller is to see the hook's error. This leaves a torn file behind, as a disk
    // that fills up midway would.
    KFP_ASK(kWrite, path_, if (hook_->WritesPartly() && size > 1) FileWrapper::Write(buf, size / 2);
            KFP_FAIL_WITH_ERROR);
    return FileWrapper::Write(buf, size);
  }
  SysError Seek(int64_t offset) override {
    KFP_ASK(kSeek, path_, KFP_FAIL_WITH_ERROR);
    return FileWrapper::Seek(offset);
  }
  SysError GetSize(uint64_t* size) override {
    KFP_ASK(kGetSize, path_, KFP_FAIL_WITH_ERROR);
    return FileWrapper::GetSize(size);
  }
  SysError Truncate() override {
    KFP_ASK(kTruncate, path_, KFP_FAIL_WITH_ERROR);
    return FileWrapper::Truncate();
  }
  SysError Flush() override {
    KFP_ASK(kFlush, path_, KFP_FAIL_WITH_ERROR);
    return FileWrapper::Flush();
  }

 private:
  CallHook* hook_;
  u16string path_;
};

class IFiles : public kfp::FileSystemWrapper, public Observer {
 public:
  IFiles(kfp::FileSystem* target, CallHook* hook) : FileSystemWrapper(target), hook_(hook) {}
  bool GetAttributes(const u16string& path, uint32_t* attributes) override {
    // An answer replaces the return value and nothing else; *attributes stays as the caller had
    // it. The same holds for most outputs in these classes, unless the method sets them in its own
    // `failed` part.
    KFP_ASK(kGetAttributes, path, KFP_FAIL_WITH(false));
    return FileSystemWrapper::GetAttributes(path, attributes);
  }
  SysError SetAttributes(const u16string& path, uint32_t attributes) override {
    KFP_ASK(kSetAttributes, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::SetAttributes(path, attributes);
  }
  SysError CreateDirectory(const u16string& path) override {
    KFP_ASK(kCreateDirectory, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::CreateDirectory(path);
  }
  SysError RemoveDirectory(const u16string& path) override {
    KFP_ASK(kRemoveDirectory, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::RemoveDirectory(path);
  }
  SysError DeleteFile(const u16string& path) override {
    KFP_ASK(kDeleteFile, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::DeleteFile(path);
  }
  SysError MoveFile(const u16string& from, const u16string& to, bool replace) override {
    // The hook is shown the destination, not the source. To fail a rename from a temporary file to
    // its final name, a rule has to name the final one.
    KFP_ASK(kMoveFile, to, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::MoveFile(from, to, replace);
  }
  SysError CopyFile(const u16string& from, const u16string& to, bool fail_if_exists) override {
    // As with MoveFile, the hook is shown the path being written.
    KFP_ASK(kCopyFile, to, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::CopyFile(from, to, fail_if_exists);
  }
  SysError ListDirectory(const u16string& dir, std::vector<kfp::DirEntry>* entries) override {
    KFP_ASK(kListDirectory, dir, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::ListDirectory(dir, entries);
  }
  SysError OpenFile(const u16string& path, kfp::FileAccess access, kfp::FileDisposition disposition,
                    uint32_t share, std::unique_ptr<kfp::File>* file) override {
    KFP_ASK(kOpenFile, path, KFP_FAIL_WITH_ERROR);
    SysError r = FileSystemWrapper::OpenFile(path, access, disposition, share, file);
    // The file remembers the path exactly as the caller spelled it, so a rule for the open also
    // matches the later reads and writes. Without the wrapping those calls would go past the hook.
    Wrap<IFile>(r, file, hook_, path);
    return r;
  }
  SysError GetFreeSpace(const u16string& path, uint64_t* bytes) override {
    KFP_ASK(kGetFreeSpace, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::GetFreeSpace(path, bytes);
  }
  SysError GetShortPathName(const u16string& path, u16string* short_path) override {
    // A text answer fills *short_path, but the result is still built from the answer's value and
    // native code. The presence of a text does not by itself make this call a success, in contrast
    // to methods that return a bool.
    KFP_ASK(kGetShortPathName, path, KFP_ANSWER_TEXT(short_path); KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::GetShortPathName(path, short_path);
  }
  SysError GetFileStamp(const u16string& path, kfp::FileStamp* stamp) override {
    KFP_ASK(kGetFileStamp, path, KFP_FAIL_WITH_ERROR);
    return FileSystemWrapper::GetFileStamp(path, stamp);
  }

 private:
  CallHook* hook_;
};

// ---- Registry --------------------------------------------------------------------

class IRegKey : public kfp::RegKeyWrapper {
 public:
  // The path starts as the one given to OpenKey or CreateKey, without root or view, and grows with
  // each OpenSubKey: Software\A and then B makes Software\A\B.
  IRegKey(std::unique_ptr<kfp::RegKey> key, CallHook* hook, u16string path)
      : RegKeyWrapper(std::move(key)), hook_(hook), path_(std::move(path)) {}
  SysError QueryValue(const u16string& name, uint32_t* type, std::vector<uint8_t>* data) override {
    // Value calls ask with the key path, a backslash and the value name. The default value of a
    // key has an empty name, so its text ends in the backslash.
    KFP_ASK(kRegQueryValue, path_ + u"\\" + name, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::QueryValue(name, type, data);
  }
  SysError SetValue(const u16string& name, uint32_t type, const void* data, size_t size) override {
    KFP_ASK(kRegSetValue, path_ + u"\\" + name, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::SetValue(name, type, data, size);
  }
  SysError DeleteValue(const u16string& name) override {
    KFP_ASK(kRegDeleteValue, path_ + u"\\" + name, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::DeleteValue(name);
  }
  SysError EnumKey(uint32_t index, u16string* name) override {
    // Enumeration asks with the key path alone. The index is not passed on, so a rule by text
    // cannot tell the first entry from the third.
    KFP_ASK(kRegEnumKey, path_, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::EnumKey(index, name);
  }
  SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) override {
    KFP_ASK(kRegEnumValue, path_, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::EnumValue(index, name, type);
  }
  SysError DeleteSubKey(const u16string& name) override {
    // Uses the path of the sub key to be deleted, not that of this key, so the text matches the
    // one OpenSubKey would use for it.
    KFP_ASK(kRegDeleteSubKey, path_ + u"\\" + name, KFP_FAIL_WITH_ERROR);
    return RegKeyWrapper::DeleteSubKey(name);
  }
  SysError OpenSubKey(const u16string& name, bool write,
                      std::unique_ptr<kfp::RegKey>* key) override {
    const u16string path = path_ + u"\\" + name;
    // Shares its operation with IRegistry::OpenKey and asks with the full path, so one rule covers
    // a key whether it is opened directly or step by step through its parents.
    KFP_ASK(kRegOpenKey, path, KFP_FAIL_WITH_ERROR);
    SysError r = RegKeyWrapper::OpenSubKey(name, write, key);
    Wrap<IRegKey>(r, key, hook_, path);
    return r;
  }

 private:
  CallHook* hook_;
  u16string path_;
};

class IRegistry : public kfp::RegistryWrapper, public Observer {
 public:
  IRegistry(kfp::Registry* target, CallHook* hook) : RegistryWrapper(target), hook_(hook) {}
  SysError OpenKey(kfp::RegRoot root, const u16string& path, kfp::RegView view, bool write,
                   std::unique_ptr<kfp::RegKey>* key) override {
    // Neither the root nor the view nor the write flag reaches the hook, so the same path under
    // two roots or in two views looks the same to it.
    KFP_ASK(kRegOpenKey, path, KFP_FAIL_WITH_ERROR);
    SysError r = RegistryWrapper::OpenKey(root, path, view, write, key);
    Wrap<IRegKey>(r, key, hook_, path);
    return r;
  }
  SysError CreateKey(kfp::RegRoot root, const u16string& path, kfp::RegView view,
                     std::unique_ptr<kfp::RegKey>* key) override {
    // Creating has its own operation, so a rule can refuse creation and still let the same path be
    // opened. The key handed out is wrapped just like an opened one.
    KFP_ASK(kRegCreateKey, path, KFP_FAIL_WITH_ERROR);
    SysError r = RegistryWrapper::CreateKey(root, path, view, key);
    Wrap<IRegKey>(r, key, hook_, path);
    return r;
  }

 private:
  CallHook* hook_;
};

// ---- Http -------------------------------------------------------------------------

class IRequest : public kfp::HttpRequestWrapper {
 public:
  // The text for all calls on a request is the object string given to OpenRequest. The host is not
  // part of it, so equal objects on two hosts look alike here; a rule by host has to be set on
  // Connect.
  IRequest(std::unique_ptr<kfp::HttpRequest> r, CallHook* hook, u16string object)
      : HttpRequestWrapper(std::move(r)), hook_(hook), object_(std::move(object)) {}
  SysError AddHeader(const u16string& header) override {
    KFP_ASK(kHttpAddHeader, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::AddHeader(header);
  }
  SysError Send() override {
    KFP_ASK(kHttpSend, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::Send();
  }
  SysError QueryInfo(kfp::HttpInfo what, u16string* value) override {
    KFP_ASK(kHttpQueryInfo, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::QueryInfo(what, value);
  }
  SysError SetReceiveTimeout(uint32_t ms) override {
    KFP_ASK(kHttpSetReceiveTimeout, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::SetReceiveTimeout(ms);
  }
  SysError SetConnectTimeout(uint32_t ms) override {
    KFP_ASK(kHttpSetConnectTimeout, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::SetConnectTimeout(ms);
  }
  SysError SetSendTimeout(uint32_t ms) override {
    KFP_ASK(kHttpSetSendTimeout, object_, KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::SetSendTimeout(ms);
  }
  SysError Read(void* buf, size_t size, size_t* done) override {
    // As with files, a count of 0 goes with the error, so a failed read adds nothing to the bytes
    // received.
    KFP_ASK(kHttpRead, object_, *done = 0; KFP_FAIL_WITH_ERROR);
    return HttpRequestWrapper::Read(buf, size, done);
  }
  void Cancel() override {
    // A taken Cancel is swallowed: the real request is not cancelled, and the caller gets no sign
    // of it because the method returns nothing.
    KFP_ASK(kHttpCancel, object_, return );
    HttpRequestWrapper::Cancel();
  }
  // The dialog's answer is a Windows code: a fault is that code.
  uint32_t CredentialsDialog() override {
    // For an answer this returns its value, or 1 if it carries a text. The fault's own code is the
    // fallback.
    KFP_ASK(kHttpCredentialsDialog, object_, KFP_FAIL_WITH(fault_.code));
    return HttpRequestWrapper::CredentialsDialog();
  }

 private:
  CallHook* hook_;
  u16string object_;
};

class IConnection : public kfp::HttpConnectionWrapper {
 public:
  IConnection(std::unique_ptr<kfp::HttpConnection> c, CallHook* hook)
      : HttpConnectionWrapper(std::move(c)), hook_(hook) {}
  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<kfp::HttpRequest>* request) override {
    // A refused request yields no object at all, so none of the request operations are asked
    // afterwards.
    KFP_ASK(kHttpOpenRequest, object, KFP_FAIL_WITH_ERROR);
    SysError r = HttpConnectionWrapper::OpenRequest(verb, object, flags, request);
    Wrap<IRequest>(r, request, hook_, object);
    return r;
  }

 private:
  CallHook* hook_;
};

class ISession : public kfp::HttpSessionWrapper {
 public:
  // The agent string is kept for InstallStatusCallback, which has no text of its own to show the
  // hook. Connect uses the host instead.
  ISession(std::unique_ptr<kfp::HttpSession> s, CallHook* hook, u16string agent)
      : HttpSessionWrapper(std::move(s)), hook_(hook), agent_(std::move(agent)) {}
  bool InstallStatusCallback() override {
    KFP_ASK(kHttpInstallStatusCallback, agent_, KFP_FAIL_WITH(false));
    return HttpSessionWrapper::InstallStatusCallback();
  }
  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<kfp::HttpConnection>* connection) override {
    KFP_ASK(kHttpConnect, host, KFP_FAIL_WITH_ERROR);
    SysError r = HttpSessionWrapper::Connect(host, port, connection);
    Wrap<IConnection>(r, connection, hook_);
    return r;
  }

 private:
  CallHook* hook_;
  u16string agent_;
};

class IHttp : public kfp::HttpWrapper, public Observer {
 public:
  // Head of a chain: the session wraps its connections and a connection its requests, each handing
  // on the same hook. If one link returned the plain object, the calls further down would no
  // longer be asked.
  IHttp(kfp::Http* target, CallHook* hook) : HttpWrapper(target), hook_(hook) {}
  SysError OpenSession(const u16string& agent,
                       std::unique_ptr<kfp::HttpSession>* session) override {
    KFP_ASK(kHttpOpenSession, agent, KFP_FAIL_WITH_ERROR);
    SysError r = HttpWrapper::OpenSession(agent, session);
    Wrap<ISession>(r, session, hook_, agent);
    return r;
  }
  SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) override {
    KFP_ASK(kHttpCanonicalizeUrl, url, KFP_FAIL_WITH_ERROR);
    return HttpWrapper::CanonicalizeUrl(url, flags, canonical);
  }
  SysError CrackUrl(const u16string& url, kfp::CrackedUrl* parts) override {
    KFP_ASK(kHttpCrackUrl, url, KFP_FAIL_WITH_ERROR);
    return HttpWrapper::CrackUrl(url, parts);
  }

 private:
  CallHook* hook_;
};

// ---- Security, profile, kernel objects, windows ----------------------------------------

class ISecurity : public kfp::SecurityWrapper, public Observer {
 public:
  ISecurity(kfp::Security* target, CallHook* hook) : SecurityWrapper(target), hook_(hook) {}
  bool TakeOwnership(const u16string& path) override {
    KFP_ASK(kTakeOwnership, path, KFP_FAIL_WITH(false));
    return SecurityWrapper::TakeOwnership(path);
  }
  bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) override {
    // The path stays the text that rules match, and account and mask go along as extra arguments
    // in this order. The mask is decimal, so 0x10000000 arrives as "268435456".
    const CallArgs args{account, Number(mask)};
    KFP_ASK_WITH(kSetPermission, path, &args, KFP_FAIL_WITH(false));
    return SecurityWrapper::SetPermission(path, account, mask);
  }
  u16string CurrentUserName() override {
    // Calls without a path or name ask with an empty text, so the hook can tell them apart by
    // operation only.
    KFP_ASK(kCurrentUserName, u16string(), KFP_FAIL_WITH(u16string()));
    return SecurityWrapper::CurrentUserName();
  }

 private:
  CallHook* hook_;
};

class IProfile : public kfp::ProfileWrapper, public Observer {
 public:
  // For the profile calls the hook is shown the file. Section and key are not passed on, so a rule
  // by text covers the reads of a whole file.
  IProfile(kfp::Profile* target, CallHook* hook) : ProfileWrapper(target), hook_(hook) {}
  // A failed read gives what a missing key gives.
  u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                      const u16string& file, size_t capacity) override {
    // The capacity counts the terminating null, so one character less is returned: "abcdef" with
    // capacity 4 gives "abc". Capacity 0 is tested first because 0 - 1 would wrap to a huge size
    // and let the whole default through. A text answer from the hook is returned in full and not
    // cut.
    KFP_ASK(kProfileGetString, file, KFP_FAIL_WITH(def.substr(0, capacity ? capacity - 1 : 0)));
    return ProfileWrapper::GetString(section, key, def, file, capacity);
  }
  uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                  const u16string& file) override {
    // The signed default goes back as unsigned, so a default of -1 is read as 4294967295.
    KFP_ASK(kProfileGetInt, file, KFP_FAIL_WITH(static_cast<uint32_t>(def)));
    return ProfileWrapper::GetInt(section, key, def, file);
  }
  bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                   const u16string& file) override {
    KFP_ASK(kProfileWriteString, file, KFP_FAIL_WITH(false));
    return ProfileWrapper::WriteString(section, key, value, file);
  }

 private:
  CallHook* hook_;
};

class IIpc : public kfp::IpcWrapper, public Observer {
 public:
  // The mutexes and memory views are handed out unwrapped. The hook sees them being created or
  // opened by name, and what is done with them later goes straight to the real object.
  IIpc(kfp::Ipc* target, CallHook* hook) : IpcWrapper(target), hook_(hook) {}
  SysError CreateMutex(const u16string& name, std::unique_ptr<kfp::Handle>* mutex,
                       bool* existed) override {
    // When the call is taken, neither *mutex nor *existed is written, so a caller has to look at
    // the result before it reads them.
    KFP_ASK(kCreateMutex, name, KFP_FAIL_WITH_ERROR);
    return IpcWrapper::CreateMutex(name, mutex, existed);
  }
  SysError OpenMutex(const u16string& name, std::unique_ptr<kfp::Handle>* mutex) override {
    KFP_ASK(kOpenMutex, name, KFP_FAIL_WITH_ERROR);
    return IpcWrapper::OpenMutex(name, mutex);
  }
  SysError OpenSharedMemory(const u16string& name, size_t size,
                            std::unique_ptr<kfp::SharedMemory>* view) override {
    KFP_ASK(kOpenSharedMemory, name, KFP_FAIL_WITH_ERROR);
    return IpcWrapper::OpenSharedMemory(name, size, view);
  }
  SysError CreateSharedMemory(const u16string& name, size_t size,
                              std::unique_ptr<kfp::SharedMemory>* view, bool* existed) override {
    KFP_ASK(kCreateSharedMemory, name, KFP_FAIL_WITH_ERROR);
    return IpcWrapper::CreateSharedMemory(name, size, view, existed);
  }

 private:
  CallHook* hook_;
};

class IUi : public kfp::UiWrapper, public Observer {
 public:
  IUi(kfp::Ui* target, CallHook* hook) : UiWrapper(target), hook_(hook) {}
  uint32_t RegisterWindowMessage(const u16string& name) override {
    KFP_ASK(kRegisterWindowMessage, name, KFP_FAIL_WITH(0u));
    return UiWrapper::RegisterWindowMessage(name);
  }
  bool PostMessage(kfp::WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) override {
    // The window number serves as the text too, since a posted message has no name: window 1234 is
    // asked as "1234". The arguments stand in the order window, message, wparam, lparam, and a
    // hook that reads them by index relies on it.
    const CallArgs args{Number(window), Number(message), Number(wparam), Number(lparam)};
    KFP_ASK_WITH(kPostMessage, args[0], &args, KFP_FAIL_WITH(false));
    return UiWrapper::PostMessage(window, message, wparam, lparam);
  }
  kfp::WindowHandle FindWindow(const u16string& title) override {
    // A fault gives handle 0, which is how Windows reports that no such window was found. The
    // braces keep T at the handle type, so an answer can supply a window number.
    KFP_ASK(kFindWindow, title, KFP_FAIL_WITH(kfp::WindowHandle{0}));
    return UiWrapper::FindWindow(title);
  }
  int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                 kfp::WindowHandle owner) override {
    // The message is the text to match, with caption, type and owner as arguments. No box is shown
    // when the call is taken. An answer's value stands for the button pressed, for instance 6 for
    // IDYES, while a fault gives the 0 of a box that could not be shown.
    const CallArgs args{caption, Number(type), Number(owner)};
    KFP_ASK_WITH(kMessageBox, text, &args, KFP_FAIL_WITH(0));
    return UiWrapper::MessageBox(text, caption, type, owner);
  }

 private:
  CallHook* hook_;
};

// ---- Process ---------------------------------------------------------------------------

class ILibrary : public kfp::LibraryWrapper {
 public:
  ILibrary(std::unique_ptr<kfp::Library> l, CallHook* hook)
      : LibraryWrapper(std::move(l)), hook_(hook) {}
  void* Symbol(const char* name) override {
    // The hook is shown the symbol name without its library. Here T is the type of nullptr, which
    // AnswerOr does not fill, so an answer also ends in null: this can hide a symbol but not
    // supply another address.
    KFP_ASK(kSymbol, Text(name), KFP_FAIL_WITH(nullptr));
    return LibraryWrapper::Symbol(name);
  }

 private:
  CallHook* hook_;
};

class IProcess : public kfp::ProcessWrapper, public Observer {
 public:
  IProcess(kfp::Process* target, CallHook* hook) : ProcessWrapper(target), hook_(hook) {}
  u16string HostExecutablePath() override {
    KFP_ASK(kHostExecutablePath, u16string(), KFP_FAIL_WITH(u16string()));
    return ProcessWrapper::HostExecutablePath();
  }
  u16string ModulePath() override {
    KFP_ASK(kModulePath, u16string(), KFP_FAIL_WITH(u16string()));
    return ProcessWrapper::ModulePath();
  }
  void PinModule() override {
    // The void calls of this class end in a plain return when taken, so the module is simply not
    // pinned and the caller is not told.
    KFP_ASK(kPinModule, u16string(), return );
    ProcessWrapper::PinModule();
  }
  SysError LoadLibrary(const u16string& full_path,
                       std::unique_ptr<kfp::Library>* library) override {
    KFP_ASK(kLoadLibrary, full_path, KFP_FAIL_WITH_ERROR);
    SysError r = ProcessWrapper::LoadLibrary(full_path, library);
    // Wrapping the library is what brings the later Symbol() calls before the hook.
    Wrap<ILibrary>(r, library, hook_);
    return r;
  }
  void DebugOutputA(const char* text) override {
    KFP_ASK(kDebugOutputA, Text(text), return );
    ProcessWrapper::DebugOutputA(text);
  }
  void DebugOutputW(const char16_t* text) override {
    KFP_ASK(kDebugOutputW, Text(text), return );
    ProcessWrapper::DebugOutputW(text);
  }
  kfp::LocalTime GetLocalTime() override {
    KFP_ASK(kGetLocalTime, u16string(), KFP_FAIL_WITH(kfp::LocalTime{}));
    return ProcessWrapper::GetLocalTime();
  }
  void Sleep(uint32_t milliseconds) override {
    // A taken sleep returns at once, so code that waits in a loop runs on without delay. The
    // duration is not passed to the hook.
    KFP_ASK(kSleep, u16string(), return );
    ProcessWrapper::Sleep(milliseconds);
  }
  uint64_t MonotonicMicros() override {
    // The braces fix T to uint64_t. With a plain 0 it would be int, and an answer of 5,000,000,000
    // microseconds would not fit.
    KFP_ASK(kMonotonicMicros, u16string(), KFP_FAIL_WITH(uint64_t{0}));
    return ProcessWrapper::MonotonicMicros();
  }
  void SleepUntil(uint64_t deadline_us) override {
    KFP_ASK(kSleepUntil, u16string(), return );
    ProcessWrapper::SleepUntil(deadline_us);
  }
  uint32_t CurrentThreadId() override {
    KFP_ASK(kCurrentThreadId, u16string(), KFP_FAIL_WITH(0u));
    return ProcessWrapper::CurrentThreadId();
  }
  bool UserDefaultUILanguage(uint16_t* language) override {
    KFP_ASK(kUserDefaultUILanguage, u16string(), KFP_FAIL_WITH(false));
    return ProcessWrapper::UserDefaultUILanguage(language);
  }
  std::string ToAnsi(const u16string& text) override {
    // The result is a std::string, which AnswerOr does not fill from a text answer, so a taken
    // call gives an empty string either way.
    KFP_ASK(kToAnsi, text, KFP_FAIL_WITH(std::string()));
    return ProcessWrapper::ToAnsi(text);
  }
  u16string FromAnsi(const std::string& text) override {
    // The narrow input is not shown to the hook, so the text is empty here although the call has
    // one. An answer's text, by contrast, does come back as the result.
    KFP_ASK(kFromAnsi, u16string(), KFP_FAIL_WITH(u16string()));
    return ProcessWrapper::FromAnsi(text);
  }
  bool CreateUuid(std::string* text) override {
    KFP_ASK(kCreateUuid, u16string(), KFP_FAIL_WITH(false));
    return ProcessWrapper::CreateUuid(text);
  }

 private:
  CallHook* hook_;
};

// ---- Firmware, crypto, system facts, devices ----------------------------------------------

class IFirmware : public kfp::FirmwareWrapper, public Observer {
 public:
  IFirmware(kfp::Firmware* target, CallHook* hook) : FirmwareWrapper(target), hook_(hook) {}
  SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    // The direct table and the one from WMI have separate operations, so one source can be made to
    // fail while the other still delivers.
    KFP_ASK(kGetSmbiosTable, u16string(), KFP_FAIL_WITH_ERROR);
    return FirmwareWrapper::GetSmbiosTable(raw);
  }
  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    KFP_ASK(kGetSmbiosTableFromWmi, u16string(), KFP_FAIL_WITH_ERROR);
    return FirmwareWrapper::GetSmbiosTableFromWmi(table);
  }
  bool OpenDevice(const u16string& path) override {
    KFP_ASK(kOpenDevice, path, KFP_FAIL_WITH(false));
    return FirmwareWrapper::OpenDevice(path);
  }
  SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) override {
    KFP_ASK(kEnumerateAcpiDevices, u16string(), KFP_FAIL_WITH_ERROR);
    return FirmwareWrapper::EnumerateAcpiDevices(instance_ids);
  }

 private:
  CallHook* hook_;
};

// A failed crypto call names the step it failed at, with the fault's code.
kfp::CryptoResult CryptoFault(kfp::CryptoStep step, const SysError& e) {
  // The 32-bit code is passed on and the native value is left out. Answers take this way too,
  // because AnswerOr has no case for a CryptoResult, so their value ends up as the code of a Fail
  // at the given step.
  return kfp::CryptoResult::Fail(step, e.code);
}

class IAes : public kfp::AesCbcWrapper {
 public:
  IAes(std::unique_ptr<kfp::AesCbc> a, CallHook* hook) : AesCbcWrapper(std::move(a)), hook_(hook) {}
  kfp::CryptoResult Update(uint8_t* data, size_t size) override {
    // Update and Final both report the kCipher step, so the caller's result does not tell which of
    // them was taken. The buffer is left as it was, neither enciphered nor deciphered.
    KFP_ASK(kAesUpdate, u16string(), KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kCipher, fault_)));
    return AesCbcWrapper::Update(data, size);
  }
  kfp::CryptoResult Final(uint8_t* data, size_t size, size_t capacity, size_t* out) override {
    KFP_ASK(kAesFinal, u16string(), KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kCipher, fault_)));
    return AesCbcWrapper::Final(data, size, capacity, out);
  }

 private:
  CallHook* hook_;
};

class ISha256 : public kfp::Sha256Wrapper {
 public:
  ISha256(std::unique_ptr<kfp::Sha256> h, CallHook* hook)
      : Sha256Wrapper(std::move(h)), hook_(hook) {}
  kfp::CryptoResult Update(const uint8_t* data, size_t size) override {
    // Opening, feeding and finishing a hash each report a step of their own, so a test can check
    // that the caller passes on the right one.
    KFP_ASK(kSha256Update, u16string(),
            KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kHashData, fault_)));
    return Sha256Wrapper::Update(data, size);
  }
  kfp::CryptoResult Finish(uint8_t* digest, size_t capacity, size_t* size) override {
    KFP_ASK(kSha256Finish, u16string(),
            KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kHashFinish, fault_)));
    return Sha256Wrapper::Finish(digest, capacity, size);
  }

 private:
  CallHook* hook_;
};

class ICrypto : public kfp::CryptoWrapper, public Observer {
 public:
  ICrypto(kfp::Crypto* target, CallHook* hook) : CryptoWrapper(target), hook_(hook) {}
  kfp::CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                            std::unique_ptr<kfp::AesCbc>* cipher) override {
    KFP_ASK(kOpenAes, u16string(), KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kImportKey, fault_)));
    kfp::CryptoResult r = CryptoWrapper::OpenAes(encrypt, key, iv, cipher);
    // Written out because Wrap() takes a SysError and this call returns a CryptoResult. The
    // pointer is read without a null check, so `cipher` has to be valid when the call succeeds.
    if (r.ok() && *cipher) cipher->reset(new IAes(std::move(*cipher), hook_));
    return r;
  }
  kfp::CryptoResult OpenSha256(std::unique_ptr<kfp::Sha256>* hash) override {
    KFP_ASK(kOpenSha256, u16string(),
            KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kHashOpen, fault_)));
    kfp::CryptoResult r = CryptoWrapper::OpenSha256(hash);
    if (r.ok() && *hash) hash->reset(new ISha256(std::move(*hash), hook_));
    return r;
  }
  kfp::CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                              size_t digest_size, const uint8_t* signature, size_t signature_size,
                              uint32_t salt_bytes) override {
    // None of the inputs reach the hook, so a rule cannot pick out one signature by its bytes or
    // key.
    KFP_ASK(kVerifyPss, u16string(), KFP_FAIL_WITH(CryptoFault(kfp::CryptoStep::kVerify, fault_)));
    return CryptoWrapper::VerifyPss(spki, spki_size, digest, digest_size, signature, signature_size,
                                    salt_bytes);
  }

 private:
  CallHook* hook_;
};

class ISystem : public kfp::SystemInfoWrapper, public Observer {
 public:
  ISystem(kfp::SystemInfo* target, CallHook* hook) : SystemInfoWrapper(target), hook_(hook) {}
  bool IsWow64() override {
    // A bool leaves no room for an error: a fault looks to the caller just like a real "no".
    KFP_ASK(kIsWow64, u16string(), KFP_FAIL_WITH(false));
    return SystemInfoWrapper::IsWow64();
  }
  bool GetVersion(uint32_t* packed) override {
    // A taken call leaves *packed unwritten, so the caller has to go by the returned bool before
    // using it.
    KFP_ASK(kGetVersion, u16string(), KFP_FAIL_WITH(false));
    return SystemInfoWrapper::GetVersion(packed);
  }
  bool GetProductInfo(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                      uint32_t* product_type) override {
    KFP_ASK(kGetProductInfo, u16string(), KFP_FAIL_WITH(false));
    return SystemInfoWrapper::GetProductInfo(major, minor, sp_major, sp_minor, product_type);
  }
  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    KFP_ASK(kGetNtVersionNumbers, u16string(), KFP_FAIL_WITH(false));
    return SystemInfoWrapper::GetNtVersionNumbers(major, minor, build);
  }
  u16string SystemFolder() override {
    KFP_ASK(kSystemFolder, u16string(), KFP_FAIL_WITH(u16string()));
    return SystemInfoWrapper::SystemFolder();
  }

 private:
  CallHook* hook_;
};

class IDeviceSet : public kfp::DeviceSetWrapper {
 public:
  IDeviceSet(std::unique_ptr<kfp::DeviceSet> s, CallHook* hook)
      : DeviceSetWrapper(std::move(s)), hook_(hook) {}
  SysError GetDevice(uint32_t index, kfp::DeviceProperties* device) override {
    // The index is not passed on and the text is empty, so a rule by text cannot single out one
    // device of the set.
    KFP_ASK(kGetDevice, u16string(), KFP_FAIL_WITH_ERROR);
    return DeviceSetWrapper::GetDevice(index, device);
  }

 private:
  CallHook* hook_;
};

class IDevices : public kfp::DevicesWrapper, public Observer {
 public:
  IDevices(kfp::Devices* target, CallHook* hook) : DevicesWrapper(target), hook_(hook) {}
  SysError OpenPresentDevices(std::unique_ptr<kfp::DeviceSet>* set) override {
    KFP_ASK(kOpenPresentDevices, u16string(), KFP_FAIL_WITH_ERROR);
    SysError r = DevicesWrapper::OpenPresentDevices(set);
    Wrap<IDeviceSet>(r, set, hook_);
    return r;
  }

 private:
  CallHook* hook_;
};

// ---- Tasks, accounts, locale, XML ----------------------------------------------------------

class ITaskSession : public kfp::TaskSessionWrapper {
 public:
  ITaskSession(std::unique_ptr<kfp::TaskSession> s, CallHook* hook)
      : TaskSessionWrapper(std::move(s)), hook_(hook) {}
  bool Exists(const u16string& name) override {
    // A fault reads as "no such task", since the result has no place for an error.
    KFP_ASK(kTaskExists, name, KFP_FAIL_WITH(false));
    return TaskSessionWrapper::Exists(name);
  }
  kfp::TaskResult Delete(const u16string& name) override {
    KFP_ASK(kTaskDelete, name,
            KFP_FAIL_WITH(kfp::TaskResult::Fail(kfp::TaskStep::kDelete, AsHresult(fault_))));
    return TaskSessionWrapper::Delete(name);
  }
  kfp::TaskResult Register(const kfp::TaskDefinition& task) override {
    // The hook is shown the task's name and nothing else of its definition. The result names the
    // step and carries the code as an HRESULT through AsHresult(), for an answer as much as for a
    // fault.
    KFP_ASK(kTaskRegister, task.name,
            KFP_FAIL_WITH(kfp::TaskResult::Fail(kfp::TaskStep::kRegister, AsHresult(fault_))));
    return TaskSessionWrapper::Register(task);
  }

 private:
  CallHook* hook_;
};

class ITasks : public kfp::TaskSchedulerWrapper, public Observer {
 public:
  ITasks(kfp::TaskScheduler* target, CallHook* hook) : TaskSchedulerWrapper(target), hook_(hook) {}
  kfp::TaskResult Connect(std::unique_ptr<kfp::TaskSession>* session) override {
    KFP_ASK(kTaskConnect, u16string(),
            KFP_FAIL_WITH(kfp::TaskResult::Fail(kfp::TaskStep::kConnect, AsHresult(fault_))));
    kfp::TaskResult r = TaskSchedulerWrapper::Connect(session);
    // Wrapped by hand because the result is a TaskResult, which Wrap() does not take. Without this
    // step Exists, Delete and Register would go past the hook.
    if (r.ok() && *session) session->reset(new ITaskSession(std::move(*session), hook_));
    return r;
  }

 private:
  CallHook* hook_;
};

class IAccounts : public kfp::AccountsWrapper, public Observer {
 public:
  IAccounts(kfp::Accounts* target, CallHook* hook) : AccountsWrapper(target), hook_(hook) {}
  // A failed query fails at ExecQuery.
  SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                           std::vector<u16string>* values, kfp::WmiStep* failed) override {
    // The step is stored before the error is returned, so `failed` has to point at a real
    // variable. *values is not touched.
    KFP_ASK(kQueryWmiStrings, wql, *failed = kfp::WmiStep::kQuery; KFP_FAIL_WITH_ERROR);
    return AccountsWrapper::QueryWmiStrings(wql, property, values, failed);
  }
  SysError LookupSidName(const u16string& sid, u16string* name) override {
    KFP_ASK(kLookupSidName, sid, KFP_FAIL_WITH_ERROR);
    return AccountsWrapper::LookupSidName(sid, name);
  }

 private:
  CallHook* hook_;
};

class ILocale : public kfp::LocaleWrapper, public Observer {
 public:
  ILocale(kfp::Locale* target, CallHook* hook) : LocaleWrapper(target), hook_(hook) {}
  uint32_t SystemDefaultLcid() override {
    // A fault gives 0, while an answer's value comes back as the locale number, so a test can pose
    // as another language without changing the system.
    KFP_ASK(kSystemDefaultLcid, u16string(), KFP_FAIL_WITH(0u));
    return LocaleWrapper::SystemDefaultLcid();
  }
  uint32_t UserGeoNation() override {
    KFP_ASK(kUserGeoNation, u16string(), KFP_FAIL_WITH(0u));
    return LocaleWrapper::UserGeoNation();
  }

 private:
  CallHook* hook_;
};

// A document that fails to load, with the fault's code as the parser's.
kfp::XmlLoad XmlFault(const SysError& e, kfp::XmlParseError* error) {
  // The caller may pass null when it does not want the details. Assigning a fresh object first
  // clears what an earlier load left there, so the code set next stands alone.
  if (error != nullptr) {
    *error = kfp::XmlParseError();
    error->code = e.code;
  }
  return kfp::XmlLoad::kNotLoaded;
}

class IXml : public kfp::XmlWrapper, public Observer {
 public:
  IXml(kfp::Xml* target, CallHook* hook) : XmlWrapper(target), hook_(hook) {}
  kfp::XmlLoad LoadFile(const u16string& path, kfp::XmlNode* root,
                        kfp::XmlParseError* error) override {
    // XmlFault() runs as an argument, before AnswerOr looks at the outcome, so *error is filled
    // for an answer as well. The result is then kNotLoaded in both cases, and *root is not
    // touched.
    KFP_ASK(kXmlLoadFile, path, KFP_FAIL_WITH(XmlFault(fault_, error)));
    return XmlWrapper::LoadFile(path, root, error);
  }
  kfp::XmlLoad StreamFile(const u16string& path, kfp::XmlStreamVisitor* visitor,
                          kfp::XmlParseError* error) override {
    // The visitor gets no callback when the call is taken: the failure comes before the first
    // node, not in the middle of the document.
    KFP_ASK(kXmlStreamFile, path, KFP_FAIL_WITH(XmlFault(fault_, error)));
    return XmlWrapper::StreamFile(path, visitor, error);
  }
  kfp::XmlLoad LoadText(const u16string& text, kfp::XmlNode* root,
                        kfp::XmlParseError* error) override {
    // The document itself is not given to the hook, so a rule cannot choose by content.
    KFP_ASK(kXmlLoadText, u16string(), KFP_FAIL_WITH(XmlFault(fault_, error)));
    return XmlWrapper::LoadText(text, root, error);
  }

 private:
  CallHook* hook_;
};

// ---- Processes, trust, environment ------------------------------------------------------------

class IChild : public kfp::ChildProcessWrapper {
 public:
  IChild(std::unique_ptr<kfp::ChildProcess> c, CallHook* hook, u16string file)
      : ChildProcessWrapper(std::move(c)), hook_(hook), file_(std::move(file)) {}
  bool Wait(uint32_t milliseconds) override {
    // The file name of the ShellExecute request is the text for both calls on the child, so a rule
    // can be aimed at one program among several.
    KFP_ASK(kChildWait, file_, KFP_FAIL_WITH(false));
    return ChildProcessWrapper::Wait(milliseconds);
  }
  bool ExitCode(uint32_t* code) override {
    KFP_ASK(kChildExitCode, file_, KFP_FAIL_WITH(false));
    return ChildProcessWrapper::ExitCode(code);
  }

 private:
  CallHook* hook_;
  u16string file_;
};

class IProcesses : public kfp::ProcessesWrapper, public Observer {
 public:
  IProcesses(kfp::Processes* target, CallHook* hook) : ProcessesWrapper(target), hook_(hook) {}
  SysError ShellExecute(const kfp::ShellExecuteRequest& request,
                        std::unique_ptr<kfp::ChildProcess>* child) override {
    // The file is the text to match; verb, parameters, directory and the show number follow as
    // arguments in that order. A show value of 5 arrives as "5". When the call is taken, no
    // process is started and *child stays as it was.
    const CallArgs args{request.verb, request.parameters, request.directory, Number(request.show)};
    KFP_ASK_WITH(kShellExecute, request.file, &args, KFP_FAIL_WITH_ERROR);
    SysError r = ProcessesWrapper::ShellExecute(request, child);
    Wrap<IChild>(r, child, hook_, request.file);
    return r;
  }
  void PumpMessages() override {
    KFP_ASK(kPumpMessages, u16string(), return );
    ProcessesWrapper::PumpMessages();
  }

 private:
  CallHook* hook_;
};

class ITrustCheck : public kfp::TrustCheckWrapper {
 public:
  ITrustCheck(std::unique_ptr<kfp::TrustCheck> c, CallHook* hook, u16string path)
      : TrustCheckWrapper(std::move(c)), hook_(hook), path_(std::move(path)) {}
  uint32_t Close() override {
    // The result is a status code and not a SysError, so a fault's code is returned bare. The real
    // check is not closed by this call then.
    KFP_ASK(kTrustClose, path_, KFP_FAIL_WITH(fault_.code));
    return TrustCheckWrapper::Close();
  }

 private:
  CallHook* hook_;
  u16string path_;
};

class ITrust : public kfp::TrustWrapper, public Observer {
 public:
  ITrust(kfp::Trust* target, CallHook* hook) : TrustWrapper(target), hook_(hook) {}
  // A failed (or answered) verification has the fault's code as its status
  // and the backend's code as its last error; its closing asks too.
  std::unique_ptr<kfp::TrustCheck> Verify(const u16string& path) override {
    // A taken verification still gives the caller an object and not null, so it can read the
    // status and close it as usual. The fixed check is wrapped like a real one, which is why
    // kTrustClose is asked for the same path afterwards.
    KFP_ASK(kTrustVerify, path,
            KFP_FAIL_WITH(std::unique_ptr<kfp::TrustCheck>(
                new ITrustCheck(std::unique_ptr<kfp::TrustCheck>(new kfp::FixedTrustCheck(
                                    fault_.code, static_cast<uint32_t>(fault_.native))),
                                hook_, path))));
    std::unique_ptr<kfp::TrustCheck> check = TrustWrapper::Verify(path);
    // Verify() returns the check itself with no error beside it, so a null pointer is the one case
    // left unwrapped.
    if (check) check.reset(new ITrustCheck(std::move(check), hook_, path));
    return check;
  }

 private:
  CallHook* hook_;
};

class IEnvironment : public kfp::EnvironmentWrapper, public Observer {
 public:
  IEnvironment(kfp::Environment* target, CallHook* hook)
      : EnvironmentWrapper(target), hook_(hook) {}
  bool Expand(const u16string& text, size_t capacity, u16string* out) override {
    // The output is cleared first, so a fault leaves it empty. A text answer then fills it and
    // counts as true. The capacity is not applied to that text, so an answer can be longer than
    // the caller allowed.
    KFP_ASK(kEnvExpand, text, out->clear(); KFP_ANSWER_TEXT(out); KFP_FAIL_WITH(false));
    return EnvironmentWrapper::Expand(text, capacity, out);
  }
  bool Set(const u16string& name, const char16_t* value) override {
    // The hook is shown the name but not the value, and a taken call leaves the environment
    // unchanged.
    KFP_ASK(kEnvSet, name, KFP_FAIL_WITH(false));
    return EnvironmentWrapper::Set(name, value);
  }
  bool Get(const u16string& name, u16string* value) override {
    // Unlike Expand, this leaves *value as it was on a fault. With a text answer the text is
    // stored and the result is true.
    KFP_ASK(kEnvGet, name, KFP_ANSWER_TEXT(value); KFP_FAIL_WITH(false));
    return EnvironmentWrapper::Get(name, value);
  }

 private:
  CallHook* hook_;
};

#undef KFP_ASK
#undef KFP_FAIL_WITH_ERROR
#undef KFP_FAIL_WITH

template <class Interceptor, class Service>
std::unique_ptr<Interceptor> Over(Service* service, CallHook* hook) {
  // A service the base platform does not have stays null in the new record. An interceptor over
  // nothing would look present to code that tests the pointer, and would fail at the first call
  // passed through.
  return service != nullptr ? std::unique_ptr<Interceptor>(new Interceptor(service, hook))
                            : nullptr;
}

}  // namespace

// One line per service of the record.
// clang-format off
#define KFP_INTERCEPTORS(X)                                                               \
  X(files, IFiles) X(security, ISecurity) X(profile, IProfile) X(registry, IRegistry)     \
  X(ipc, IIpc) X(ui, IUi) X(process, IProcess) X(firmware, IFirmware) X(crypto, ICrypto)  \
  X(http, IHttp) X(system, ISystem) X(devices, IDevices) X(tasks, ITasks)                 \
  X(accounts, IAccounts) X(locale, ILocale) X(xml, IXml) X(processes, IProcesses)         \
  X(trust, ITrust) X(environment, IEnvironment)
// clang-format on

struct InterceptedPlatform::Services {
// Makes one owning pointer per service. The member names come from the same list that the
// constructor uses for the platform record, so each has to be spelled as it is there.
#define KFP_MEMBER(m, Type) std::unique_ptr<Type> m;
  KFP_INTERCEPTORS(KFP_MEMBER)
#undef KFP_MEMBER
};

InterceptedPlatform::InterceptedPlatform(const kfp::Platform& base, CallHook* hook)
    : services_(new Services) {
// For files this makes an IFiles over base.files, keeps it in services_ and puts its plain pointer
// into the record. The record therefore holds good only as long as this object lives, and the base
// services and the hook have to live at least as long. To add a service, add its class above and
// its pair to KFP_INTERCEPTORS.
#define KFP_INTERCEPT(m, Type)             \
  services_->m = Over<Type>(base.m, hook); \
  record_.m = services_->m.get();
  KFP_INTERCEPTORS(KFP_INTERCEPT)
#undef KFP_INTERCEPT
}

// Stands after the definition of Services because destroying that needs the complete type.
InterceptedPlatform::~InterceptedPlatform() = default;

#undef KFP_INTERCEPTORS

// The three lookups index the table without a range check, so `op` has to be below kCount, which
// is one past the last entry.
const char* ServiceOf(FaultOp op) { return kOps[static_cast<size_t>(op)].service; }
const char* NameOf(FaultOp op) { return kOps[static_cast<size_t>(op)].name; }
bool CountedByCensus(FaultOp op) { return kOps[static_cast<size_t>(op)].counted; }

}  // namespace kfptest
