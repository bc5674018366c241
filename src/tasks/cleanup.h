// Removal of the library's folders.
#ifndef KFP_TASKS_CLEANUP_H_
#define KFP_TASKS_CLEANUP_H_

namespace kfp {

// Removes the folder and everything below it, best effort. Links (junctions,
// symbolic links) inside are removed themselves and never descended into.
void RemoveFolder(const char16_t* folder);
// -1: the whole download folder and process.xml; n: the package folder n.
void RemoveTempFolder(int n);
bool Uac_TakeOwnership(const char16_t* path);
bool Uac_SetPermission(const char16_t* path, const char16_t* account, unsigned mask);

}  // namespace kfp

#endif
