#include "catalogue/package_path.h"

#include <string>

#include "state/module.h"
#include "base/path.h"
#include "base/text.h"

namespace kfp {

std::u16string PackageFolder(uint32_t index) {
  return DataPath() + u"Temp\\" + Widen(std::to_string(index).c_str());
}

bool PackageFilePath(uint32_t index, const std::u16string& path, std::u16string* file) {
  std::u16string folder, canonical;
  if (!CanonicalPath(PackageFolder(index), &folder) || !CanonicalPath(path, &canonical))
    return false;
  if (canonical.size() <= folder.size() + 1 || !PathIsInside(canonical, folder)) return false;
  const std::u16string name = canonical.substr(folder.size() + 1);
  if (name.find(u'\\') != std::u16string::npos) return false;
  if (file != nullptr) *file = PackageFolder(index) + u"\\" + name;
  return true;
}

}  // namespace kfp
