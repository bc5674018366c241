// Facts about the machine the image stands for:
//   <image>/system/32bit   present: a 32-bit Windows (the registry then has
//                          one view, see registry.cc)
// Asked afresh each time, so that a test can switch images.
#include "platform/system.h"

#include <sys/stat.h>

#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

class PosixSystemInfo : public SystemInfo {
 public:
  bool IsWow64() override {
    struct stat st;
    return stat(ImagePath("system/32bit").c_str(), &st) != 0;
  }
};

}  // namespace
}  // namespace posix

SystemInfo* DefaultSystemInfo() {
  static posix::PosixSystemInfo info;
  return &info;
}

}  // namespace kfp
