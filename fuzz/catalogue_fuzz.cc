// Fuzzes the index document parser: the input is the document's bytes,
// read from an in-memory file through libxml2 into the item list, with the
// trace on (formatting of every field) and each accepted item converted to
// a SWITEM record and back.
//
// With an empty corpus folder the target first writes the seed documents
// of the parser's tests into it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "state/identity_state.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "diag/trace.h"
#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "fuzz_seeds.h"
#include "platform/xml.h"

namespace {

class TracingProcess : public kfpfuzz::TextOnlyProcess {
 public:
  kfp::u16string HostExecutablePath() override { return u"C:\\Host\\FleetPatch.exe"; }
  kfp::u16string ModulePath() override { return u"C:\\Host\\kfpcore.dll"; }
  kfp::SysError LoadLibrary(const kfp::u16string& path,
                            std::unique_ptr<kfp::Library>* lib) override {
    return kfpfuzz::LoadNullTrace(path, lib);
  }
  void DebugOutputA(const char* text) override { sink_ += text[0]; }
  void DebugOutputW(const char16_t* text) override { sink_ += static_cast<char>(text[0]); }

 private:
  std::string sink_;
};

class FixedEnvironment : public kfp::CatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1041; }
  uint32_t SystemLocale() override { return 1041; }
  uint32_t UserNation() override { return 122; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kfpfuzz::SeedEmptyCorpora(*argc, *argv, kfptest::CatalogueSeeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kfpfuzz::MemoryFiles files;
  static TracingProcess process;
  static FixedEnvironment env;
  static bool installed = [] {
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.files = &files;
    p.process = &process;
    p.xml = kfp::DefaultXml();
    kfp::SetPlatform(&p);
    kfp::SetCatalogueEnvironment(&env);
    kfp::g_bDebugFile = 1;
    return true;
  }();
  (void)installed;
  MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
  memset(&id, 0, sizeof id);
  kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
  kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
  files.Reset();
  files.files[kfpfuzz::MemoryFiles::Key(u"C:\\MODEL.IDX")] =
      std::string(reinterpret_cast<const char*>(data), size);
  kfp::UpdateItemList list;
  std::vector<INSTALLED_HOTFIX> hotfixes;
  if (kfp::ParsingUpdateItem(u"C:\\model.idx", &list, 1, &hotfixes, kfp::g_MachineIdentity,
                             nullptr) != KFP_OK)
    __builtin_trap();
  for (const kfp::UPDATE_ITEM& item : list) {
    // Accepted items always carry a well-formed signature.
    if (kfp::HasBadPackSig(item)) __builtin_trap();
  }
  kfp::DumpUpdateItemList(list);
  std::vector<SWITEM> records(list.size());
  if (kfp::FillinUpgradableItems(list, records.data()) != list.size()) __builtin_trap();
  kfp::UpdateItemList back;
  kfp::ReadUpgradableItems(records.data(), static_cast<uint32_t>(records.size() * sizeof(SWITEM)),
                           &back);
  if (back.size() != list.size()) __builtin_trap();
  return 0;
}
