// Locale facts of the running Windows.
#include "platform/locale.h"

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

class Win32Locale : public Locale {
 public:
  uint32_t SystemDefaultLcid() override { return GetSystemDefaultLCID(); }
  uint32_t UserGeoNation() override { return static_cast<uint32_t>(GetUserGeoID(GEOCLASS_NATION)); }
};

}  // namespace
}  // namespace win32

Locale* DefaultLocale() {
  static win32::Win32Locale* locale = new win32::Win32Locale;
  return locale;
}

}  // namespace kfp
