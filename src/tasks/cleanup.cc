#include "tasks/cleanup.h"

#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {

namespace {
constexpr unsigned kGenericAll = 0x10000000;
constexpr size_t kPathCap = 2048;
}  // namespace

bool Uac_TakeOwnership(const char16_t* path) { return Sys().security->TakeOwnership(path); }

bool Uac_SetPermission(const char16_t* path, const char16_t* account, unsigned mask) {
  return Sys().security->SetPermission(path, account != nullptr ? account : u"", mask);
}

void RemoveFolder(const char16_t* folder) {
  if (folder == nullptr) return;
  if (StrLen(folder) <= 3) {
    Dbg_PrintW(u"RemoveFolder, ignore \"%s\" folder\n", folder);
    return;
  }
  FileSystem* fs = Sys().files;
  // The folder itself may be a link planted in place of a real folder: remove
  // the link, never what it points to.
  uint32_t self = 0;
  if (fs->GetAttributes(folder, &self) && (self & kAttrReparsePoint) != 0) {
    if (self & kAttrReadOnly) fs->SetAttributes(folder, self & ~kAttrReadOnly);
    if (self & kAttrDirectory) fs->RemoveDirectory(folder);
    else fs->DeleteFile(folder);
    return;
  }
  std::vector<DirEntry> entries;
  if (!fs->ListDirectory(folder, &entries).ok()) return;
  u16string account = Sys().security->CurrentUserName();
  for (const DirEntry& e : entries) {
    if (e.name == u"." || e.name == u"..") continue;
    char16_t path[kPathCap];
    FormatW(path, kPathCap, u"%s\\%s", folder, e.name.c_str());
    bool read_only = (e.attributes & kAttrReadOnly) != 0;
    if (read_only) read_only = !fs->SetAttributes(path, e.attributes & ~kAttrReadOnly).ok();
    if (e.attributes & kAttrReparsePoint) {
      // Taking ownership or rewriting the access list would act on the
      // target; the link itself just goes.
      if (e.attributes & kAttrDirectory) fs->RemoveDirectory(path);
      else fs->DeleteFile(path);
      continue;
    }
    Uac_TakeOwnership(path);
    Uac_SetPermission(path, account.c_str(), kGenericAll);
    // Another account's entry refuses the attribute change until it is
    // ours and open to us; a read-only file would then still not go.
    if (read_only) fs->SetAttributes(path, e.attributes & ~kAttrReadOnly);
    if (e.attributes & kAttrDirectory) RemoveFolder(path);
    else fs->DeleteFile(path);
  }
  uint32_t attrs = 0;
  if (fs->GetAttributes(folder, &attrs) && (attrs & kAttrReadOnly)) {
    fs->SetAttributes(folder, attrs & ~kAttrReadOnly);
  }
  Uac_TakeOwnership(folder);
  Dbg_Print("[3.3.7]Skip Uac_SetPermission (which will change security attribute).\n");
  fs->RemoveDirectory(folder);
}

void RemoveTempFolder(int n) {
  char16_t path[1024];
  if (n == -1) {
    FormatW(path, 1024, u"%sTemp", kDataFolder);
    Dbg_PrintW(u"RemoveTempFolder, All, %s", path);
    RemoveFolder(path);
    Sys().files->DeleteFile(DataFile(u"process.xml"));
  } else {
    FormatW(path, 1024, u"%sTemp\\%d", kDataFolder, n);
    Dbg_PrintW(u"RemoveTempFolder, %d, %s", n, path);
    RemoveFolder(path);
  }
}

}  // namespace kfp
