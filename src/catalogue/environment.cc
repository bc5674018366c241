/*
 * Answers the catalogue code's questions about the machine through one replaceable pointer:
 * CatalogueEnv() hands out the installed environment, or else a default one that forwards to the
 * OS identification and the platform layer.
 */
#include "catalogue/environment.h"

#include <atomic>

#include "platform/locale.h"
#include "platform/platform.h"
#include "sysinfo/osinfo.h"

namespace kfp {
namespace {

std::atomic<CatalogueEnvironment*> g_environment{nullptr};

}  // namespace

std::u16string DefaultCatalogueEnvironment::CatalogueOsName(int32_t blMode) {
  return Sys_GetCatalogueOSName(blMode);
}

uint16_t DefaultCatalogueEnvironment::UiLanguage() { return Sys_GetUILanguageID(); }

uint32_t DefaultCatalogueEnvironment::SystemLocale() { return Sys().locale->SystemDefaultLcid(); }

uint32_t DefaultCatalogueEnvironment::UserNation() { return Sys().locale->UserGeoNation(); }

CatalogueEnvironment& CatalogueEnv() {
  CatalogueEnvironment* env = g_environment.load(std::memory_order_acquire);
  if (env != nullptr) return *env;
  // Built by the first call that finds nothing installed and never deleted, so a reference handed
  // out earlier stays valid.
  static DefaultCatalogueEnvironment* fallback = new DefaultCatalogueEnvironment;
  return *fallback;
}

void SetCatalogueEnvironment(CatalogueEnvironment* env) {
  g_environment.store(env, std::memory_order_release);
}

}  // namespace kfp
