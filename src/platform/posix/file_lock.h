// An flock held for the life of an object.
#ifndef KFP_PLATFORM_POSIX_FILE_LOCK_H_
#define KFP_PLATFORM_POSIX_FILE_LOCK_H_

#include <string>

namespace kfp {
namespace posix {

// Holds an flock on a file for the life of the object.
class FileLock {
 public:
  FileLock(const std::string& native, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_FILE_LOCK_H_
