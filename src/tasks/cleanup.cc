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
// Room of a path, terminator included: a longer one is never formed.
constexpr size_t kPathCap = 2048;
}  // namespace

bool Uac_TakeOwnership(const char16_t* path) { return Sys().security->TakeOwnership(path); }

bool Uac_SetPermission(const char16_t* path, const char16_t* account, unsigned mask) {
  return Sys().security->SetPermission(path, account != nullptr ? account : u"", mask);
}

namespace {

// One folder of the walk: its path and the entries still to remove.
struct Level {
  u16string path;
  std::vector<DirEntry> entries;
  size_t next = 0;
};

// The folder's own end, once it is empty (or what stayed in it could not go).
void RemoveEmptiedFolder(FileSystem* fs, const u16string& folder) {
  uint32_t attrs = 0;
  if (fs->GetAttributes(folder, &attrs) && (attrs & kAttrReadOnly)) {
    fs->SetAttributes(folder, attrs & ~kAttrReadOnly);
  }
  Uac_TakeOwnership(folder.c_str());
  Dbg_Print("[3.3.7]Skip Uac_SetPermission (which will change security attribute).\n");
  fs->RemoveDirectory(folder);
}

}  // namespace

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
  // The walk keeps its levels on the heap: a deep tree costs memory in
  // proportion to its depth, never stack.
  std::vector<Level> walk(1);
  walk[0].path = folder;
  if (!fs->ListDirectory(walk[0].path, &walk[0].entries).ok()) return;
  const u16string account = Sys().security->CurrentUserName();
  while (!walk.empty()) {
    Level& level = walk.back();
    if (level.next == level.entries.size()) {
      RemoveEmptiedFolder(fs, level.path);
      walk.pop_back();
      continue;
    }
    const DirEntry e = level.entries[level.next++];
    if (e.name == u"." || e.name == u"..") continue;
    const u16string path = level.path + u"\\" + e.name;
    if (path.size() >= kPathCap) {
      // A shortened name would be another entry (".x" cut to "." is the
      // folder itself, "..x" to ".." its parent): this one stays.
      Dbg_PrintW(u"RemoveFolder, path too long, left alone: %s\n", level.path.c_str());
      continue;
    }
    bool read_only = (e.attributes & kAttrReadOnly) != 0;
    if (read_only) read_only = !fs->SetAttributes(path, e.attributes & ~kAttrReadOnly).ok();
    if (e.attributes & kAttrReparsePoint) {
      // Taking ownership or rewriting the access list would act on the
      // target; the link itself just goes.
      if (e.attributes & kAttrDirectory) fs->RemoveDirectory(path);
      else fs->DeleteFile(path);
      continue;
    }
    Uac_TakeOwnership(path.c_str());
    Uac_SetPermission(path.c_str(), account.c_str(), kGenericAll);
    // Another account's entry refuses the attribute change until it is
    // ours and open to us; a read-only file would then still not go.
    if (read_only) fs->SetAttributes(path, e.attributes & ~kAttrReadOnly);
    if ((e.attributes & kAttrDirectory) == 0) {
      fs->DeleteFile(path);
      continue;
    }
    Level below;
    below.path = path;
    // As for the top folder: one that cannot be listed is left as it is.
    if (!fs->ListDirectory(path, &below.entries).ok()) continue;
    walk.push_back(std::move(below));  // `level` is not used past here
  }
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
