// Fuzzes the posix backend's INI profile reader through each file the
// library reads with it. The first input byte picks the file, the rest is
// its content, written into a machine image and read by that file's own
// reader: kfpsettings.ini (the settings), kfpcore.ini (messages),
// kfpcore.dmo (severity overrides), prefer.as (must-install list),
// osname.idx (OS names), list.ini (model switches and the black list, read
// and written back) and idx.ini (daily markers).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state/module.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "base/text.h"
#include "fuzz_image.h"
#include "fuzz_seeds.h"
#include "index/daily.h"
#include "diag/settings.h"
#include "sysinfo/osinfo.h"

namespace {

enum Target { kSettings, kMessages, kDemo, kPrefer, kOsNames, kList, kDaily, kTargets };

kfp::u16string PathOf(int target) {
  switch (target) {
    case kSettings: return kfp::ModuleFolder() + kfp::kSettingsFileName;
    case kMessages: return kfp::HostFolder() + u"kfpcore.ini";
    case kDemo: return kfp::ModuleFolder() + u"kfpcore.dmo";
    case kPrefer: return kfp::DataFile(u"prefer.as");
    case kOsNames: return kfp::DataFile(kfp::kOsNameFile);
    case kList: return kfp::DataFile(u"list.ini");
    default: return kfp::DataFile(kfp::kIdxIniName);
  }
}

void WriteNative(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (size != 0 && fwrite(data, 1, size, f) != size) __builtin_trap();
  fclose(f);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ReadSettings(const kfp::u16string& path) {
  kfp::LoadSettingsFrom(path);
  auto s = kfp::GetSettings();
  // A value is either absent or of its form.
  Check(s->index_key.empty() || s->index_key.size() == 32);
  Check(s->feedback_key.empty() || s->feedback_key.size() == 32);
  Check(s->vector.empty() || s->vector.size() == 16);
  for (const auto& key : s->public_key) Check(key.empty() || key.size() == 294);
  Check(s->index_modulus.empty() || s->index_modulus.size() == 256);
}

void ReadMessages() {
  char16_t text[260];
  kfp::Str_GetLocalizedString(u"IDS_CONNECTFAIL", text, 260);
  Check(text[259] == 0);
  char16_t small[8];
  kfp::Str_GetLocalizedString(u"IDS_DISKFULL", small, 8);
  Check(small[7] == 0);
}

void ReadDemo(const kfp::u16string& path) {
  // One profile read per counted key: a huge Counter costs time only.
  const int32_t counter =
      static_cast<int32_t>(kfp::Sys().profile->GetInt(u"Demo", u"Counter", 0, path));
  if (counter > 4096) return;
  kfp::UpdateItemList list(3);
  kfp::CopyCut(list[0].wszTitle, 100, u"1");
  kfp::CopyCut(list[1].wszTitle, 100, u"KELO Fleet Patch");
  kfp::CopyCut(list[2].wszTitle, 100, u"A");
  kfp::ApplyDemoSeverity(&list);
}

void ReadPrefer() {
  for (const kfp::u16string& name : kfp::GetMustInstallList())
    Check(!name.empty() && name.size() <= 255);
}

void ReadOsNames() {
  const uint32_t versions[][2] = {{10, 0}, {6, 3}, {10, 1}};
  for (const auto& v : versions) {
    kfp::u16string name;
    if (kfp::Sys_GetOSNameFromFile(v[0], v[1], &name)) Check(name.size() <= 63);
  }
}

// The model switches and the black list: reads, then one write of the
// black-list count, which must read back.
void ReadList(const kfp::u16string& path) {
  kfp::Profile* p = kfp::Sys().profile;
  p->GetInt(u"KFP_MODEL", u"DelTask", 0, path);
  p->GetInt(u"KFP_MODEL", u"OldFeq", 0, path);
  p->GetString(u"kfpfuzz item", u"Path", u"0000", path, 1024);
  const uint32_t count = p->GetInt(u"kfpfuzz item", u"Count", 0, path);
  const kfp::u16string next = kfp::Widen(std::to_string((count + 1) % 1000).c_str());
  Check(p->WriteString(u"kfpfuzz item", u"Count", next.c_str(), path));
  Check(p->GetInt(u"kfpfuzz item", u"Count", 0, path) == (count + 1) % 1000);
}

void ReadDaily() {
  kfp::Idx_ReadDailySwitch();
  Check(kfp::Idx_GetDailyMarker(kfp::kOsNameKey).size() < 1024);
}

std::string Utf16(const char* ascii) {
  std::string out("\xFF\xFE", 2);
  for (; *ascii != 0; ++ascii) {
    out += *ascii;
    out += '\0';
  }
  return out;
}

// One file of each kind, in the three encodings the reader knows. The
// settings seed has values of the right form that deploy nothing.
void WriteSeeds(const std::string& dir) {
  const std::string x32(32, 'x');
  const std::string seeds[kTargets] = {
      "[Deployment]\r\nHttpBase=http://updates.invalid/\r\nHttpsBase = "
      "\"https://updates.invalid/\"\r\n"
      "IndexKey=" +
          x32 + "\r\nFeedbackKey=" + x32 + "\r\nVector=" + x32.substr(0, 16) +
          "\r\nIndexPublicKey=AAAA\r\nTrackingId=UA-0-0\r\n",
      "[Language]\r\n0x409=ENU\r\n0x411=JPN\r\n[ENU]\r\nIDS_CONNECTFAIL=Failed to connect to %1\r\n"
      "IDS_DISKFULL='Disk full'\r\n",
      "[Demo]\r\nCounter=3\r\n1=1\r\n2=A\r\n3=KELO Fleet Patch\r\n",
      Utf16("[Prefer]\r\nNAME0=Tool\r\nNAME1=KELO Fleet Patch\r\nNAME3=Gap\r\n"),
      "[OS_NAME]\r\nMajor10Minor0=Win10\r\nMajor6Minor3 = Win8.1 \r\n; comment\r\n",
      "[KFP_MODEL]\r\nDelTask=0x1\r\nOldFeq=-3\r\n[kfpfuzz "
      "item]\r\nCount=1\r\nPath=\"a/b.zip\"\r\n",
      "\xEF\xBB\xBF[IDX_FILE]\nOS_NAME=2026-12-23\rXXX_IDN=1970-01-01\r\n",
  };
  for (int t = 0; t < kTargets; ++t) {
    kfpfuzz::WriteSeedFile(dir + "/seed-" + std::to_string(t), static_cast<char>(t) + seeds[t]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kfpfuzz::SeedEmptyCorpora(*argc, *argv, WriteSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = [] {
    kfpfuzz::UseTemporaryImage();
    return true;
  }();
  (void)installed;
  if (size == 0) return 0;
  const int target = data[0] % kTargets;
  const kfp::u16string path = PathOf(target);
  WriteNative(kfpfuzz::Native(path), data + 1, size - 1);
  switch (target) {
    case kSettings: ReadSettings(path); break;
    case kMessages: ReadMessages(); break;
    case kDemo: ReadDemo(path); break;
    case kPrefer: ReadPrefer(); break;
    case kOsNames: ReadOsNames(); break;
    case kList: ReadList(path); break;
    default: ReadDaily(); break;
  }
  return 0;
}
