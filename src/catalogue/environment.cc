#include "catalogue/environment.h"

#include <atomic>

#include "platform/locale.h"
#include "platform/platform.h"

namespace kfp {
namespace {

std::atomic<CatalogueEnvironment*> g_environment{nullptr};

}  // namespace

std::u16string DefaultCatalogueEnvironment::CatalogueOsName(int32_t) { return std::u16string(); }

uint16_t DefaultCatalogueEnvironment::UiLanguage() {
  uint16_t language = 0;
  if (!Sys().process->UserDefaultUILanguage(&language)) language = 0x0409;
  return language;
}

uint32_t DefaultCatalogueEnvironment::SystemLocale() { return Sys().locale->SystemDefaultLcid(); }

uint32_t DefaultCatalogueEnvironment::UserNation() { return Sys().locale->UserGeoNation(); }

CatalogueEnvironment& CatalogueEnv() {
  CatalogueEnvironment* env = g_environment.load(std::memory_order_acquire);
  if (env != nullptr) return *env;
  static DefaultCatalogueEnvironment* fallback = new DefaultCatalogueEnvironment;
  return *fallback;
}

void SetCatalogueEnvironment(CatalogueEnvironment* env) {
  g_environment.store(env, std::memory_order_release);
}

}  // namespace kfp
