// Applicability filtering: what of a parsed (or read-back) item list this
// machine needs. Runs on the caller's thread and changes the list in place;
// survivors keep their order. Every filter walks the list from the last
// item to the first, so its traces come in reverse catalogue order.
#ifndef KFP_CATALOGUE_FILTER_H_
#define KFP_CATALOGUE_FILTER_H_

#include <vector>

#include "catalogue/item.h"
#include "kfpcore.h"

namespace kfp {

// The whole pipeline: collects the present devices, installed applications
// and hotfixes, runs the filters below in order against them and against
// `bios_version` (the machine's, "model.version"; null reads as empty),
// repairs dependencies, marks the client's own item, applies the demo
// severities, dumps the list and frees what it collected. `identity` is the
// machine whose model the applications' product entries are matched with.
void RemoveDuplicateItems(UpdateItemList* list, const char16_t* bios_version,
                          const MACHINE_IDENTITY& identity);

// A test item: its friendly title, lower-cased, holds both "test" and
// "item" (or the Chinese words for them). The filters never remove one and
// the self-update rule ignores it.
bool IsTestItem(const UPDATE_ITEM& item);

// The order of two version texts where the filters compare them as text
// (BIOS images): <0, 0, >0. Two texts of decimal digits only compare as
// numbers, so that "1001" is newer than "999"; any other pair compares as
// text ignoring case. Texts of equal length order as text either way.
int CompareVersionText(const char16_t* a, const char16_t* b);

// The steps, in pipeline order. Each may also be run alone.
//
// Drivers and hotfixes with hardware IDs that no present device has and
// whose assistant shows nothing older; items on the uninstall list stay.
// Does nothing without devices.
void RemoveRedundantDrivers(UpdateItemList* list, const std::vector<SYSTEM_HWID>& devices);
// Applications (and hotfixes without hardware IDs) that are not installed,
// unless must-install, on the uninstall list, a test item, the flash tool
// or shown older by their assistant.
void RemoveRedundantAP(UpdateItemList* list, const std::vector<INSTALLED_AP>& apps);
// Pairs (drivers sharing a hardware ID, equal titles, two BIOS images): the
// older one goes, one pair at a time, with the traces of a search that
// restarts from the top after each removal. The search itself resumes where
// it stood, so the cost grows with n log n, not n^3; with the trace on, the
// restarted search's lines are still written one by one.
void RemoveRedundantUpdateItem(UpdateItemList* list);
// Items that are not newer than what is installed (BIOS against
// `bios_version`, hotfixes against the hotfix table, applications against
// the uninstall entries, drivers against the matching devices), unless
// downgradable or a test item.
void RemoveUpdatelessItem(UpdateItemList* list, const char16_t* bios_version,
                          const std::vector<SYSTEM_HWID>& devices,
                          const std::vector<INSTALLED_AP>& apps,
                          const std::vector<INSTALLED_HOTFIX>& hotfixes,
                          const MACHINE_IDENTITY& identity);
// Makes the first BIOS item depend on the flash-tool item when both are
// listed, then keeps only the dependencies on items still in the list,
// packed to the front.
void RepairDependence(UpdateItemList* list);
// Severity 1 for the client's own item ("KELO Fleet Patch"), unless a test
// item.
void MakeKFPCritical(UpdateItemList* list);

}  // namespace kfp

#endif  // KFP_CATALOGUE_FILTER_H_
