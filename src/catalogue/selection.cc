#include "catalogue/selection.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "catalogue/package_path.h"
#include "diag/trace.h"
#include "sysinfo/inventory.h"

namespace kfp {
namespace {

constexpr size_t kDependencySlots = 20;

// A record's text up to its terminator or the end of its array.
template <size_t N>
u16string Field(const char16_t (&text)[N]) {
  return u16string(text, std::find(text, text + N, u'\0'));
}
// An item's text as it holds it.
template <size_t N>
const u16string& Field(const ItemText<N>& text) {
  return text.str();
}

// Dependencies are compared slot by slot, so the same numbers in another order do not match.
bool Selects(const SWITEM& record, const UPDATE_ITEM& item) {
  if (record.Index != item.Index || record.Size != item.Size || record.Severity != item.Severity)
    return false;
  if (Field(record.Name) != Field(item.wszFriendlyTitle)) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (record.Dependency[i] != item.Dependence[i]) return false;
  }
  return true;
}

bool HasFlashTool(const std::vector<INSTALLED_AP>& apps, const UpdateItemList& list) {
  for (const INSTALLED_AP& app : apps) {
    if (Field(app.DisplayName) == u"RomWrite") return true;
  }
  for (const UPDATE_ITEM& item : list) {
    if (Field(item.wszTitle) == u"RomWrite") return true;
  }
  return false;
}

}  // namespace

uint32_t CheckSelectedItems(uint32_t mode, UpdateItemList* list, const SWITEM* selected,
                            uint32_t count) {
  if (list == nullptr || (selected == nullptr && count != 0)) return KFP_ERR_BAD_ARGUMENT;
  std::vector<INSTALLED_AP> apps;
  EnumerateInstalledAP(&apps);
  Dbg_Print("CheckSelectedItems, original count of item in list : %d, input count = %d\n",
            static_cast<int>(list->size()), static_cast<int>(count));
  if (list->size() < count) {
    Dbg_Print("dwCount > lparrUpdateItem->size()\n");
    return KFP_ERR_BAD_ARGUMENT;
  }

  for (size_t i = list->size(); i-- > 0;) {
    UPDATE_ITEM& item = (*list)[i];
    bool chosen = false;
    for (uint32_t r = 0; r < count && !chosen; ++r) {
      const SWITEM& record = selected[r];
      Dbg_PrintW(u"Compare %s and %s\n", Field(record.Name).c_str(), item.wszFriendlyTitle.c_str());
      if (!Selects(record, item)) continue;
      chosen = true;
      Dbg_PrintW(u"CheckSelectedItems, \"%s\" is selected\n", item.wszFriendlyTitle.c_str());
      const u16string dest = Field(record.DestPath);
      u16string package;
      if (dest.empty() || PackageFilePath(item.Index, dest, &package)) {
        CopyCut(item.wszDestPath, 1024, package);
      } else if (mode == kSelectionModeInstallOnly) {
        // The run would unpack there, start programs there and remove the
        // folder: only the item's own package folder may be named.
        Dbg_PrintW(u"CheckSelectedItems, \"%s\": %s is not in its package folder\n",
                   item.wszFriendlyTitle.c_str(), dest.c_str());
        return KFP_ERR_BAD_ARGUMENT;
      } else {
        item.wszDestPath.clear();  // the download stage gives the path
      }
    }
    if (chosen) continue;
    if (mode != kSelectionModeClientOptional && Field(item.wszTitle) == u"KELO Fleet Patch")
      return KFP_ERR_SELFUPDATE_NOT_SELECTED;
    Dbg_PrintW(u"CheckSelectedItems, \"%s\" is not selected, remove it from item list\n",
               item.wszFriendlyTitle.c_str());
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
  }

  if (list->size() != count) {
    Dbg_Print("CheckSelectedItems, remained count of item list is %d but the request count is %d\n",
              static_cast<int>(list->size()), static_cast<int>(count));
    return KFP_ERR_ITEM_NOT_IN_LIST;
  }
  const bool bios = std::any_of(list->begin(), list->end(),
                                [](const UPDATE_ITEM& item) { return item.Type == KFP_TYPE_BIOS; });
  if (bios && !HasFlashTool(apps, *list)) return KFP_ERR_FLASH_TOOL_MISSING;
  for (const UPDATE_ITEM& item : *list) {
    for (size_t d = 0; d < kDependencySlots; ++d) {
      const uint32_t needed = item.Dependence[d];
      if (needed == 0) continue;
      const bool present = std::any_of(
          list->begin(), list->end(), [needed](const UPDATE_ITEM& x) { return x.Index == needed; });
      if (!present) return KFP_ERR_DEPENDENCY_MISSING;
    }
  }
  return KFP_OK;
}

}  // namespace kfp
