// Locale facts of the system: the system default locale and the user's
// nation, which catalogue items may be limited to.
//
// One production instance per backend (DefaultLocale), installed as
// Platform::locale. A test swaps the pointer for an instance that answers
// as a machine in another country would (LocaleWrapper below).
// The user-interface language is Process::UserDefaultUILanguage.
#ifndef KFP_PLATFORM_LOCALE_H_
#define KFP_PLATFORM_LOCALE_H_

#include <cstdint>

#include "platform/platform.h"

namespace kfp {

class Locale {
 public:
  virtual ~Locale() = default;
  // GetSystemDefaultLCID. Thread-safe.
  virtual uint32_t SystemDefaultLcid() = 0;
  // GetUserGeoID(GEOCLASS_NATION): the user's nation as a geographical ID
  // (244 United States). Thread-safe.
  virtual uint32_t UserGeoNation() = 0;
};

// Forwards every call to its target; a test overrides one method.
class LocaleWrapper : public Locale {
 public:
  explicit LocaleWrapper(Locale* target) : target_(target) {}
  Locale* target() const { return target_; }

  uint32_t SystemDefaultLcid() override { return target_->SystemDefaultLcid(); }
  uint32_t UserGeoNation() override { return target_->UserGeoNation(); }

 private:
  Locale* target_;
};

// The backend's production instance; lives for the whole process.
Locale* DefaultLocale();

}  // namespace kfp

#endif  // KFP_PLATFORM_LOCALE_H_
