// Loading kfpcore from the host's own folder and finding its exports.
#ifndef KFP_TOOLS_FLEETPATCH_HOST_LIBRARY_H_
#define KFP_TOOLS_FLEETPATCH_HOST_LIBRARY_H_

#include <string>

class HostLibrary {
 public:
  HostLibrary();
  ~HostLibrary();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  void* Find(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

#endif
