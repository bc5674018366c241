// Exports of the installed-software, hotfix and device inventory.
#include <cstring>
#include <vector>

#include "kfpcore.h"

#include "api/exports.h"
#include "sysinfo/devices.h"
#include "sysinfo/inventory.h"

namespace {

// Moves inventory data across the module boundary: a system list is gathered in a vector and then
// copied record by record into an array the host owns. The array's ItemSize must equal the record
// size compiled here, which is checked before the enumeration starts. Growing is left to the
// host's callback, so this code does not allocate the host's memory itself. The version exports
// pass destination and size straight on.
template <typename T>
bool ValidList(const KFP_ARRAY* list) {
  // A null Items with Capacity 0 is a valid empty list, because the first record makes it grow.
  return list != nullptr && list->ItemSize == sizeof(T) &&
         (list->Items != nullptr || list->Capacity == 0);
}

// Copies the records into the caller's array, growing it through its own
// callback; a refused growth ends the copy.
// A list the module reads: its count must not pass its capacity.
template <typename T>
bool ValidInputList(const KFP_ARRAY* list) {
  return ValidList<T>(list) && list->Items != nullptr && list->Count <= list->Capacity;
}

template <typename T>
void FillList(KFP_ARRAY* list, const std::vector<T>& items) {
  // Count restarts at 0 and rises only after a record is in place, so a copy that ends early
  // leaves a shorter but consistent list.
  list->Count = 0;
  for (const T& item : items) {
    // With Count 2 and Capacity 2 the callback is asked for 3. Capacity and Items are read again
    // afterwards, since growing may move the storage.
    if (list->Count >= list->Capacity) {
      if (list->Grow == nullptr || list->Grow(list, list->Count + 1) == 0 ||
          list->Capacity <= list->Count || list->Items == nullptr)
        return;
    }
    std::memcpy(static_cast<uint8_t*>(list->Items) + static_cast<size_t>(list->Count) * sizeof(T),
                &item, sizeof(T));
    ++list->Count;
  }
}

template <typename T>
uint32_t Enumerate(KFP_ARRAY* list, int (*enumerate)(std::vector<T>*)) {
  if (!ValidList<T>(list)) return KFP_ERR_BAD_ARGUMENT;
  std::vector<T> items;
  int rc = enumerate(&items);
  // Filled whatever rc says, so a failing enumeration still hands over what it gathered.
  FillList(list, items);
  return static_cast<uint32_t>(rc);
}

}  // namespace

extern "C" {

KFPEXPORT uint32_t KFPAPI EnumerateInstalledAP(KFP_ARRAY* list) {
  KFP_GUARDED(KFP_ERR_GENERAL, return Enumerate<INSTALLED_AP>(list, &kfp::EnumerateInstalledAP);)
}

KFPEXPORT uint32_t KFPAPI EnumerateInstalledHotfix(KFP_ARRAY* list) {
  KFP_GUARDED(KFP_ERR_GENERAL,
              return Enumerate<INSTALLED_HOTFIX>(list, &kfp::EnumerateInstalledHotfix);)
}

KFPEXPORT uint32_t KFPAPI EnumerateSystemHWID(KFP_ARRAY* list) {
  KFP_GUARDED(KFP_ERR_GENERAL, return Enumerate<SYSTEM_HWID>(list, &kfp::EnumerateSystemHWID);)
}

KFPEXPORT void KFPAPI GetAPVersionStringFromUninstallKey(const KFP_WCHAR* name, KFP_WCHAR* dest,
                                                         uint32_t size) {
  KFP_GUARDED_VOID(kfp::GetAPVersionStringFromUninstallKey(name, dest, size);)
}

KFPEXPORT void KFPAPI GetAPVersionStringByAssistant(const KFP_WCHAR* path, KFP_WCHAR* dest,
                                                    uint32_t size) {
  KFP_GUARDED_VOID(kfp::GetAPVersionStringByAssistant(path, dest, size);)
}

KFPEXPORT void KFPAPI GetHotfixVersionString(const KFP_WCHAR* name, KFP_WCHAR* dest,
                                             uint32_t size) {
  KFP_GUARDED_VOID(kfp::GetHotfixVersionString(name, dest, size);)
}

KFPEXPORT void KFPAPI GetDriverVersion(const KFP_ARRAY* item_ids, KFP_WCHAR* dest, uint32_t size) {
  KFP_GUARDED_VOID({
    const SYSTEM_HWID* items = nullptr;
    size_t count = 0;
    if (ValidInputList<SYSTEM_HWID>(item_ids)) {
      items = static_cast<const SYSTEM_HWID*>(item_ids->Items);
      count = item_ids->Count;
    }
    kfp::GetDriverVersion(items, count, dest, size);
  })
}

}  // extern "C"
