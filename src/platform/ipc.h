// Kernel objects shared between processes: named mutexes and shared memory.
//
// One production instance per backend (DefaultIpc), installed as
// Platform::ipc.
#ifndef KFP_PLATFORM_IPC_H_
#define KFP_PLATFORM_IPC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/errors.h"

namespace kfp {

class Handle {
 public:
  virtual ~Handle() = default;  // closing the handle
};

// A mapped view of a named shared-memory block.
class SharedMemory : public Handle {
 public:
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

class Ipc {
 public:
  virtual ~Ipc() = default;
  // CreateMutex (not owned). *existed is true when another handle to the
  // name was open anywhere (ERROR_ALREADY_EXISTS); the handle is returned in
  // both cases. Names with "Global\" reach every session, others only the
  // caller's logon session.
  virtual SysError CreateMutex(const u16string& name, std::unique_ptr<Handle>* mutex,
                               bool* existed) = 0;
  // OpenMutex: a handle to a mutex that exists (some handle to it is open
  // somewhere); kErrFileNotFound when none does. Creates nothing, so a
  // test of existence never makes a creator see "already exists".
  virtual SysError OpenMutex(const u16string& name, std::unique_ptr<Handle>* mutex) = 0;
  // Opens an existing named mapping and maps `size` bytes (read-write).
  virtual SysError OpenSharedMemory(const u16string& name, size_t size,
                                    std::unique_ptr<SharedMemory>* view) = 0;
  // Creates (or opens, *existed) a paging-file mapping and maps it.
  virtual SysError CreateSharedMemory(const u16string& name, size_t size,
                                      std::unique_ptr<SharedMemory>* view, bool* existed) = 0;
};

// Forwards every call to its target; owns the view it wraps.
class SharedMemoryWrapper : public SharedMemory {
 public:
  explicit SharedMemoryWrapper(std::unique_ptr<SharedMemory> target) : target_(std::move(target)) {}
  SharedMemory* target() const { return target_.get(); }
  uint8_t* data() override { return target_->data(); }
  size_t size() const override { return target_->size(); }

 private:
  std::unique_ptr<SharedMemory> target_;
};

// Forwards every call to its target; a test overrides one method.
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

// The backend's production instance; lives for the whole process.
Ipc* DefaultIpc();

}  // namespace kfp

#endif  // KFP_PLATFORM_IPC_H_
