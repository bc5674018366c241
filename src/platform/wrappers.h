// Forwarding wrappers of every platform service, in one place: each holds a
// target and passes every call through. A test derives from one, overrides
// the method it wants to fail or fake, and installs it for a scope with
// kfptest::ScopedService (tests/support/faults.h):
//
//   struct FullDisk : kfp::FileSystemWrapper {
//     using FileSystemWrapper::FileSystemWrapper;
//     SysError GetFreeSpace(const u16string&, uint64_t* b) override {
//       *b = 0; return SysError::Ok();
//     }
//   };
//   FullDisk files(kfp::Sys().files);
//   kfptest::ScopedService<kfp::FileSystem> use(&kfp::Platform::files, &files);
//
// Service wrappers do not own their target; the target must outlive them.
// Wrappers of objects a service hands out (File, RegKey, TaskSession, the
// HTTP session, connection and request) own the object they wrap, so a
// service wrapper can wrap what it returns.
#ifndef KFP_PLATFORM_WRAPPERS_H_
#define KFP_PLATFORM_WRAPPERS_H_

#include <memory>
#include <utility>

#include "platform/accounts.h"
#include "platform/crypto.h"
#include "platform/devices.h"
#include "platform/firmware.h"
#include "platform/http.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/task_scheduler.h"
#include "platform/xml.h"

namespace kfp {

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

class SecurityWrapper : public Security {
 public:
  explicit SecurityWrapper(Security* target) : target_(target) {}
  Security* target() const { return target_; }

  bool TakeOwnership(const u16string& path) override { return target_->TakeOwnership(path); }
  bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) override {
    return target_->SetPermission(path, account, mask);
  }
  u16string CurrentUserName() override { return target_->CurrentUserName(); }

 private:
  Security* target_;
};

class ProfileWrapper : public Profile {
 public:
  explicit ProfileWrapper(Profile* target) : target_(target) {}
  Profile* target() const { return target_; }

  u16string GetString(const u16string& section, const u16string& key, const u16string& def,
                      const u16string& file, size_t capacity) override {
    return target_->GetString(section, key, def, file, capacity);
  }
  uint32_t GetInt(const u16string& section, const u16string& key, int32_t def,
                  const u16string& file) override {
    return target_->GetInt(section, key, def, file);
  }
  bool WriteString(const u16string& section, const u16string& key, const char16_t* value,
                   const u16string& file) override {
    return target_->WriteString(section, key, value, file);
  }

 private:
  Profile* target_;
};

class RegKeyWrapper : public RegKey {
 public:
  // Owns the key it wraps.
  explicit RegKeyWrapper(std::unique_ptr<RegKey> target) : target_(std::move(target)) {}
  RegKey* target() const { return target_.get(); }

  SysError QueryValue(const u16string& name, uint32_t* type,
                      std::vector<uint8_t>* data) override {
    return target_->QueryValue(name, type, data);
  }
  SysError SetValue(const u16string& name, uint32_t type, const void* data,
                    size_t size) override {
    return target_->SetValue(name, type, data, size);
  }
  SysError DeleteValue(const u16string& name) override { return target_->DeleteValue(name); }
  SysError EnumKey(uint32_t index, u16string* name) override {
    return target_->EnumKey(index, name);
  }
  SysError EnumValue(uint32_t index, u16string* name, uint32_t* type) override {
    return target_->EnumValue(index, name, type);
  }
  SysError DeleteSubKey(const u16string& name) override { return target_->DeleteSubKey(name); }
  SysError OpenSubKey(const u16string& name, bool write, std::unique_ptr<RegKey>* key) override {
    return target_->OpenSubKey(name, write, key);
  }

 private:
  std::unique_ptr<RegKey> target_;
};

class RegistryWrapper : public Registry {
 public:
  explicit RegistryWrapper(Registry* target) : target_(target) {}
  Registry* target() const { return target_; }

  SysError OpenKey(RegRoot root, const u16string& path, RegView view, bool write,
                   std::unique_ptr<RegKey>* key) override {
    return target_->OpenKey(root, path, view, write, key);
  }
  SysError CreateKey(RegRoot root, const u16string& path, RegView view,
                     std::unique_ptr<RegKey>* key) override {
    return target_->CreateKey(root, path, view, key);
  }

 private:
  Registry* target_;
};

class IpcWrapper : public Ipc {
 public:
  explicit IpcWrapper(Ipc* target) : target_(target) {}
  Ipc* target() const { return target_; }

  SysError CreateMutex(const u16string& name, std::unique_ptr<Handle>* mutex,
                       bool* existed) override {
    return target_->CreateMutex(name, mutex, existed);
  }
  SysError OpenMutex(const u16string& name, std::unique_ptr<Handle>* mutex) override {
    return target_->OpenMutex(name, mutex);
  }
  SysError OpenSharedMemory(const u16string& name, size_t size,
                            std::unique_ptr<SharedMemory>* view) override {
    return target_->OpenSharedMemory(name, size, view);
  }
  SysError CreateSharedMemory(const u16string& name, size_t size,
                              std::unique_ptr<SharedMemory>* view, bool* existed) override {
    return target_->CreateSharedMemory(name, size, view, existed);
  }

 private:
  Ipc* target_;
};

class UiWrapper : public Ui {
 public:
  explicit UiWrapper(Ui* target) : target_(target) {}
  Ui* target() const { return target_; }

  uint32_t RegisterWindowMessage(const u16string& name) override {
    return target_->RegisterWindowMessage(name);
  }
  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) override {
    return target_->PostMessage(window, message, wparam, lparam);
  }
  WindowHandle FindWindow(const u16string& title) override { return target_->FindWindow(title); }
  int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                 WindowHandle owner = 0) override {
    return target_->MessageBox(text, caption, type, owner);
  }

 private:
  Ui* target_;
};

class ProcessWrapper : public Process {
 public:
  explicit ProcessWrapper(Process* target) : target_(target) {}
  Process* target() const { return target_; }

  u16string HostExecutablePath() override { return target_->HostExecutablePath(); }
  u16string ModulePath() override { return target_->ModulePath(); }
  void PinModule() override { target_->PinModule(); }
  SysError LoadLibrary(const u16string& full_path, std::unique_ptr<Library>* library) override {
    return target_->LoadLibrary(full_path, library);
  }
  void DebugOutputA(const char* text) override { target_->DebugOutputA(text); }
  void DebugOutputW(const char16_t* text) override { target_->DebugOutputW(text); }
  LocalTime GetLocalTime() override { return target_->GetLocalTime(); }
  void Sleep(uint32_t milliseconds) override { target_->Sleep(milliseconds); }
  uint64_t MonotonicMicros() override { return target_->MonotonicMicros(); }
  void SleepUntil(uint64_t deadline_us) override { target_->SleepUntil(deadline_us); }
  uint32_t CurrentThreadId() override { return target_->CurrentThreadId(); }
  bool UserDefaultUILanguage(uint16_t* language) override {
    return target_->UserDefaultUILanguage(language);
  }
  std::string ToAnsi(const u16string& text) override { return target_->ToAnsi(text); }
  u16string FromAnsi(const std::string& text) override { return target_->FromAnsi(text); }
  bool CreateUuid(std::string* text) override { return target_->CreateUuid(text); }

 private:
  Process* target_;
};

class SystemInfoWrapper : public SystemInfo {
 public:
  explicit SystemInfoWrapper(SystemInfo* target) : target_(target) {}
  SystemInfo* target() const { return target_; }

  bool IsWow64() override { return target_->IsWow64(); }
  bool GetVersion(uint32_t* packed) override { return target_->GetVersion(packed); }
  bool GetProductInfo(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                      uint32_t* product_type) override {
    return target_->GetProductInfo(major, minor, sp_major, sp_minor, product_type);
  }
  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    return target_->GetNtVersionNumbers(major, minor, build);
  }
  u16string SystemFolder() override { return target_->SystemFolder(); }

 private:
  SystemInfo* target_;
};

class DevicesWrapper : public Devices {
 public:
  explicit DevicesWrapper(Devices* target) : target_(target) {}
  Devices* target() const { return target_; }

  SysError OpenPresentDevices(std::unique_ptr<DeviceSet>* set) override {
    return target_->OpenPresentDevices(set);
  }

 private:
  Devices* target_;
};

class TaskSessionWrapper : public TaskSession {
 public:
  // Owns the session it wraps.
  explicit TaskSessionWrapper(std::unique_ptr<TaskSession> target) : target_(std::move(target)) {}
  TaskSession* target() const { return target_.get(); }

  bool Exists(const u16string& name) override { return target_->Exists(name); }
  TaskResult Delete(const u16string& name) override { return target_->Delete(name); }
  TaskResult Register(const TaskDefinition& task) override { return target_->Register(task); }

 private:
  std::unique_ptr<TaskSession> target_;
};

class TaskSchedulerWrapper : public TaskScheduler {
 public:
  explicit TaskSchedulerWrapper(TaskScheduler* target) : target_(target) {}
  TaskScheduler* target() const { return target_; }

  TaskResult Connect(std::unique_ptr<TaskSession>* session) override {
    return target_->Connect(session);
  }

 private:
  TaskScheduler* target_;
};

class AccountsWrapper : public Accounts {
 public:
  explicit AccountsWrapper(Accounts* target) : target_(target) {}
  Accounts* target() const { return target_; }

  SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                           std::vector<u16string>* values, WmiStep* failed) override {
    return target_->QueryWmiStrings(wql, property, values, failed);
  }
  SysError LookupSidName(const u16string& sid, u16string* name) override {
    return target_->LookupSidName(sid, name);
  }

 private:
  Accounts* target_;
};

class LocaleWrapper : public Locale {
 public:
  explicit LocaleWrapper(Locale* target) : target_(target) {}
  Locale* target() const { return target_; }

  uint32_t SystemDefaultLcid() override { return target_->SystemDefaultLcid(); }
  uint32_t UserGeoNation() override { return target_->UserGeoNation(); }

 private:
  Locale* target_;
};

class XmlWrapper : public Xml {
 public:
  explicit XmlWrapper(Xml* target) : target_(target) {}
  Xml* target() const { return target_; }

  XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) override {
    return target_->LoadFile(path, root, error);
  }
  XmlLoad StreamFile(const u16string& path, XmlStreamVisitor* visitor,
                     XmlParseError* error) override {
    return target_->StreamFile(path, visitor, error);
  }
  XmlLoad LoadText(const u16string& text, XmlNode* root, XmlParseError* error) override {
    return target_->LoadText(text, root, error);
  }

 private:
  Xml* target_;
};

class FirmwareWrapper : public Firmware {
 public:
  explicit FirmwareWrapper(Firmware* target) : target_(target) {}
  Firmware* target() const { return target_; }

  SysError GetSmbiosTable(std::vector<uint8_t>* raw) override {
    return target_->GetSmbiosTable(raw);
  }
  SysError GetSmbiosTableFromWmi(std::vector<uint8_t>* table) override {
    return target_->GetSmbiosTableFromWmi(table);
  }
  bool OpenDevice(const u16string& path) override { return target_->OpenDevice(path); }
  SysError EnumerateAcpiDevices(std::vector<u16string>* instance_ids) override {
    return target_->EnumerateAcpiDevices(instance_ids);
  }

 private:
  Firmware* target_;
};

class ProcessesWrapper : public Processes {
 public:
  explicit ProcessesWrapper(Processes* target) : target_(target) {}
  Processes* target() const { return target_; }

  SysError ShellExecute(const ShellExecuteRequest& request,
                        std::unique_ptr<ChildProcess>* child) override {
    return target_->ShellExecute(request, child);
  }
  void PumpMessages() override { target_->PumpMessages(); }

 private:
  Processes* target_;
};

class CryptoWrapper : public Crypto {
 public:
  explicit CryptoWrapper(Crypto* target) : target_(target) {}
  Crypto* target() const { return target_; }

  CryptoResult OpenAes(bool encrypt, const uint8_t* key, const uint8_t* iv,
                       std::unique_ptr<AesCbc>* cipher) override {
    return target_->OpenAes(encrypt, key, iv, cipher);
  }
  CryptoResult OpenSha256(std::unique_ptr<Sha256>* hash) override {
    return target_->OpenSha256(hash);
  }
  CryptoResult VerifyPss(const uint8_t* spki, size_t spki_size, const uint8_t* digest,
                         size_t digest_size, const uint8_t* signature, size_t signature_size,
                         uint32_t salt_bytes) override {
    return target_->VerifyPss(spki, spki_size, digest, digest_size, signature, signature_size,
                              salt_bytes);
  }

 private:
  Crypto* target_;
};

class HttpRequestWrapper : public HttpRequest {
 public:
  // Owns the request it wraps.
  explicit HttpRequestWrapper(std::unique_ptr<HttpRequest> target)
      : target_(std::move(target)) {}
  HttpRequest* target() const { return target_.get(); }

  SysError AddHeader(const u16string& header) override { return target_->AddHeader(header); }
  SysError Send() override { return target_->Send(); }
  SysError QueryInfo(HttpInfo what, u16string* value) override {
    return target_->QueryInfo(what, value);
  }
  SysError SetReceiveTimeout(uint32_t milliseconds) override {
    return target_->SetReceiveTimeout(milliseconds);
  }
  SysError SetConnectTimeout(uint32_t milliseconds) override {
    return target_->SetConnectTimeout(milliseconds);
  }
  SysError SetSendTimeout(uint32_t milliseconds) override {
    return target_->SetSendTimeout(milliseconds);
  }
  SysError Read(void* buf, size_t size, size_t* done) override {
    return target_->Read(buf, size, done);
  }
  void Cancel() override { target_->Cancel(); }
  uint32_t CredentialsDialog() override { return target_->CredentialsDialog(); }

 private:
  std::unique_ptr<HttpRequest> target_;
};

class HttpConnectionWrapper : public HttpConnection {
 public:
  // Owns the connection it wraps.
  explicit HttpConnectionWrapper(std::unique_ptr<HttpConnection> target)
      : target_(std::move(target)) {}
  HttpConnection* target() const { return target_.get(); }

  SysError OpenRequest(const u16string& verb, const u16string& object, uint32_t flags,
                       std::unique_ptr<HttpRequest>* request) override {
    return target_->OpenRequest(verb, object, flags, request);
  }

 private:
  std::unique_ptr<HttpConnection> target_;
};

class HttpSessionWrapper : public HttpSession {
 public:
  // Owns the session it wraps.
  explicit HttpSessionWrapper(std::unique_ptr<HttpSession> target)
      : target_(std::move(target)) {}
  HttpSession* target() const { return target_.get(); }

  bool InstallStatusCallback() override { return target_->InstallStatusCallback(); }
  SysError Connect(const u16string& host, uint16_t port,
                   std::unique_ptr<HttpConnection>* connection) override {
    return target_->Connect(host, port, connection);
  }

 private:
  std::unique_ptr<HttpSession> target_;
};

class HttpWrapper : public Http {
 public:
  explicit HttpWrapper(Http* target) : target_(target) {}
  Http* target() const { return target_; }

  SysError OpenSession(const u16string& agent, std::unique_ptr<HttpSession>* session) override {
    return target_->OpenSession(agent, session);
  }
  SysError CanonicalizeUrl(const u16string& url, uint32_t flags, u16string* canonical) override {
    return target_->CanonicalizeUrl(url, flags, canonical);
  }
  SysError CrackUrl(const u16string& url, CrackedUrl* parts) override {
    return target_->CrackUrl(url, parts);
  }

 private:
  Http* target_;
};

}  // namespace kfp

#endif  // KFP_PLATFORM_WRAPPERS_H_
