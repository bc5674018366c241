// Named kernel objects: mutexes and paging-file mappings.
#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// Wraps named mutexes and shared memory so that each kernel handle belongs to one C++ object. The
// service methods create or open an object by name and pass back an owner whose destructor
// releases it. Both shared-memory paths end in MapAll, which turns a mapping handle into a mapped
// view. Failures come back as a SysError with the out pointer not reset.
class Win32Handle : public Handle {
 public:
  explicit Win32Handle(HANDLE h) : h_(h) {}
  ~Win32Handle() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

class Win32SharedMemory : public SharedMemory {
 public:
  Win32SharedMemory(HANDLE mapping, void* view, size_t size)
      : mapping_(mapping), view_(static_cast<uint8_t*>(view)), size_(size) {}
  ~Win32SharedMemory() override {
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
  }
  uint8_t* data() override { return view_; }
  size_t size() const override { return size_; }

 private:
  HANDLE mapping_;
  uint8_t* view_;
  size_t size_;
};

// Takes over the mapping handle: the new object owns it on success, and it is closed here on
// failure. The error is read before CloseHandle, which could overwrite it.
SysError MapAll(HANDLE mapping, size_t size, std::unique_ptr<SharedMemory>* view) {
  void* p = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (p == nullptr) {
    SysError e = LastError();
    CloseHandle(mapping);
    return e;
  }
  view->reset(new Win32SharedMemory(mapping, p, size));
  return SysError::Ok();
}

class Win32Ipc : public Ipc {
 public:
  SysError CreateMutex(const u16string& name, std::unique_ptr<Handle>* mutex,
                       bool* existed) override {
    HANDLE h = CreateMutexW(nullptr, FALSE, W(name));
    // A successful call also sets the last error, so it has to be read before any other API call.
    if (h == nullptr) return LastError();
    *existed = GetLastError() == ERROR_ALREADY_EXISTS;
    mutex->reset(new Win32Handle(h));
    return SysError::Ok();
  }

  SysError OpenMutex(const u16string& name, std::unique_ptr<Handle>* mutex) override {
    mutex->reset();
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, W(name));
    if (h == nullptr) {
      SysError e = LastError();
      // A missing object: ERROR_FILE_NOT_FOUND; some systems say the name
      // is invalid instead.
      if (e.code == ERROR_INVALID_NAME) e.code = kErrFileNotFound;
      return e;
    }
    mutex->reset(new Win32Handle(h));
    return SysError::Ok();
  }

  SysError OpenSharedMemory(const u16string& name, size_t size,
                            std::unique_ptr<SharedMemory>* view) override {
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, W(name));
    if (h == nullptr) return LastError();
    return MapAll(h, size, view);
  }

  SysError CreateSharedMemory(const u16string& name, size_t size,
                              std::unique_ptr<SharedMemory>* view, bool* existed) override {
    uint64_t s = size;
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                  static_cast<DWORD>(s >> 32), static_cast<DWORD>(s), W(name));
    if (h == nullptr) return LastError();
    *existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return MapAll(h, size, view);
  }
};

}  // namespace

}  // namespace win32

Ipc* DefaultIpc() {
  static win32::Win32Ipc instance;
  return &instance;
}
}  // namespace kfp
