// MyGetUpgradableItems on a 5,000-item index with the kept and verified
// copies on disk (no network: decipher, unzip, verify, extract, parse on
// the worker thread, filter), against the sum of its floors measured in the
// same run on the same files:
//   openssl enc -d -aes-256-cbc            the cipher
//   unzip -o -q                            the archive
//   openssl dgst -sha256 (RSA-PSS, salt 8) the signature
//   xmllint --noout                        the document
// and the filter pipeline alone on the parsed list (the filter time of the
// goal). The files live in a machine image (KFP_BENCH_IMAGE, default
// /tmp/kfp-retrieval-bench), made with the publishing tool (KFP_PUBLISH).
// bench/run-retrieval-bench.sh prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/catalogue_fixtures.h"
#include "bench_util.h"
#include "filter_bench_machine.h"
#include "api/identity_state.h"
#include "api/module.h"
#include "catalogue/environment.h"
#include "catalogue/filter.h"
#include "catalogue/item.h"
#include "catalogue/parser.h"
#include "base/text.h"
#include "index/retrieval.h"
#include "index/settings.h"
#include "platform/platform.h"
#include "platform/posix/image.h"

namespace {

namespace fs = std::filesystem;
using kfpbench::Run;

constexpr int kItems = 5000;
constexpr int kMaxHwids = 4;
const char16_t kBios[] = u"KM15.100";

// The machine that the catalogue meets: every hundredth driver's device is
// present with an older driver, every five-hundredth application is
// installed, so that some fifty items survive the filters as on a real
// machine (an empty machine filters every item away).
kfpbench::BenchDevices g_devices;
kfp::Platform g_platform;

void BuildMachine() {
  g_platform = kfp::DefaultPlatform();
  g_platform.devices = &g_devices;
  kfp::SetPlatform(&g_platform);
  kfp::Registry* reg = kfp::Sys().registry;
  for (int n = 1; n < kItems; n += 100) {
    if (n % 10 == 0 || n % 97 == 0) continue;  // not a driver in the catalogue
    const kfp::u16string instance = kfpbench::Num(10000 + n).substr(1);
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kDriverClassRoot) + u"\\" + kfpbench::kBenchClass + u"\\" + instance,
                   kfp::RegView::kDefault, &key);
    if (key) kfpbench::SetText(key.get(), u"DriverVersion", u"1.0.0.0");
    const kfp::u16string id = u"PCI\\VEN_8086&DEV_1000&SUBSYS_" + kfpbench::Num(n);
    kfp::DeviceProperties p;
    p.instance_id = id + u"\\" + instance;
    p.has_description = true;
    p.description = u"Device " + kfpbench::Num(n);
    p.has_status = true;
    p.status = kfp::kDnDriverLoaded | kfp::kDnStarted;
    p.has_hardware_ids = true;
    p.hardware_ids.assign(id.begin(), id.end());
    p.hardware_ids.push_back(0);
    p.hardware_ids.push_back(0);
    p.has_driver_key = true;
    p.driver_key = kfp::u16string(kfpbench::kBenchClass) + u"\\" + instance;
    g_devices.devices.push_back(p);
  }
  for (int n = 0; n < kItems; n += 500) {
    std::unique_ptr<kfp::RegKey> key;
    reg->CreateKey(kfp::RegRoot::kLocalMachine,
                   kfp::u16string(kfp::kUninstallRoot) + u"\\bench-" + kfpbench::Num(n),
                   kfp::RegView::kDefault, &key);
    if (!key) continue;
    kfpbench::SetText(key.get(), u"DisplayName", u"Item" + kfpbench::Num(n));
    kfpbench::SetText(key.get(), u"DisplayVersion", u"1.0");
  }
}

class BenchEnvironment : public kfp::DefaultCatalogueEnvironment {
 public:
  std::u16string CatalogueOsName(int32_t) override { return kfp::Widen(kfptest::kCatOsName); }
  uint16_t UiLanguage() override { return 1033; }
};

std::string Native(const std::u16string& windows) {
  std::string n;
  kfp::posix::MapPath(windows, &n);
  return n;
}

std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteNative(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(),
                                                                 static_cast<std::streamsize>(data.size()));
}

std::string Hex(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

struct Files {
  bool ok = false;
  std::string why;
  std::string work;           // native folder of the tools' outputs
  std::string cdat;           // the enciphered index (model.cdat)
  std::string zip;            // the deciphered archive
  std::string sign_payload;   // the catalogue document
  std::string signature;      // the 256 signature bytes
  std::string public_pem;
  std::string key_hex, iv_hex;
  size_t items = 0;
  double mb = 0;
};

const Files& Prepare() {
  static Files f;
  static bool ready = [] {
    const char* image = getenv("KFP_BENCH_IMAGE");
    kfp::posix::SetImageRoot(image != nullptr ? image : "/tmp/kfp-retrieval-bench");
    const char* publish = getenv("KFP_PUBLISH");
    if (publish == nullptr) {
      f.why = "KFP_PUBLISH is not set";
      return false;
    }
    BuildMachine();
    f.work = Native(u"C:\\bench");
    fs::create_directories(f.work);
    fs::create_directories(Native(kfp::IndexWorkFolder()));
    const std::string maker = f.work + "/maker";
    const std::string catalogue = f.work + "/catalogue.xml";
    WriteNative(catalogue, kfptest::LargeCatalogue(kItems, kMaxHwids));
    f.mb = static_cast<double>(fs::file_size(catalogue)) / 1e6;
    f.cdat = f.work + "/index.dat";
    if (!Run({publish, "keys", maker}) ||
        !Run({publish, "index", maker, catalogue, kfptest::kCatType1Model, f.cdat})) {
      f.why = "kfp-publish failed";
      return false;
    }
    kfp::LoadSettingsFrom(u"C:\\bench\\maker\\kfpsettings.ini");
    auto settings = kfp::GetSettings();
    f.key_hex = Hex(settings->index_key);
    f.iv_hex = Hex(settings->vector);

    // The floors' inputs: the archive, the container's parts, the key.
    f.zip = f.work + "/cdat.zip";
    const std::string unzipped = f.work + "/unzipped";
    fs::create_directories(unzipped);
    if (!Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", f.key_hex, "-iv", f.iv_hex, "-in",
              f.cdat, "-out", f.zip}) ||
        !Run({"unzip", "-o", "-q", f.zip, "-d", unzipped})) {
      f.why = "openssl or unzip failed on the index";
      return false;
    }
    std::string container = ReadNative(unzipped + "/" + kfptest::kCatType1Model + ".sign");
    if (container.size() < 544) {
      f.why = "no signed container in the archive";
      return false;
    }
    size_t header = static_cast<unsigned char>(container[16]) |
                    (static_cast<unsigned char>(container[17]) << 8);
    f.signature = f.work + "/index.sig";
    f.sign_payload = f.work + "/index.xml";
    WriteNative(f.signature, container.substr(288, 256));
    WriteNative(f.sign_payload, container.substr(header));
    f.public_pem = f.work + "/index-public.pem";
    if (!Run({"openssl", "pkey", "-in", maker + "/index-key.pem", "-pubout", "-out", f.public_pem})) {
      f.why = "cannot export the public key";
      return false;
    }

    static BenchEnvironment env;
    kfp::SetCatalogueEnvironment(&env);
    MACHINE_IDENTITY& id = kfp::g_MachineIdentity;
    kfp::CopyCut(id.Type1Model, 64, kfp::Widen(kfptest::kCatType1Model));
    kfp::CopyCut(id.Type2Model, 64, kfp::Widen(kfptest::kCatType2Model));
    kfp::Sys().files->CopyFile(kfp::Widen("C:\\bench\\index.dat"), kfp::DataFile(u"model.cdat"),
                               false);
    f.ok = true;
    return true;
  }();
  (void)ready;
  return f;
}

#define PREPARE_OR_SKIP(f)                 \
  const Files& f = Prepare();              \
  if (!f.ok) {                             \
    state.SkipWithError(f.why.c_str());    \
    return;                                \
  }

void BM_Retrieval_Library(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  const std::u16string model = kfp::Widen(kfptest::kCatType1Model);
  kfp::UpdateItemList list;
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      // The kept copy rebuilds model.dat (decipher, unzip) on every call.
      list.clear();
      if (kfp::MyGetUpgradableItems(1, model.c_str(), kBios, &list, 0, kfp::g_MachineIdentity,
                                    nullptr) != KFP_OK)
        state.SkipWithError("MyGetUpgradableItems failed");
    });
  }
  state.counters["items"] = static_cast<double>(list.size());
  state.counters["MB"] = f.mb;
}

void BM_Filter_Library(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfp::UpdateItemList parsed;
  kfp::ParseUpdateItemFile(kfp::Widen(("C:\\bench\\index.xml")).c_str(), u"bench", &parsed, 1,
                           kfp::g_MachineIdentity, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    kfp::UpdateItemList list = parsed;
    state.ResumeTiming();
    kfp::RemoveDuplicateItems(&list, kBios, kfp::g_MachineIdentity);
  }
  state.counters["items"] = static_cast<double>(parsed.size());
}

void BM_Floor_openssl_enc(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) first([&] { Run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", f.key_hex, "-iv", f.iv_hex, "-in", f.cdat,
         "-out", f.work + "/floor.zip"}); });
}

void BM_Floor_unzip(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) first([&] { Run({"unzip", "-o", "-q", f.zip, "-d", f.work + "/floor-unzip"}); });
}

void BM_Floor_openssl_dgst(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) {
    first([&] {
      if (!Run({"openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                "rsa_pss_saltlen:8", "-verify", f.public_pem, "-signature", f.signature,
                f.sign_payload}))
        state.SkipWithError("openssl dgst did not verify");
    });
  }
}

void BM_Floor_xmllint(benchmark::State& state) {
  PREPARE_OR_SKIP(f);
  kfpbench::FirstCall first(state);
  for (auto _ : state) first([&] { Run({"xmllint", "--noout", f.sign_payload}); });
}

BENCHMARK(BM_Retrieval_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Filter_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_openssl_enc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_openssl_dgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Floor_xmllint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
