#include "install/session.h"

#include <cstring>
#include <memory>
#include <string>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "catalogue/environment.h"
#include "catalogue/package_path.h"
#include "catalogue/parser.h"
#include "diag/trace.h"
#include "index/container.h"
#include "index/retrieval.h"
#include "platform/platform.h"

namespace kfp {
namespace {

using u16 = std::u16string;

// The description and item lines were formed in a buffer of this many
// characters; a longer description is cut so that the markup stays whole.
constexpr size_t kLineBuffer = 4095;

const char16_t* kEol = u"\r\n";

u16 Text(const char16_t* s) { return u16(s != nullptr ? s : u""); }

u16 Decimal(int64_t v) {
  const std::string digits = std::to_string(v);
  return u16(digits.begin(), digits.end());
}

// The hardware ID split at its '&' and joined again with "&amp;": runs of
// '&' count as one, leading and trailing ones go.
u16 HardwareIdText(const u16& id) {
  u16 out, part;
  auto flush = [&]() {
    if (part.empty()) return;
    if (!out.empty()) out += u"&amp;";
    out += XmlEscape(part);
    part.clear();
  };
  for (char16_t c : id) {
    if (c == u'&') flush();
    else part += c;
  }
  flush();
  return out;
}

u16 PackSigHex(const uint8_t* sig) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  u16 out;
  out.reserve(512);
  for (int i = 0; i < 256; ++i) {
    out += kHex[sig[i] >> 4];
    out += kHex[sig[i] & 15];
  }
  return out;
}

bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The parser trims an element's text unless the element keeps its blanks:
// a text cut inside the catalogue (a command of 255 characters ending in a
// blank) must come back as it was.
bool NeedsPreserve(const u16& text) {
  return !text.empty() && (IsXmlBlank(text.front()) || IsXmlBlank(text.back()));
}
const char16_t* kPreserve = u" xml:space=\"preserve\"";

// The description line, its text cut (never inside an entity) so that the
// whole line fits the line buffer, with room for the attribute that keeps
// the blanks of a text (or of its cut) that begins or ends with one.
u16 DescriptionLine(uint16_t language, const u16& title, const u16& description) {
  const u16 open =
      u"<description l_id=\"" + Decimal(language) + u"\" title=\"" + XmlEscape(title) + u"\"";
  const u16 tail = u16(u"</description>") + kEol;
  const size_t fixed = open.size() + StrLen(kPreserve) + 1 + tail.size();
  const size_t room = kLineBuffer - 1 > fixed ? kLineBuffer - 1 - fixed : 0;
  u16 body, kept;
  for (char16_t c : description) {
    u16 piece = XmlEscape(u16(1, c));
    if (body.size() + piece.size() > room) break;
    body += piece;
    kept += c;
  }
  return open + (NeedsPreserve(kept) ? kPreserve : u"") + u">" + body + tail;
}

u16 Element(const char16_t* name, const u16& value) {
  return u16(u"<") + name + u"> " + value + u" </" + name + u">" + kEol;
}

// An element of outside text, escaped; with its blanks kept where the text
// begins or ends with one.
u16 TextElement(const char16_t* name, const u16& text) {
  if (!NeedsPreserve(text)) return Element(name, XmlEscape(text));
  return u16(u"<") + name + kPreserve + u">" + XmlEscape(text) + u"</" + name + u">" + kEol;
}

u16 TypeName(uint8_t type) {
  switch (type) {
    case KFP_TYPE_DRIVER: return u"driver";
    case KFP_TYPE_AP: return u"AP";
    case KFP_TYPE_BIOS: return u"BIOS";
    default: return u"Hotfix";
  }
}

u16 SessionText(const char16_t* model, int32_t blMode, const UpdateItemList& list) {
  const uint16_t language = CatalogueEnv().UiLanguage();
  u16 doc = u"<product name=\"" + XmlEscape(Text(model)) + u"\" opt=\"" +
            Decimal(blMode == 0 ? 1 : 0) + u"\">" + kEol;
  for (const UPDATE_ITEM& it : list) {
    doc += kEol;
    doc += u"<item name=\"" + XmlEscape(Text(it.wszTitle)) + u"\">" + kEol;
    doc += DescriptionLine(language, Text(it.wszFriendlyTitle), Text(it.wszDescription));
    doc += Element(u"type", TypeName(it.Type));
    doc += TextElement(u"version", Text(it.wszVersion));
    doc += Element(u"severity", Decimal(it.Severity));
    doc += Element(u"size", Decimal(static_cast<int32_t>(it.Size)));
    for (const auto& id : it.HwIds) {
      doc += u"<hwid version=\"" + XmlEscape(Text(id.DriverVersion)) + u"\" date=\"" +
             XmlEscape(Text(id.DriverDate)) + u"\"> " + HardwareIdText(Text(id.HardwareID)) +
             u" </hwid>" + kEol;
    }
    doc += TextElement(u"zip-path", Text(it.wszZipPath));
    doc += TextElement(u"zip-hash", Text(it.wszZipHash));
    doc += Element(u"pack-sig", PackSigHex(it.PackSig));
    doc += TextElement(u"path", Text(it.wszDestPath));
    doc += TextElement(u"assistant", Text(it.wszAssistant));
    doc += Element(u"release-date", Decimal(it.ReleaseDate));
    const std::pair<const char16_t*, const char16_t*> commands[] = {
        {u"execute", it.wszInstall},
        {u"uninstall", it.wszUninstall},
        {u"pre-patch", it.wszPrepatch},
        {u"post-patch", it.wszPostpatch}};
    for (const auto& c : commands)
      if (c.second != nullptr && c.second[0] != 0) doc += TextElement(c.first, c.second);
    doc += Element(u"index", Decimal(static_cast<int32_t>(it.Index)));
    if (it.Dependence[0] != 0) {
      u16 deps;
      for (int i = 0; i < 20 && it.Dependence[i] != 0; ++i) {
        if (i > 0) deps += u",";
        deps += Decimal(it.Dependence[i]);
      }
      doc += Element(u"dependence", deps);
    }
    const std::pair<const char16_t*, int32_t> flags[] = {
        {u"reboot", it.RebootAfterInstall},
        {u"reboot_uninstall", it.RebootAfterUninstall},
        {u"reboot_prepatch", it.RebootAfterPrepatch},
        {u"reboot_postpatch", it.RebootAfterPostpatch},
        {u"downgradable", it.Downgradable}};
    for (const auto& f : flags)
      if (f.second != 0) doc += Element(f.first, u"1");
    doc += u16(u"</item>") + kEol;
  }
  doc += kEol;
  doc += u16(u"</product>") + kEol;
  return doc;
}

bool WriteWhole(const u16& path, const u16& text) {
  std::unique_ptr<File> f;
  if (!Sys()
           .files->OpenFile(path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &f)
           .ok() ||
      !f)
    return false;
  std::string bytes;
  bytes.reserve(2 + text.size() * 2);
  bytes += '\xFF';
  bytes += '\xFE';
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return f->Write(bytes.data(), bytes.size()).ok() && f->Flush().ok();
}

bool SameCommand(const char16_t* restored, const char16_t* catalogue) {
  return restored == nullptr || restored[0] == 0 || Text(restored) == Text(catalogue);
}

// The type as the session file can say it: anything but BIOS, driver and
// AP is written and read back as a hotfix.
uint8_t SessionType(uint8_t type) {
  return type == KFP_TYPE_BIOS || type == KFP_TYPE_DRIVER || type == KFP_TYPE_AP ? type
                                                                                 : KFP_TYPE_HOTFIX;
}

// Every restored item must have a catalogue twin, and agree with each. The
// key name decides what the run does with an item (its own update, the
// flash tool), the type how it runs, the path what it unpacks and removes:
// none may differ from what the catalogue and the download stage gave.
bool Verified(const UPDATE_ITEM& r, const UpdateItemList& catalogue) {
  if (!r.wszDestPath.str().empty() && !PackageFilePath(r.Index, r.wszDestPath.str(), nullptr)) {
    Dbg_PrintW(u"%s is not in the package folder of item %s\n", r.wszDestPath.c_str(),
               r.wszTitle.c_str());
    return false;
  }
  bool found = false;
  for (const UPDATE_ITEM& c : catalogue) {
    if (Text(r.wszFriendlyTitle) != Text(c.wszFriendlyTitle) ||
        Text(r.wszVersion) != Text(c.wszVersion) || r.Size != c.Size)
      continue;
    found = true;
    if (Text(r.wszTitle) != Text(c.wszTitle) || SessionType(r.Type) != SessionType(c.Type))
      return false;
    if (!SameCommand(r.wszPrepatch, c.wszPrepatch) ||
        !SameCommand(r.wszUninstall, c.wszUninstall) || !SameCommand(r.wszInstall, c.wszInstall) ||
        !SameCommand(r.wszPostpatch, c.wszPostpatch))
      return false;
    if (Text(r.wszZipHash) != Text(c.wszZipHash)) return false;
    if (memcmp(r.PackSig, c.PackSig, sizeof r.PackSig) != 0) return false;
  }
  return found;
}

}  // namespace

int32_t SessionRunMode(const std::u16string& path, int32_t fallback) {
  std::unique_ptr<File> f;
  if (!Sys()
           .files
           ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                      kShareRead | kShareWrite, &f)
           .ok() ||
      !f)
    return fallback;
  char buf[1024];
  size_t got = 0;
  if (!f->Read(buf, sizeof buf, &got).ok()) return fallback;
  u16 head;
  for (size_t i = 2; i + 1 < got; i += 2) {
    char16_t c = static_cast<char16_t>(static_cast<uint8_t>(buf[i]) |
                                       (static_cast<uint8_t>(buf[i + 1]) << 8));
    if (c == u'\r' || c == u'\n') break;
    head += c;
  }
  const size_t at = head.find(u" opt=\"");
  if (at == u16::npos || at + 6 >= head.size()) return fallback;
  const char16_t v = head[at + 6];
  if (v == u'1') return 0;
  if (v == u'0') return 1;
  return fallback;
}

bool VerifySessionItems(const UpdateItemList& restored, const UpdateItemList& catalogue) {
  for (const UPDATE_ITEM& r : restored)
    if (!Verified(r, catalogue)) return false;
  return true;
}

std::u16string XmlEscape(const std::u16string& text) {
  u16 out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'\t': out += u"&#9;"; break;
      case u'\n': out += u"&#10;"; break;
      case u'\r': out += u"&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

bool SaveUpdateStatus(const char16_t* model, int32_t blMode, const UpdateItemList& list,
                      const char16_t* path) {
  const u16 file = path != nullptr ? u16(path) : DataFile(u"process.xml");
  Dbg_PrintW(u"Save update information to %s, blMode = %d\n", file.c_str(),
             static_cast<int>(blMode));
  const u16 temp = file + u".tmp";
  if (WriteWhole(temp, SessionText(model, blMode, list)) &&
      Sys().files->MoveFile(temp, file, true).ok())
    return true;
  // The old session describes steps that may have run since: a resume
  // from it would run them again. No session is the safe state.
  Sys().files->DeleteFile(temp);
  Sys().files->DeleteFile(file);
  Dbg_Print("Failed to create file!\n");
  return false;
}

uint32_t RestoreUpdateStatusEx(const char16_t* model, int32_t* run_mode, UpdateItemList* list,
                               const char16_t* path, const MACHINE_IDENTITY& identity) {
  const u16 file = path != nullptr ? u16(path) : DataFile(u"process.xml");
  if (list == nullptr || run_mode == nullptr || !FileExists(file)) return 0;
  *run_mode = SessionRunMode(file, *run_mode);
  const int32_t blMode = *run_mode;
  Sys().files->CreateDirectory(DataPath() + u"Temp");
  const u16 cdat = DataFile(kKeptIndexName);
  const u16 dat = DataFile(kVerifiedIndexName);
  const u16 idx = DataFile(u"model.idx");
  if (FileExists(cdat)) UnwrapIndexFile(cdat, dat, identity.Type1Model, identity.Type2Model);
  Dbg_Print("Decrypt encrypted index file");
  if (Dat_VerifyAndExtract(dat.c_str(), idx.c_str()) != 1) {
    Dbg_Print("Decrypt encrypted index file failed\n");
    return 0;
  }
  Dbg_Print("Decrypt encrypted index file success\n");
  Dbg_Print("_blMode in RestoreUpdateStatusEx = %d", static_cast<int>(_blMode));
  UpdateItemList catalogue;
  const char16_t* label = model != nullptr ? model : u"";
  ParseUpdateItemFile(idx.c_str(), label, &catalogue, blMode, identity, nullptr);
  Dbg_Print("After parsing index file, item count = %d", static_cast<int>(catalogue.size()));
  Sys().files->DeleteFile(dat);
  Sys().files->DeleteFile(idx);
  if (catalogue.empty()) return 0;

  Dbg_Print("RestoreUpdateStatusEx call ParsingUpdateItem\n");
  ParseUpdateItemFile(file.c_str(), label, list, blMode, identity, nullptr);
  Dbg_Print("Number of item need to further process: %d\n", static_cast<int>(list->size()));
  Dbg_PrintW(u"Verify Index: %s\n", file.c_str());
  if (!VerifySessionItems(*list, catalogue)) {
    ClearUpdateItemList(list);
    return 0;
  }
  ClearUpdateItemList(&catalogue);
  return list->empty() ? 0 : 1;
}

uint32_t RestoreUpdateStatus(const char16_t* model, int32_t* blMode, UpdateItemList* list,
                             const MACHINE_IDENTITY& identity) {
  return RestoreUpdateStatusEx(model, blMode, list, nullptr, identity);
}

void DeleteProcessFile() { Sys().files->DeleteFile(DataFile(u"process.xml")); }

}  // namespace kfp
