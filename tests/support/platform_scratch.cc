#include "support/platform_scratch.h"

#include <atomic>
#include <memory>
#include <vector>

#include "state/module.h"
#include "base/text.h"
#include "support/seam.h"

namespace kfptest {

using namespace kfp;

std::u16string UniqueName(const char* stem) {
  static std::atomic<unsigned> counter{0};
  LocalTime t = Sys().process->GetLocalTime();
  std::string s =
      std::string(stem) + "-" + std::to_string(Sys().process->CurrentThreadId()) + "-" +
      std::to_string(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds) + "-" +
      std::to_string(counter++);
  return Widen(s.c_str());
}

ScratchFolder::ScratchFolder() : path_(u"C:\\ProgramData\\kfptest\\" + UniqueName("f")) {
  MakeDirs(path_);
}

ScratchFolder::~ScratchFolder() {
  RemoveTree(path_);
  Sys().files->RemoveDirectory(u"C:\\ProgramData\\kfptest");  // fails while others use it
}

// Only the name is made here; the key does not exist until the test creates it. path_ is built
// from name_, so name_ must stay declared first.
ScratchKey::ScratchKey() : name_(UniqueName("k")), path_(u"SOFTWARE\\kfptest\\" + name_) {}

ScratchKey::~ScratchKey() {
  DeleteKeyTree(RegRoot::kLocalMachine, path_, RegView::k64);
  DeleteKeyTree(RegRoot::kLocalMachine, u"SOFTWARE\\Wow6432Node\\kfptest\\" + name_, RegView::k64);
  for (const char16_t* parent : {u"SOFTWARE", u"SOFTWARE\\Wow6432Node"}) {
    std::unique_ptr<RegKey> key;
    if (Sys().registry->OpenKey(RegRoot::kLocalMachine, parent, RegView::k64, true, &key).ok())
      key->DeleteSubKey(u"kfptest");  // fails while others use it
  }
}

void DeleteKeyTree(RegRoot root, const std::u16string& path, RegView view) {
  std::unique_ptr<RegKey> key;
  if (!Sys().registry->OpenKey(root, path, view, true, &key).ok()) return;
  // The names are collected before the first deletion, because deleting during the enumeration
  // would shift the indexes and skip keys.
  std::vector<std::u16string> subs;
  std::u16string name;
  for (uint32_t i = 0; key->EnumKey(i, &name).ok(); ++i) subs.push_back(name);
  for (const auto& s : subs) DeleteKeyTree(root, path + u"\\" + s, view);
  // The key's own handle is closed before its parent is opened to delete it. For "A\B\C" the
  // parent is "A\B" and the leaf "C"; a path without a backslash has the root as its parent.
  key.reset();
  size_t slash = path.find_last_of(u'\\');
  std::u16string parent = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  std::u16string leaf = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (Sys().registry->OpenKey(root, parent, view, true, &key).ok()) key->DeleteSubKey(leaf);
}

ScopedFirstRun::ScopedFirstRun() {
  if (!Sys()
           .registry->CreateKey(RegRoot::kLocalMachine, kfp::kRegistryKey, RegView::k32, &key_)
           .ok())
    key_.reset();
  if (key_) had_ = key_->QueryValue(u"FirstRun", &type_, &saved_).ok();
}

ScopedFirstRun::~ScopedFirstRun() {
  if (!key_) return;
  if (had_) key_->SetValue(u"FirstRun", type_, saved_.data(), saved_.size());
  else key_->DeleteValue(u"FirstRun");
}

void ScopedFirstRun::Set(uint32_t value) {
  if (key_) key_->SetValue(u"FirstRun", kRegDword, &value, sizeof value);
}

ScopedLibraryKey::ScopedLibraryKey() {
  std::unique_ptr<RegKey> key;
  if (Sys()
          .registry->OpenKey(RegRoot::kLocalMachine, kfp::kRegistryKey, RegView::k32, false, &key)
          .ok())
    return;
  made_ =
      Sys().registry->CreateKey(RegRoot::kLocalMachine, kfp::kRegistryKey, RegView::k32, &key).ok();
}

ScopedLibraryKey::~ScopedLibraryKey() {
  if (made_) DeleteKeyTree(RegRoot::kLocalMachine, kfp::kRegistryKey, RegView::k32);
}

}  // namespace kfptest
