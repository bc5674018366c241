#include "catalogue/catalogue_state.h"

namespace kfp {

// Never destroyed: threads still running at process exit may take them.
std::mutex& CatalogueLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::vector<INSTALLED_HOTFIX>& CatalogueHotfixList() {
  static auto* list = new std::vector<INSTALLED_HOTFIX>;
  return *list;
}

char16_t g_wszIndexRT[128] = {};

void ClearIndexRT() { g_wszIndexRT[0] = 0; }

}  // namespace kfp
