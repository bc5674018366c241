// Fuzzes the history-log readers: the input is the bytes of log.xml, read
// through libxml2 by both rules (count and item) with the trace on. Every
// returned record must keep its texts terminated and its reserved bytes
// zero, and the count must not crash whatever the file holds.
//
// With an empty corpus folder the target first writes seed logs into it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "state/module.h"
#include "diag/history.h"
#include "base/text.h"
#include "diag/trace.h"
#include "fuzz_files.h"
#include "fuzz_platform.h"
#include "fuzz_seeds.h"
#include "kfpcore.h"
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
  void Sleep(uint32_t) override {}

 private:
  std::string sink_;
};

std::string Utf16(const std::u16string& s) {
  std::string out = "\xFF\xFE";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Seeds() {
  const std::u16string head = u"<logs sync=\"0\">\r\n";
  const std::u16string tail = u"</logs>\r\n";
  const std::u16string entry =
      kfp::FormatLogLine(1700000000, 1, 2, u"Audio & Video", u"1.2", 1, u"Installed <ok>") +
      u"\r\n";
  return {
      {"one.xml", Utf16(head + entry + tail)},
      {"two.xml", Utf16(head + entry +
                        u"<log time=\"0\" status=\"0\" type=\"255\" name=\"(null)\" version=\"v\">"
                        u" failed </log>\r\n" +
                        tail)},
      {"odd.xml", Utf16(u"<logs sync=\"1\"><LOG Time=\"-5\" STATUS=\"x\" name=\"n\" version=\"v\" "
                        u"severity=\"300\" extra=\"1\"><![CDATA[ text ]]><b>more</b></LOG>"
                        u"<!-- c --></logs>")},
      {"cut.xml", Utf16(head + entry).substr(0, 120)},
      {"utf8.xml",
       "<?xml version=\"1.0\"?><logs><log time=\"1\" status=\"1\" name=\"a\" "
       "version=\"b\" severity=\"1\">t</log></logs>"},
  };
}

bool Terminated(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}

void CheckRecord(const LOG_ITEM& item) {
  if (!Terminated(item.Name, 256) || !Terminated(item.Description, 256) ||
      !Terminated(item.Version, 64))
    __builtin_trap();
  if ((item.Reserved1[0] | item.Reserved1[1] | item.Reserved1[2] | item.Reserved2[0] |
       item.Reserved2[1] | item.Reserved2[2]) != 0)
    __builtin_trap();
  // The item rule only returns entries with these present.
  if (item.Time == 0 || item.Name[0] == 0 || item.Version[0] == 0 || item.Description[0] == 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kfpfuzz::SeedEmptyCorpora(*argc, *argv, Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kfpfuzz::MemoryFiles files;
  static TracingProcess process;
  static bool installed = [] {
    kfp::Platform p = kfpfuzz::FuzzPlatform();
    p.files = &files;
    p.process = &process;
    p.xml = kfp::DefaultXml();
    kfp::SetPlatform(&p);
    kfp::g_bDebugFile = 1;
    return true;
  }();
  (void)installed;
  files.Reset();
  const kfp::u16string path = kfp::DataFile(u"log.xml");
  files.files[kfpfuzz::MemoryFiles::Key(path)] =
      std::string(reinterpret_cast<const char*>(data), size);

  // The rules over the loaded document, as the exports apply them.
  kfp::XmlNode root;
  const int loaded = kfp::LoadLog("fuzz", &root);
  LOG_ITEM item;
  uint32_t all = 0;
  const uint32_t counted = loaded == 0 ? kfp::CountLogEntries(root) : 0;
  if (loaded == 0) {
    while (kfp::FindLogItem(root, all, &item)) {
      CheckRecord(item);
      ++all;
    }
  }
  // The exports themselves, each on its worker thread, on every 16th input:
  // a thread per call is their cost, not the parser's.
  static uint32_t runs = 0;
  if (runs++ % 16 != 0) return 0;
  if (kfp::GetLogCount() != counted) __builtin_trap();
  if (kfp::GetLogItem(all, &item) == KFP_OK) __builtin_trap();
  if (all > 0) {
    LOG_ITEM direct;
    if (kfp::GetLogItem(all - 1, &item) != KFP_OK || !kfp::FindLogItem(root, all - 1, &direct) ||
        memcmp(&item, &direct, sizeof item) != 0)
      __builtin_trap();
    CheckRecord(item);
  }
  return 0;
}
