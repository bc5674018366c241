// Locale facts of the machine the image stands for:
//   <image>/system/lcid    system default locale ("1041" or "0x411"),
//                          else 0x409 English (United States)
//   <image>/system/geoid   the user's nation ("122"), else 244 (United States)
// Read afresh each time, so that a test can switch images or rewrite them.
#include "platform/locale.h"

#include <cstdlib>
#include <string>

#include "platform/posix/file_util.h"

namespace kfp {
namespace posix {
namespace {

// A number in the file (decimal, or hexadecimal with "0x"), or `def`.
uint32_t ReadNumber(const char* relative, uint32_t def) {
  unsigned long v = 0;
  if (!ReadImageNumber(relative, &v) || v == 0 || v > 0xFFFFFFFFul) return def;
  return static_cast<uint32_t>(v);
}

class PosixLocale : public Locale {
 public:
  uint32_t SystemDefaultLcid() override { return ReadNumber("system/lcid", 0x409); }
  uint32_t UserGeoNation() override { return ReadNumber("system/geoid", 244); }
};

}  // namespace
}  // namespace posix

Locale* DefaultLocale() {
  static posix::PosixLocale* locale = new posix::PosixLocale;
  return locale;
}

}  // namespace kfp
