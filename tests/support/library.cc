#include "support/library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/census.h"
#include "support/test_env.h"

#ifdef _WIN32
#include "platform/win32/windows_h.h"
#else
#include <dlfcn.h>
#endif

namespace kfptest {

namespace {

std::mutex g_called_lock;
// Being local to the function, the set is built at first use, whatever the order of static
// initialisation. Callers hold g_called_lock, as all instances share it.
std::set<std::string>& CalledNames() {
  static std::set<std::string> names;
  return names;
}

// Set while a library's slot is in use: the slot's plain function pointers
// reach the library through it.
const LibraryHooks* g_slot_hooks[2] = {nullptr, nullptr};

// A plain function pointer cannot carry the library it belongs to, so the index is fixed at
// compile time.
template <int I>
kfp::Platform SlotCurrent(bool* overridden) {
  return g_slot_hooks[I]->current(overridden);
}
template <int I>
void SlotInstall(const kfp::Platform* p) {
  g_slot_hooks[I]->install(p);
}

#ifdef _WIN32
std::string LibraryFile(const std::string& stem) { return BuildDir() + "/bin/" + stem + ".dll"; }
void* Open(const std::string& path, std::string* why) {
  std::wstring wide;
  for (char c : path) wide += static_cast<wchar_t>(c == '/' ? '\\' : c);
  HMODULE h = LoadLibraryW(wide.c_str());
  if (h == nullptr) *why = "LoadLibraryW failed with " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}
void* Lookup(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
std::string LibraryFile(const std::string& stem) { return BuildDir() + "/bin/lib" + stem + ".so"; }
void* Open(const std::string& path, std::string* why) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps this
  // library's names from resolving those of another one loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) *why = dlerror();
  return h;
}
void* Lookup(void* handle, const char* name) { return dlsym(handle, name); }
#endif

// A full run must have called every listed export through a library.
class ExportCoverage : public testing::Environment {
 public:
  void TearDown() override {
    if (testing::GTEST_FLAG(filter) != "*") return;
    std::set<std::string> called = KfpLibrary::Called();
    for (const std::string& name : KfpLibrary::DefNames()) {
      EXPECT_TRUE(called.count(name))
          << name << " of kfpcore.def was never called through the loaded library (KFP_CALL)";
    }
  }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
testing::Environment* const g_coverage = testing::AddGlobalTestEnvironment(new ExportCoverage);

}  // namespace

KfpLibrary::KfpLibrary(const std::string& file) : path_(file) {
  handle_ = Open(path_, &why_);
  if (handle_ == nullptr) {
    why_ = path_ + ": " + why_;
    return;
  }
  using HooksFn = const LibraryHooks*(KFPAPI*)();
  auto hooks = reinterpret_cast<HooksFn>(Lookup(handle_, "kfptest_Hooks"));
  if (hooks != nullptr) {
    hooks_ = hooks();
    // A different size means the library was built with another layout of the struct, so its hooks
    // are dropped as if it had none.
    if (hooks_->size != sizeof(LibraryHooks)) hooks_ = nullptr;
  }
}

KfpLibrary& KfpLibrary::Shipped() {
  static KfpLibrary* lib = new KfpLibrary(LibraryFile("kfpcore"));  // never unloaded
  return *lib;
}

KfpLibrary& KfpLibrary::Testing() {
  static KfpLibrary* lib = [] {
    KfpLibrary* l = new KfpLibrary(LibraryFile("kfpcore_testing"));
    if (l->loaded() && l->hooks_ == nullptr) {
      l->why_ = l->path_ + " has no matching kfptest_Hooks entry";
      // With a null handle, Symbol() returns null for each name instead of reaching into an
      // unsuitable library.
      l->handle_ = nullptr;
    }
    // Must come before CensusAttach(), because the slot's functions dereference this entry.
    g_slot_hooks[1] = l->hooks_;
    if (l->loaded()) CensusAttach(l->slot());
    return l;
  }();
  return *lib;
}

void* KfpLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = symbols_.find(name);
  if (it != symbols_.end()) return it->second;
  void* p = Lookup(handle_, name);
  // A failed lookup is cached as well, so a missing name is searched for once.
  symbols_[name] = p;
  return p;
}

void KfpLibrary::Note(const char* name) {
  if (hooks_ == nullptr) CensusNoteShipped();  // the shipped library: the system as it is
  std::lock_guard<std::mutex> hold(g_called_lock);
  CalledNames().insert(name);
}

std::set<std::string> KfpLibrary::Called() {
  std::lock_guard<std::mutex> hold(g_called_lock);
  return CalledNames();
}

PlatformSlot KfpLibrary::slot() const {
  if (hooks_ == nullptr) throw std::runtime_error(path_ + " is not the test build");
  return PlatformSlot{&SlotCurrent<1>, &SlotInstall<1>};
}

kfp::Platform KfpLibrary::Current() const {
  bool overridden = false;
  return slot().current(&overridden);
}

void KfpLibrary::ResetModuleState() {
  if (hooks_ == nullptr) throw std::runtime_error(path_ + " is not the test build");
  hooks_->reset_module_state();
}

std::vector<std::string> KfpLibrary::DefNames() {
  std::ifstream def(SourceDir() + "/src/api/kfpcore.def");
  std::vector<std::string> names;
  std::string line;
  bool in_exports = false;
  while (std::getline(def, line)) {
    std::istringstream ss(line);
    std::string word;
    if (!(ss >> word)) continue;
    if (word == "EXPORTS") {
      in_exports = true;
    } else if (in_exports && word[0] != ';') {
      // Only the first word of a line counts: "Foo @3" yields "Foo". Blank lines, comment lines
      // and whatever precedes EXPORTS are left out.
      names.push_back(word);
    }
  }
  return names;
}

}  // namespace kfptest
