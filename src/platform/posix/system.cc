// Facts about the machine the image stands for:
//   <image>/system/32bit   present: a 32-bit Windows (the registry then has
//                          one view, see registry.cc)
//   <image>/system/version      the classic version query's answer,
//                               "major.minor.build" ("6.1.7601"), else
//                               6.2.9200 (what Windows 10 tells a program
//                               without a manifest)
//   <image>/system/ntversion    the true version, else 10.0.19045
//   <image>/system/producttype  the product type ("48" or "0x30"), else 48
// Asked afresh each time, so that a test can switch images.
#include "platform/system.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

// "major.minor.build" from the image file, or the default.
void ReadVersion(const char* relative, uint32_t def_major, uint32_t def_minor, uint32_t def_build,
                 uint32_t* major, uint32_t* minor, uint32_t* build) {
  *major = def_major;
  *minor = def_minor;
  *build = def_build;
  std::string text;
  if (!ReadWholeFile(ImagePath(relative), &text)) return;
  unsigned a = 0, b = 0, c = 0;
  int n = sscanf(text.c_str(), "%u.%u.%u", &a, &b, &c);
  if (n < 2) return;
  *major = a;
  *minor = b;
  *build = n == 3 ? c : 0;
}

class PosixSystemInfo : public SystemInfo {
 public:
  bool IsWow64() override {
    struct stat st;
    return stat(ImagePath("system/32bit").c_str(), &st) != 0;
  }

  bool GetVersion(uint32_t* packed) override {
    uint32_t major, minor, build;
    ReadVersion("system/version", 6, 2, 9200, &major, &minor, &build);
    *packed = (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0xFFFF) << 16;
    return true;
  }

  bool GetProductInfo(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* product_type) override {
    *product_type = 48;
    unsigned long v = 0;
    if (ReadImageNumber("system/producttype", &v) && v <= 0xFFFFFFFFul)
      *product_type = static_cast<uint32_t>(v);
    return true;
  }

  u16string SystemFolder() override { return u"C:\\Windows\\System32\\"; }

  bool GetNtVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* build) override {
    ReadVersion("system/ntversion", 10, 0, 19045, major, minor, build);
    // As the routine reports it on a released build.
    *build |= 0xF0000000u;
    return true;
  }
};

}  // namespace
}  // namespace posix

SystemInfo* DefaultSystemInfo() {
  static posix::PosixSystemInfo info;
  return &info;
}

}  // namespace kfp
