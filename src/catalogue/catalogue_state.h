// Module state of the catalogue: the hotfix-type entries of the last parsed
// catalogue (read by the applicability filters under the catalogue lock)
// and the release tag of the last index read.
#ifndef KFP_CATALOGUE_CATALOGUE_STATE_H_
#define KFP_CATALOGUE_CATALOGUE_STATE_H_

#include <mutex>
#include <vector>

#include "kfpcore.h"

namespace kfp {

// The catalogue lock. Hold it for every access to CatalogueHotfixList().
std::mutex& CatalogueLock();
// RegistryKey: the item's catalogue key name; DisplayVersion: its version
// as read before its type; DisplayName empty.
std::vector<INSTALLED_HOTFIX>& CatalogueHotfixList();

// The "rt" attribute of the last product element that carried one (127
// characters at most). Written by the parser, and cleared through
// ClearIndexRT() by the release-tag comparison export.
extern char16_t g_wszIndexRT[128];
void ClearIndexRT();

}  // namespace kfp

#endif  // KFP_CATALOGUE_CATALOGUE_STATE_H_
