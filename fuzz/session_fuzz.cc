// Fuzzes the session file's reading back: the input is the bytes of
// process.xml. It is read by the session's run-mode reader and the parser,
// its items checked against a small catalogue, saved again and read back:
// what was read must survive its own save with its titles, its commands
// (blanks included), its hash and its package signature unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "install/session.h"
#include "fuzz_image.h"
#include "kfpcore.h"

namespace {

// Start-up builds the machine image, this fixed environment, an identity and a catalogue of one
// item, which the inputs then share. Each input is written to process.xml, parsed into a list,
// verified against the catalogue and then against itself, saved to again.xml and parsed once more.
// The run aborts if the two lists differ in length, titles, friendly titles or install commands.
// Fixed answers for OS name, language and locale keep the result from depending on the real
// machine.
class FixedEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return u"Win10(64)"; }
  uint16_t UiLanguage() override { return 1033; }
  uint32_t SystemLocale() override { return 1033; }
  uint32_t UserNation() override { return 244; }
};

MACHINE_IDENTITY g_identity;
kfp::UpdateItemList g_catalogue;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfpfuzz::UseTemporaryImage();
  kfpfuzz::UseMemoryDisk();
  static FixedEnvironment env;
  kfp::SetCatalogueEnvironment(&env);
  kfp::CopyCut(g_identity.Type1Model, 64, u"KFP/TEST-1");
  kfp::CopyCut(g_identity.Type2Model, 64, u"BOARD-9");
  kfp::UPDATE_ITEM c;
  kfp::CopyCut(c.wszTitle, 100, u"Tool");
  kfp::CopyCut(c.wszFriendlyTitle, 100, u"Tool");
  kfp::CopyCut(c.wszVersion, 100, u"1.0");
  kfp::CopyCut(c.wszInstall, 256, u"setup.exe /s");
  c.Size = 10;
  g_catalogue.push_back(c);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kfp::u16string session = kfp::DataFile(u"process.xml");
  const kfp::u16string again = kfp::DataFile(u"again.xml");
  kfpfuzz::MemoryFiles& disk = kfpfuzz::UseMemoryDisk();
  disk.files.clear();
  disk.files[kfpfuzz::MemoryFiles::Key(session)].assign(reinterpret_cast<const char*>(data), size);

  const int32_t mode = kfp::SessionRunMode(session, 7);
  if (mode != 0 && mode != 1 && mode != 7) abort();
  kfp::UpdateItemList list;
  std::vector<INSTALLED_HOTFIX> hotfixes;
  kfp::ParsingUpdateItem(session.c_str(), &list, 1, &hotfixes, g_identity, nullptr);
  kfp::VerifySessionItems(list, g_catalogue);
  kfp::VerifySessionItems(list, list);

  kfp::SaveUpdateStatus(u"KFP/TEST-1", 1, list, again.c_str());
  kfp::UpdateItemList back;
  hotfixes.clear();
  kfp::ParsingUpdateItem(again.c_str(), &back, 1, &hotfixes, g_identity, nullptr);
  if (back.size() != list.size()) abort();
  for (size_t i = 0; i < list.size(); ++i) {
    if (kfp::u16string(list[i].wszTitle) != kfp::u16string(back[i].wszTitle)) abort();
    if (kfp::u16string(list[i].wszFriendlyTitle) != kfp::u16string(back[i].wszFriendlyTitle))
      abort();
    const kfp::UPDATE_ITEM& a = list[i];
    const kfp::UPDATE_ITEM& b = back[i];
    if (a.wszInstall.str() != b.wszInstall.str() || a.wszUninstall.str() != b.wszUninstall.str() ||
        a.wszPrepatch.str() != b.wszPrepatch.str() || a.wszPostpatch.str() != b.wszPostpatch.str())
      abort();
    if (a.wszZipHash.str() != b.wszZipHash.str()) abort();
    if (memcmp(a.PackSig, b.PackSig, sizeof a.PackSig) != 0) abort();
  }
  return 0;
}
