// Where an item's package lies: the one folder that a run unpacks into,
// runs programs from and removes. A path handed in from outside (a caller's
// record, the session file) counts only when it names a file directly in
// that folder.
#ifndef KFP_CATALOGUE_PACKAGE_PATH_H_
#define KFP_CATALOGUE_PACKAGE_PATH_H_

#include <cstdint>
#include <string>

namespace kfp {

// Temp\<index> of the data folder, without a trailing backslash: the folder
// the download stage puts the package of the item with this Index in.
std::u16string PackageFolder(uint32_t index);

// True when `path`, canonicalised (base/path.h), names a file directly in
// PackageFolder(index); *file (may be null) then receives that file's path
// in the data folder's own spelling. False for every other path, the empty
// one included.
bool PackageFilePath(uint32_t index, const std::u16string& path, std::u16string* file);

}  // namespace kfp

#endif  // KFP_CATALOGUE_PACKAGE_PATH_H_
