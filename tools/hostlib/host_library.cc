/*
 * Finds kfpcore, loads it and hands out its exports and the paths of files beside it. The
 * constructor picks the path, checks that it is a full one and loads it; a failure leaves handle_
 * null and a reason in error_, so callers must ask loaded(). path_ is set before the checks, so
 * Beside works without a loaded library too. On Windows, paths are kept as UTF-8 and widened for
 * the system calls.
 */
#include "host_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace kfphost {

std::string ExeFolder() {
#ifdef _WIN32
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::wstring w(buf.data(), n);
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the folder becomes empty.
  w = w.substr(0, w.find_last_of(L"\\/") + 1);
  int len = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // len counts the closing null, which is not part of the string's size.
  std::string p(len > 0 ? len - 1 : 0, '\0');
  if (len > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &p[0], len, nullptr, nullptr);
  return p;
#else
  char buf[PATH_MAX];
  // readlink writes no closing null, so the string is built from the returned count; a failure,
  // -1, gives an empty folder.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? n : 0);
  return p.substr(0, p.find_last_of('/') + 1);
#endif
}

bool PathExists(const std::string& path) {
#ifdef _WIN32
  int len = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring w(len > 0 ? len : 1, L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &w[0], len);
  return GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return access(path.c_str(), F_OK) == 0;
#endif
}

std::vector<std::string> DefaultLibraryPaths() {
#ifdef _WIN32
  return {ExeFolder() + "kfpcore.dll"};
#else
  std::vector<std::string> paths = {ExeFolder() + "libkfpcore.so"};
#ifdef KFP_INSTALL_LIBDIR
  // Installed: the program in bin/, the library in the library folder.
  paths.push_back(ExeFolder() + "../" KFP_INSTALL_LIBDIR "/libkfpcore.so");
#endif
  return paths;
#endif
}

std::string DefaultLibraryPath() {
  const std::vector<std::string> paths = DefaultLibraryPaths();
  for (const std::string& p : paths)
    if (PathExists(p)) return p;
  // None exists: the first is returned all the same, and the constructor turns that into its
  // error.
  return paths.front();
}

void WaitForBackgroundThreads() {
#ifndef _WIN32
  // Each thread has one entry in /proc/self/task, so a count of 1 is the caller alone. 2000 rounds
  // of 5 ms make the 10 s. The watcher of a live CtrlCHandler counts too and would keep this
  // waiting.
  for (int waited = 0; waited < 10000; waited += 5) {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
    if (ec) return;
    int threads = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++threads;
    if (threads <= 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

namespace {
#ifdef _WIN32
std::string LoadErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return text + ": no such file";
    case ERROR_MOD_NOT_FOUND: return text + ": the library or a DLL it needs was not found";
    case ERROR_BAD_EXE_FORMAT: return text + ": not a 32-bit Windows library";
    case ERROR_PROC_NOT_FOUND: return text + ": a DLL it needs lacks a function it calls";
    case ERROR_DLL_INIT_FAILED: return text + ": its start-up failed";
    default: return text;
  }
}
#endif
}  // namespace

HostLibrary::HostLibrary(const std::string& path) {
  path_ = path.empty() ? DefaultLibraryPath() : path;
  if (path.empty() && !PathExists(path_)) {
    // Every place looked at, so that the one meant can be told apart.
    error_ = "no such file";
    const std::vector<std::string> paths = DefaultLibraryPaths();
    // From 1, as path_ already is the first place.
    for (size_t i = 1; i < paths.size(); ++i) error_ += ", nor " + paths[i];
    error_ += " (--library names another)";
    return;
  }
#ifdef _WIN32
  // Full means a drive with a separator, as in C:\x or C:/x, or two leading backslashes. C:x
  // depends on the drive's current folder and is refused.
  const bool full =
      (path_.size() > 2 && path_[1] == ':' && (path_[2] == '\\' || path_[2] == '/')) ||
      path_.compare(0, 2, "\\\\") == 0;
  if (!full) {
    error_ = "not a full path";
    return;
  }
  int len = MultiByteToWideChar(CP_UTF8, 0, path_.c_str(), -1, nullptr, 0);
  std::wstring w(len > 0 ? len : 1, L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, path_.c_str(), -1, &w[0], len);
  // A full path only: the library's own folder, never the search path.
  handle_ = LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) error_ = LoadErrorText(GetLastError());
#else
  // dlopen would look for a name without a slash along its search path, so only absolute paths
  // pass.
  if (path_.empty() || path_[0] != '/') {
    error_ = "not a full path";
    return;
  }
  // RTLD_NOW resolves the library's functions at once, so a missing one fails here with a text and
  // not later in a call.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
#endif
}

// Pointers got from Find must not be used after this.
HostLibrary::~HostLibrary() {
  if (handle_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

std::string HostLibrary::Beside(const char* file) const {
  const size_t cut = path_.find_last_of(
#ifdef _WIN32
      "\\/"
#else
      "/"
#endif
  );
  return (cut == std::string::npos ? std::string() : path_.substr(0, cut + 1)) + file;
}

void* HostLibrary::Find(const char* name) const {
  // A null handle must not reach dlsym, where glibc takes it for the symbols of the whole process.
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

}  // namespace kfphost
