// The selection check before an update run: the module's item list is cut
// down to the records the caller selected, and the selection is validated.
#ifndef KFP_CATALOGUE_SELECTION_H_
#define KFP_CATALOGUE_SELECTION_H_

#include <cstdint>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// Run mode in which the update client's own item may be left out.
constexpr uint32_t kSelectionModeClientOptional = 3;
// Run mode that installs the packages of an earlier download (no download
// stage): the records' DestPath are the package paths.
constexpr uint32_t kSelectionModeInstallOnly = 2;

// Keeps the items of `list` that one of the `count` records selects (same
// Index, Size, Severity, Name = wszFriendlyTitle, the five dependencies),
// copying the record's DestPath into the item when it names a file directly
// in the item's package folder (catalogue/package_path.h); any other
// DestPath is left out (the download stage fills it), or refused in mode 2.
// KFP_OK, or:
//   KFP_ERR_BAD_ARGUMENT             no list, no records, more records than
//                                    items; in mode 2 a DestPath outside the
//                                    item's package folder
//   KFP_ERR_SELFUPDATE_NOT_SELECTED  the client's own item left out (mode not 3)
//   KFP_ERR_ITEM_NOT_IN_LIST         a record selects no item
//   KFP_ERR_FLASH_TOOL_MISSING       a BIOS item without the flash tool
//   KFP_ERR_DEPENDENCY_MISSING       a dependency outside the selection
// The list may be cut down also when the check fails.
uint32_t CheckSelectedItems(uint32_t mode, UpdateItemList* list, const SWITEM* selected,
                            uint32_t count);

}  // namespace kfp

#endif  // KFP_CATALOGUE_SELECTION_H_
