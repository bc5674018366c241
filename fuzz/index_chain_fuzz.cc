// Fuzzes the whole unwrapping of a downloaded index, as index retrieval
// runs it: decipher, classify, unzip, find and classify the signed
// container, verify it, extract and parse the document. Settings (keys and
// vector) are made at start-up by the publishing tool's code and read from
// the settings file beside the library, as in the field.
//
// The first input byte picks what the rest is:
//   0  the deciphered archive (enciphered here with the index key)
//   1  the index document (signed, zipped and enciphered here, so the
//      chain must run through to the parser)
//   2  the signed container inside the archive (zipped and enciphered here)
//   3  the enciphered file itself
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "state/identity_state.h"
#include "state/module.h"
#include "catalogue/environment.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "fuzz_image.h"
#include "fuzz_seeds.h"
#include "index/container.h"
#include "index/locations.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "publish.h"

namespace {

class FixedEnvironment : public kfp::CatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1041; }
  uint32_t SystemLocale() override { return 1041; }
  uint32_t UserNation() override { return 122; }
};

kfppub::Maker& TheMaker() {
  static kfppub::Maker maker;
  return maker;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void WriteNative(const kfp::u16string& path, const std::string& bytes) {
  FILE* f = fopen(kfpfuzz::Native(path).c_str(), "wb");
  Check(f != nullptr);
  if (!bytes.empty()) Check(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);
}

void Setup() {
  kfpfuzz::UseTemporaryImage();
  // The maker's private keys stay in memory only.
  std::string folder = kfpfuzz::ImageFolder() + "/maker";
  std::string error;
  if (!TheMaker().Create(folder, kfppub::Deployment(), &error)) {
    fprintf(stderr, "index_chain_fuzz: %s\n", error.c_str());
    abort();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  const kfp::u16string settings = kfp::ModuleFolder() + kfp::kSettingsFileName;
  WriteNative(settings, TheMaker().settings_text());
  kfp::LoadSettingsFrom(settings);
  Check(kfp::GetSettings()->index_key.size() == 32);
  // The chain's files live in memory: the unwrapping, not the disk, is what
  // each input exercises.
  kfpfuzz::UseMemoryDisk().folders.insert(kfpfuzz::MemoryFiles::Key(kfp::IndexWorkFolder()));
  static FixedEnvironment env;
  kfp::SetCatalogueEnvironment(&env);
  kfp::_blMode = 0;  // debug tree: usage events stay local
  MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
  kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
  kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
}

void WriteSeed(const std::string& path, char mode, const std::string& body) {
  kfpfuzz::WriteSeedFile(path, mode + body);
}

// Seeds of every mode, made with this run's keys (later runs have other
// keys: their archives no longer verify, and deciphering mostly fails).
void WriteSeeds(const std::string& dir) {
  const kfppub::Maker& maker = TheMaker();
  const std::string sign = std::string(kfptest::kCatType1Model) + ".sign";
  int n = 0;
  for (const auto& seed : kfptest::CatalogueSeeds()) {
    WriteSeed(dir + "/document-" + std::to_string(n++), 1, seed.second);
  }
  const std::string document = kfptest::CatalogueSeeds().front().second;
  std::string container, dat;
  Check(kfppub::MakeSignedContainer(maker, document, &container));
  WriteSeed(dir + "/container", 2, container);
  kfppub::ZipWriter zip;
  zip.AddFile(sign, container);
  WriteSeed(dir + "/archive", 0, zip.Finish());
  kfppub::ZipWriter stored;
  stored.AddFile(sign, container, false);
  WriteSeed(dir + "/archive-stored", 0, stored.Finish());
  Check(kfppub::MakeIndexFile(maker, document, kfptest::kCatType1Model, &dat));
  WriteSeed(dir + "/enciphered", 3, dat);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup();
  kfpfuzz::SeedEmptyCorpora(*argc, *argv, WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const kfppub::Maker& maker = TheMaker();
  const int mode = data[0] % 4;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string model = kfptest::kCatType1Model;
  const kfp::u16string wmodel = kfp::Widen(model.c_str());
  std::string file;
  switch (mode) {
    case 0: Check(kfppub::AesEncrypt(maker.index_key(), maker.vector(), body, &file)); break;
    case 1: Check(kfppub::MakeIndexFile(maker, body, model, &file)); break;
    case 2: {
      kfppub::ZipWriter zip;
      zip.AddFile(kfp::ToUtf8(kfp::RemoteModelName(wmodel)) + ".sign", body);
      Check(kfppub::AesEncrypt(maker.index_key(), maker.vector(), zip.Finish(), &file));
      break;
    }
    default: file = body; break;
  }
  const kfp::u16string kept = kfp::DataFile(kfp::kKeptIndexName);
  const kfp::u16string verified = kfp::DataFile(kfp::kVerifiedIndexName);
  const kfp::u16string document =
      kfp::IndexWorkFolder() + u"\\" + kfp::RemoteModelName(wmodel) + u".idx";
  kfpfuzz::MemoryFiles& disk = kfpfuzz::UseMemoryDisk();
  disk.files.clear();
  disk.files[kfpfuzz::MemoryFiles::Key(kept)] = file;
  const uint32_t unwrapped =
      kfp::UnwrapIndexFile(kept, verified, wmodel.c_str(), kfp::g_MachineIdentity.Type2Model);
  // A well-made index always unwraps and verifies (an empty payload is
  // refused by the container's own rule).
  if (mode == 1) Check(unwrapped == KFP_OK);
  if (unwrapped == KFP_OK) {
    const int ok = kfp::Dat_VerifyAndExtract(verified.c_str(), document.c_str());
    if (mode == 1) Check(ok == (body.empty() ? 0 : 1));
    // The document's parse is the catalogue target's work; here it runs on
    // every 16th unwrapped index, to keep the chain's hand-over covered.
    static uint32_t unwrapped_count = 0;
    if (ok == 1 && unwrapped_count++ % 16 == 0) {
      kfp::UpdateItemList list;
      bool board = false;
      Check(kfp::ParseUpdateItemFile(document.c_str(), wmodel.c_str(), &list, 1,
                                     kfp::g_MachineIdentity, &board) == KFP_OK);
    }
  }
  return 0;
}
