// The first stage of an update run: brings each selected item's package
// into Temp\<Index>\ of the data folder, resuming partial files, and takes
// the items whose download failed out of the list.
#ifndef KFP_INSTALL_DOWNLOAD_STAGE_H_
#define KFP_INSTALL_DOWNLOAD_STAGE_H_

#include <cstdint>
#include <string>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// Visits the items last to first; writes each local package path into
// wszDestPath. 1 when the whole list was visited (failed items removed), 8
// when cancelled (list emptied, index files removed), 0x70001013 when the
// power check said stop. `progress` may be null.
uint32_t Download(UpdateItemList* items, KFP_PROGRESS_CALLBACK progress);

// The package's file name: what follows the last '/' of `zip_path`. False
// when there is none, or it could leave the package folder or is not a
// plain file name (empty, ".", "..", '\', ':' or a control character).
bool PackageFileName(const char16_t* zip_path, std::u16string* name);

}  // namespace kfp

#endif  // KFP_INSTALL_DOWNLOAD_STAGE_H_
