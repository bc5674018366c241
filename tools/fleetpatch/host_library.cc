/*
 * Loads the library by a full path built from the program's own folder and hands out its exports
 * by name. The constructor does the loading and keeps either a handle or an error text, and the
 * destructor gives the handle back. Pointers got from a lookup are good only while the object
 * lives.
 */
#include "host_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {
std::string ExeFolder() {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  // Keeps the separator, so a file name can be appended directly. With no separator npos + 1 wraps
  // to 0 and the result is empty.
  return p.substr(0, p.find_last_of("\\/") + 1);
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from its result; a failure gives an
  // empty string.
  std::string p(buf, n > 0 ? n : 0);
  return p.substr(0, p.find_last_of('/') + 1);
#endif
}
}  // namespace

HostLibrary::HostLibrary() {
#ifdef _WIN32
  path_ = ExeFolder() + "kfpcore.dll";
  handle_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) error_ = "error " + std::to_string(GetLastError());
#else
  path_ = ExeFolder() + "libkfpcore.so";
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
#ifdef KFP_INSTALL_LIBDIR
  // Tried only when the first file does not exist, so one that exists but fails to load keeps its
  // own error.
  if (handle_ == nullptr && access(path_.c_str(), F_OK) != 0) {
    // Installed: the program in bin/, the library in the library folder.
    path_ = ExeFolder() + "../" KFP_INSTALL_LIBDIR "/libkfpcore.so";
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
#endif
  if (handle_ == nullptr) error_ = dlerror();
#endif
}

HostLibrary::~HostLibrary() {
  if (handle_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* HostLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}
