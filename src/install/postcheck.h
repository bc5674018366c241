// Post-install verification: the installed version of an item, the
// version check after a step command, the library's hotfix table, and the
// registry hand-over of the client's own update with its check at the next
// load.
#ifndef KFP_INSTALL_POSTCHECK_H_
#define KFP_INSTALL_POSTCHECK_H_

#include <cstdint>
#include <string>

#include "catalogue/item.h"

namespace kfp {

constexpr const char16_t* kClientTitle = u"KELO Fleet Patch";
// The client's own installer, in the package's working folder.
constexpr const char16_t* kSelfUpdateSetup = u"setup.exe";

// The version the machine shows for the item (at most 63 characters): a
// driver through its assistant text or its hardware IDs, an application
// from its uninstall entry or its assistant text, a hotfix from the hotfix
// table; empty for other types and when nothing is installed.
std::u16string GetInstalledVersion(const UPDATE_ITEM& item);

// 1 when the installed version is not older than the item's, read up to
// three times 2 s apart; 0 otherwise. Writes the result records only when
// the run was cancelled and the item asks for a restart.
int CheckUpdate(const UPDATE_ITEM& item, const char16_t* model);

// Records a hotfix's installed version (read up to six times 2 s apart)
// under SOFTWARE\Kelo\Hotfix, or under the item's key path when its title
// is one. 1 when both values were written.
int UpdateHotfixInRegTable(const UPDATE_ITEM& item);

// Records a pending self-update: the version before it, the item's
// zip-path and the run mode it started in. Registry failures are traced.
void SetSelfUpdating(const char16_t* installed_version, const char16_t* source, int32_t mode);

// Judges a pending self-update once and clears the hand-over. `mode` is
// the run mode in force on entry; on return it holds the mode the stored
// hand-over selects (the caller stores it as the module's run mode).
void CheckSelfUpdating(const char16_t* model, int32_t* mode);

// Starts the client's new installer, `setup_path` (a full path), silently
// ("-s") in `folder`, without waiting. 1 when it was started.
int StartSelfUpdateInstaller(const char16_t* setup_path, const char16_t* folder);

}  // namespace kfp

#endif  // KFP_INSTALL_POSTCHECK_H_
