// What the index benchmarks (retrieval, query) share: the machine the
// catalogue meets, the catalogue environment, and the published index with
// the inputs of its floors (the deciphered archive, the container's
// document and signature, the public key), made in the posix machine image.
#ifndef KFP_BENCH_INDEX_BENCH_FILES_H_
#define KFP_BENCH_INDEX_BENCH_FILES_H_

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "bench_util.h"
#include "filter_bench_machine.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace kfpbench {

// The machine that the catalogue meets: every hundredth driver's device is
// present with an older driver, every five-hundredth application is
// installed, so that about a hundred of 5,000 items survive the filters as
// on a real machine (an empty machine filters every item away). Installs
// the devices through the seam, for the rest of the process.
inline void BuildIndexMachine(int items) {
  static BenchDevices devices;
  static kfp::Platform platform;
  platform = kfp::DefaultPlatform();
  platform.devices = &devices;
  kfp::SetPlatform(&platform);
  kfp::Registry* reg = kfp::Sys().registry;
  for (int n = 1; n < items; n += 100) {
    if (n % 10 == 0 || n % 97 == 0) continue;  // not a driver in the catalogue
    const kfp::u16string instance = Num(10000 + n).substr(1);
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kDriverClassRoot) + u"\\" + kBenchClass + u"\\" + instance,
                   kfp::RegView::kDefault, &key);
    if (key) SetText(key.get(), u"DriverVersion", u"1.0.0.0");
    devices.devices.push_back(
        BenchDevice(u"PCI\\VEN_8086&DEV_1000&SUBSYS_" + Num(n), instance, u"Device " + Num(n)));
  }
  for (int n = 0; n < items; n += 500) {
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kUninstallRoot) + u"\\bench-" + Num(n),
                   kfp::RegView::kDefault, &key);
    if (!key) continue;
    SetText(key.get(), u"DisplayName", u"Item" + Num(n));
    SetText(key.get(), u"DisplayVersion", u"1.0");
  }
}

// Whether item `n` of kfptest::LargeCatalogue is a driver (else an
// application, every tenth, or a BIOS image, every 97th).
inline bool IsCatalogueDriver(int n) { return n % 10 != 0 && n % 97 != 0; }

// Machines that meet more of the catalogue than BuildIndexMachine's, as a
// real notebook does. Each of `devices` present devices either carries the
// first hardware ID of a driver item (PCI\VEN_8086&DEV_1000&SUBSYS_n) with
// an older driver, or is one that the catalogue has nothing for. Device n
// also matches the drivers whose number is a prefix of n's digits (the IDs
// are compared as substrings), so devices are added while the drivers they
// make applicable stay within `drivers`. Every application of the
// catalogue is installed in an older version. Returns the number of
// applicable drivers.
inline int BuildApplicableMachine(int items, int devices, int drivers) {
  static BenchDevices present;
  static kfp::Platform platform;
  platform = kfp::DefaultPlatform();
  platform.devices = &present;
  kfp::SetPlatform(&platform);
  kfp::Registry* reg = kfp::Sys().registry;
  auto num = [](int n) { return Num(static_cast<uint32_t>(n)); };
  auto add = [&](const kfp::u16string& id, int number) {
    const kfp::u16string instance = num(100000 + number).substr(1);
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kDriverClassRoot) + u"\\" + kBenchClass + u"\\" + instance,
                   kfp::RegView::kDefault, &key);
    if (key) {
      // The values a driver key has on a real machine, so that no lookup
      // falls back to listing the key.
      SetText(key.get(), u"DriverVersion", u"1.0.0.0");
      SetText(key.get(), u"ProviderName", u"Intel");
      const uint64_t date = 132000000000000000ull;  // a FILETIME in 2019
      key->SetValue(u"DriverDateData", kfp::kRegBinary, &date, sizeof date);
    }
    present.devices.push_back(BenchDevice(id, instance, u"Device " + num(number)));
  };
  std::vector<char> applicable(static_cast<size_t>(items), 0);
  int count = 0;
  // Large numbers first, spread over the catalogue.
  for (int pass = 0; pass < 7 && count < drivers; ++pass) {
    for (int n = items - 1 - pass;
         n > 0 && count < drivers && static_cast<int>(present.devices.size()) < devices; n -= 7) {
      if (!IsCatalogueDriver(n) || applicable[static_cast<size_t>(n)]) continue;
      int gained = 0;
      for (int p = n; p > 0; p /= 10)
        gained += IsCatalogueDriver(p) && !applicable[static_cast<size_t>(p)];
      if (count + gained > drivers) continue;
      for (int p = n; p > 0; p /= 10) {
        if (IsCatalogueDriver(p)) applicable[static_cast<size_t>(p)] = 1;
      }
      count += gained;
      add(u"PCI\\VEN_8086&DEV_1000&SUBSYS_" + num(n) + u"&REV_01", n);
    }
  }
  // The rest: devices without a catalogue driver.
  for (int k = 0; static_cast<int>(present.devices.size()) < devices; ++k) {
    const kfp::u16string id =
        k % 2 == 0 ? u"USB\\VID_0BDA&PID_" + num(7000 + k) : u"ACPI\\KEL" + num(k) + u"&REV_02";
    add(id, items + k);
  }
  for (int n = 0; n < items; n += 10) {
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kUninstallRoot) + u"\\bench-" + num(n),
                   kfp::RegView::kDefault, &key);
    if (!key) continue;
    SetText(key.get(), u"DisplayName", u"Item" + num(n));
    SetText(key.get(), u"DisplayVersion", u"1.0");
    SetText(key.get(), u"UninstallString", u"C:\\KELO\\Item" + num(n) + u"\\uninstall.exe");
  }
  return count;
}

// The OS and language of the test catalogues.
class IndexBenchEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1033; }
};

inline std::string Native(const std::u16string& windows) {
  std::string n;
  kfp::posix::MapPath(windows, &n);
  return n;
}

inline std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteNative(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string Hex(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

// The published index and its floors' inputs, all native paths.
struct IndexFiles {
  std::string why;           // what failed, when Publish returns false
  std::string work;          // C:\bench, the tools' outputs
  std::string cdat;          // the enciphered index
  std::string zip;           // the deciphered archive
  std::string sign_payload;  // the catalogue document
  std::string signature;     // the 256 signature bytes
  std::string public_pem;
  std::string key_hex, iv_hex;
  double mb = 0;  // size of the catalogue document
};

// Publishes a catalogue of `items` items (up to `max_hwids` hardware IDs
// each) with the maker's tool `publish` into C:\bench of the current image
// (emptied first), its settings given `key_args` beyond the key folder, and
// loads those settings. True when every file is made.
inline bool PublishIndex(const char* publish, int items, int max_hwids,
                         const std::vector<std::string>& key_args, IndexFiles* f) {
  namespace fs = std::filesystem;
  f->work = Native(u"C:\\bench");
  fs::remove_all(f->work);
  fs::create_directories(f->work);
  fs::create_directories(Native(kfp::IndexWorkFolder()));
  const std::string maker = f->work + "/maker";
  const std::string catalogue = f->work + "/catalogue.xml";
  WriteNative(catalogue, kfptest::LargeCatalogue(items, max_hwids));
  f->mb = static_cast<double>(fs::file_size(catalogue)) / 1e6;
  f->cdat = f->work + "/index.dat";
  std::vector<std::string> keys = {publish, "keys", maker};
  keys.insert(keys.end(), key_args.begin(), key_args.end());
  if (!Run(keys) || !Run({publish, "index", maker, catalogue, kfptest::kCatType1Model, f->cdat})) {
    f->why = "kfp-publish failed";
    return false;
  }
  kfp::LoadSettingsFrom(u"C:\\bench\\maker\\kfpsettings.ini");
  auto settings = kfp::GetSettings();
  f->key_hex = Hex(settings->index_key);
  f->iv_hex = Hex(settings->vector);

  f->zip = f->work + "/cdat.zip";
  const std::string unzipped = f->work + "/unzipped";
  fs::create_directories(unzipped);
  if (!Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", f->key_hex, "-iv", f->iv_hex, "-in",
            f->cdat, "-out", f->zip}) ||
      !Run({"unzip", "-o", "-q", f->zip, "-d", unzipped})) {
    f->why = "openssl or unzip failed on the index";
    return false;
  }
  std::string container = ReadNative(unzipped + "/" + kfptest::kCatType1Model + ".sign");
  if (container.size() < 544) {
    f->why = "no signed container in the archive";
    return false;
  }
  size_t header =
      static_cast<unsigned char>(container[16]) | (static_cast<unsigned char>(container[17]) << 8);
  f->signature = f->work + "/index.sig";
  f->sign_payload = f->work + "/index.xml";
  WriteNative(f->signature, container.substr(288, 256));
  WriteNative(f->sign_payload, container.substr(header));
  f->public_pem = f->work + "/index-public.pem";
  if (!Run(
          {"openssl", "pkey", "-in", maker + "/index-key.pem", "-pubout", "-out", f->public_pem})) {
    f->why = "cannot export the public key";
    return false;
  }
  return true;
}

}  // namespace kfpbench

#endif  // KFP_BENCH_INDEX_BENCH_FILES_H_
