// Loading kfpcore by full path and finding its exports: all that the host
// programs know of the library.
#ifndef KFP_TOOLS_HOSTLIB_HOST_LIBRARY_H_
#define KFP_TOOLS_HOSTLIB_HOST_LIBRARY_H_

#include <string>
#include <vector>

namespace kfphost {

// The program's own folder, with a trailing separator.
std::string ExeFolder();
// The library's usual places: beside the program (and, for an installed
// Linux program, the library folder); the first that exists, else the first.
std::vector<std::string> DefaultLibraryPaths();
std::string DefaultLibraryPath();
bool PathExists(const std::string& path);

// The real programs stay open long after the library's background work
// (the start-screen notice, the scheduled-task check) is done; these end at
// once. So that their runs do the same every time, they wait for the other
// threads of the process to end, 10 s at most (Linux; a no-op on Windows).
void WaitForBackgroundThreads();

class HostLibrary {
 public:
  // Loads the library at `path` (a full path; empty: DefaultLibraryPath()).
  explicit HostLibrary(const std::string& path = std::string());
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // `file` in the library's folder (where it reads its settings).
  std::string Beside(const char* file) const;
  void* Find(const char* name) const;
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Find(name));
  }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace kfphost

#endif
