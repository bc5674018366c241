// Forwarding wrappers of every platform service: each holds a target and
// passes every call through. A test derives from one, overrides the method
// it wants to fail or fake, and installs the result in a copy of the
// Platform record:
//
//   struct FullDisk : kfp::FileSystemWrapper {
//     using FileSystemWrapper::FileSystemWrapper;
//     SysError GetFreeSpace(const u16string&, uint64_t* b) override {
//       *b = 0; return SysError::Ok();
//     }
//   };
//   FullDisk files(kfp::DefaultPlatform().files);
//   kfp::Platform p = kfp::DefaultPlatform();
//   p.files = &files;
//   kfp::SetPlatform(&p);
//
// The wrapper does not own its target; the target must outlive it.
#ifndef KFP_PLATFORM_WRAPPERS_H_
#define KFP_PLATFORM_WRAPPERS_H_

#include <memory>
#include <utility>

#include "platform/accounts.h"
#include "platform/devices.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/task_scheduler.h"
#include "platform/xml.h"

namespace kfp {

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
  int MessageBox(const u16string& text, const u16string& caption, uint32_t type) override {
    return target_->MessageBox(text, caption, type);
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

 private:
  Xml* target_;
};

}  // namespace kfp

#endif  // KFP_PLATFORM_WRAPPERS_H_
