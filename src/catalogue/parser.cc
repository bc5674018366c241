// The index document: a <product name="MODEL" [opt=".." | rt=".."]> root
// whose child elements are items; each item's first attribute is its key
// name and its child elements give the fields.
#include "catalogue/parser.h"

#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "state/module.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/environment.h"
#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "platform/xml.h"

namespace kfp {
namespace {

constexpr uint32_t kFailure = KFP_ERR_GENERAL;

// Decimal as the C library reads it: leading blanks, a sign, digits up to
// the first other character; too large saturates, no digits gives 0.
uint32_t ToNumber(const u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - u'0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  uint32_t r = static_cast<uint32_t>(v);
  return negative ? 0u - r : r;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Tokens between commas; empty tokens are skipped.
std::vector<u16string> SplitList(const u16string& s, bool strip_blanks) {
  std::vector<u16string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(u',', start);
    if (end == u16string::npos) end = s.size();
    size_t b = start, e = end;
    if (strip_blanks) {
      while (b < e && IsBlank(s[b])) ++b;
      while (e > b && IsBlank(s[e - 1])) --e;
    }
    if (e > b) out.push_back(s.substr(b, e - b));
    start = end + 1;
  }
  return out;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

void SetPackSig(const u16string& text, uint8_t (&sig)[256]) {
  // Every item carries one: the digits are looked up, not compared.
  static const auto digits = [] {
    std::array<int8_t, 128> d{};
    for (int c = 0; c < 128; ++c)
      d[static_cast<size_t>(c)] = static_cast<int8_t>(HexValue(static_cast<char16_t>(c)));
    return d;
  }();
  bool good = text.size() == 512;
  uint8_t decoded[256];
  for (size_t i = 0; good && i < 256; ++i) {
    const char16_t a = text[2 * i], b = text[2 * i + 1];
    const int hi = a < 128 ? digits[a] : -1;
    const int lo = b < 128 ? digits[b] : -1;
    good = (hi | lo) >= 0;
    decoded[i] = static_cast<uint8_t>((static_cast<unsigned>(hi) << 4) | static_cast<unsigned>(lo));
  }
  if (good) {
    memcpy(sig, decoded, sizeof sig);
  } else {
    memset(sig, 0, sizeof sig);
    memcpy(sig, kBadSigString, kBadSigLength);
  }
}

enum class Field {
  kType,
  kOs,
  kVersion,
  kSize,
  kZipPath,
  kZipHash,
  kPackSig,
  kPath,
  kAssistant,
  kExecute,
  kUninstall,
  kPrePatch,
  kPostPatch,
  kDescription,
  kIndex,
  kReboot,
  kRebootUninstall,
  kRebootPrepatch,
  kRebootPostpatch,
  kDowngradable,
  kDependence,
  kSeverity,
  kSeverityReminder,
  kReleaseDate,
  kRegion,
  kCountryCode,
  kHwid,
  kNone,
};

struct FieldName {
  const char16_t* upper;
  Field field;
};

constexpr FieldName kFields[] = {
    {u"TYPE", Field::kType},
    {u"OS", Field::kOs},
    {u"VERSION", Field::kVersion},
    {u"SIZE", Field::kSize},
    {u"ZIP-PATH", Field::kZipPath},
    {u"ZIP-HASH", Field::kZipHash},
    {u"PACK-SIG", Field::kPackSig},
    {u"PATH", Field::kPath},
    {u"ASSISTANT", Field::kAssistant},
    {u"EXECUTE", Field::kExecute},
    {u"UNINSTALL", Field::kUninstall},
    {u"PRE-PATCH", Field::kPrePatch},
    {u"POST-PATCH", Field::kPostPatch},
    {u"DESCRIPTION", Field::kDescription},
    {u"INDEX", Field::kIndex},
    {u"REBOOT", Field::kReboot},
    {u"REBOOT_UNINSTALL", Field::kRebootUninstall},
    {u"REBOOT_PREPATCH", Field::kRebootPrepatch},
    {u"REBOOT_POSTPATCH", Field::kRebootPostpatch},
    {u"DOWNGRADABLE", Field::kDowngradable},
    {u"DEPENDENCE", Field::kDependence},
    {u"SEVERITY", Field::kSeverity},
    {u"SEVERITY_REMINDER", Field::kSeverityReminder},
    {u"RELEASE-DATE", Field::kReleaseDate},
    {u"REGION", Field::kRegion},
    {u"COUNTRYCODE", Field::kCountryCode},
    {u"HWID", Field::kHwid},
};

// The element names are ASCII: other letters never match them.
inline char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool EqualsAsciiNoCase(const u16string& name, const char16_t* upper) {
  size_t i = 0;
  while (i < name.size() && upper[i] != 0 && AsciiUpper(name[i]) == upper[i]) ++i;
  return i == name.size() && upper[i] == 0;
}

constexpr size_t NameLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Every element of a catalogue asks: only names of its length are compared.
Field FieldOf(const u16string& name) {
  static const auto lengths = [] {
    std::array<size_t, sizeof kFields / sizeof kFields[0]> l{};
    for (size_t i = 0; i < l.size(); ++i) l[i] = NameLength(kFields[i].upper);
    return l;
  }();
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] == name.size() && EqualsAsciiNoCase(name, kFields[i].upper))
      return kFields[i].field;
  }
  return Field::kNone;
}

const XmlAttribute* AttributeNoCase(const XmlNode& node, const char16_t* upper) {
  for (const XmlAttribute& a : node.attributes) {
    if (EqualsAsciiNoCase(a.name, upper)) return &a;
  }
  return nullptr;
}

// What one item's elements leave besides the record.
struct ItemState {
  bool in_locale = true;
  bool signature_seen = false;
  u16string os;
};

// The region and country tests: an empty list leaves the flag alone.
void LocaleTest(const u16string& list, uint32_t wanted, const char* wanted_trace, bool* in_locale) {
  if (list.empty()) return;
  Dbg_Print(wanted_trace, static_cast<int>(wanted));
  *in_locale = false;
  for (const u16string& token : SplitList(list, false)) {
    uint32_t v = ToNumber(token);
    Dbg_Print("token = %d", static_cast<int>(v));
    if (v == wanted) *in_locale = true;
  }
}

bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// xml:space="preserve": the element's text counts with its blanks.
bool KeepsBlanks(const XmlNode& e) {
  const XmlAttribute* space = AttributeNoCase(e, u"XML:SPACE");
  return space != nullptr && space->value == u"preserve";
}

// The element's text as XmlNode::Text gives it, without a copy when the
// element holds one text node with nothing to trim; as written when the
// element keeps its blanks (the session file's texts that were cut inside
// a blank).
const u16string& TextOf(const XmlNode& e, u16string* scratch) {
  if (e.children.size() == 1 && e.children[0].kind == XmlNode::kText) {
    const u16string& v = e.children[0].value;
    if (!v.empty() && !IsXmlBlank(v.front()) && !IsXmlBlank(v.back())) return v;
    if (KeepsBlanks(e)) return v;
  }
  *scratch = e.Text();
  return *scratch;
}

void ReadItemElement(const XmlNode& e, uint16_t ui_language, UPDATE_ITEM* it, ItemState* st,
                     std::vector<INSTALLED_HOTFIX>* hotfixes) {
  const Field field = FieldOf(e.name);
  if (field == Field::kNone) return;
  u16string scratch;
  const u16string& text = TextOf(e, &scratch);
  switch (field) {
    case Field::kType:
      if (EqualsNoCase(text, u"driver")) {
        it->Type = KFP_TYPE_DRIVER;
      } else if (EqualsNoCase(text, u"AP")) {
        it->Type = KFP_TYPE_AP;
      } else if (EqualsNoCase(text, u"BIOS")) {
        it->Type = KFP_TYPE_BIOS;
      } else {
        it->Type = KFP_TYPE_HOTFIX;
        INSTALLED_HOTFIX h = {};
        CopyCut(h.RegistryKey, 100, it->wszTitle);
        CopyCut(h.DisplayVersion, 100, it->wszVersion);
        hotfixes->push_back(h);
      }
      break;
    case Field::kOs: st->os = text.substr(0, 127); break;
    case Field::kVersion: CopyCut(it->wszVersion, 100, text); break;
    case Field::kSize: it->Size = ToNumber(text); break;
    case Field::kZipPath: CopyCut(it->wszZipPath, 512, text); break;
    case Field::kZipHash:
      if (text.size() == 64) {
        CopyCut(it->wszZipHash, 65, text);
      } else {
        it->wszZipHash.clear();
        Dbg_Print("wszHash: bad length = %d", static_cast<int>(text.size() * 2));
      }
      break;
    case Field::kPackSig:
      st->signature_seen = true;
      SetPackSig(text, it->PackSig);
      break;
    case Field::kPath: CopyCut(it->wszDestPath, 1024, text); break;
    case Field::kAssistant: CopyCut(it->wszAssistant, 256, text); break;
    case Field::kExecute: CopyCut(it->wszInstall, 256, text); break;
    case Field::kUninstall: CopyCut(it->wszUninstall, 256, text); break;
    case Field::kPrePatch: CopyCut(it->wszPrepatch, 256, text); break;
    case Field::kPostPatch: CopyCut(it->wszPostpatch, 256, text); break;
    case Field::kDescription: {
      // Fewer than two attributes read as empty values.
      uint32_t lang = e.attributes.empty() ? 0 : ToNumber(e.attributes[0].value);
      bool take = lang == ui_language || (lang == 1033 && it->wszFriendlyTitle[0] == 0);
      if (take) {
        CopyCut(it->wszFriendlyTitle, 100,
                e.attributes.size() >= 2 ? e.attributes[1].value : u16string());
        CopyCut(it->wszDescription, 4096, text);
      }
      break;
    }
    case Field::kIndex: it->Index = ToNumber(text); break;
    case Field::kReboot: it->RebootAfterInstall = ToNumber(text) == 1; break;
    case Field::kRebootUninstall: it->RebootAfterUninstall = ToNumber(text) == 1; break;
    case Field::kRebootPrepatch: it->RebootAfterPrepatch = ToNumber(text) == 1; break;
    case Field::kRebootPostpatch: it->RebootAfterPostpatch = ToNumber(text) == 1; break;
    case Field::kDowngradable: it->Downgradable = ToNumber(text) == 1; break;
    case Field::kDependence: {
      // The record has 100 slots; entries beyond them are not kept. Empty
      // tokens are skipped: a 0 would end every walk of the list early.
      memset(it->Dependence, 0, sizeof it->Dependence);
      size_t slot = 0;
      for (const u16string& token : SplitList(text, true)) {
        if (slot == 100) break;
        it->Dependence[slot++] = ToNumber(token);
      }
      break;
    }
    case Field::kSeverity: it->Severity = static_cast<uint8_t>(ToNumber(text)); break;
    case Field::kSeverityReminder:
      it->SeverityReminder = static_cast<uint8_t>(ToNumber(text));
      break;
    case Field::kReleaseDate: it->ReleaseDate = ToNumber(text); break;
    case Field::kRegion:
      Dbg_Print("region = %S, len = %d", text.c_str(), static_cast<int>(text.size()));
      if (!text.empty())
        LocaleTest(text, CatalogueEnv().SystemLocale(), "LCID = %d", &st->in_locale);
      break;
    case Field::kCountryCode:
      Dbg_Print("countrycode = %S, len = %d", text.c_str(), static_cast<int>(text.size()));
      if (!text.empty())
        LocaleTest(text, CatalogueEnv().UserNation(), "geoId = %d", &st->in_locale);
      break;
    case Field::kHwid: {
      it->HwIds.emplace_back();
      ItemHwid& id = it->HwIds.back();
      CopyCut(id.HardwareID, 256, text);
      if (const XmlAttribute* v = AttributeNoCase(e, u"VERSION"))
        CopyCut(id.DriverVersion, 100, v->value);
      if (const XmlAttribute* d = AttributeNoCase(e, u"DATE")) CopyCut(id.DriverDate, 30, d->value);
      break;
    }
    case Field::kNone: break;
  }
}

bool OsMatches(const u16string& item_os, const u16string& os_name) {
  for (const u16string& token : SplitList(item_os, true)) {
    if (EqualsNoCase(token, os_name)) return true;
  }
  return false;
}

// Reads one item: its key name and every element of the table.
void ReadItem(const XmlNode& node, uint16_t ui_language, UPDATE_ITEM* item, ItemState* st,
              std::vector<INSTALLED_HOTFIX>* hotfixes) {
  if (!node.attributes.empty()) CopyCut(item->wszTitle, 100, node.attributes[0].value);
  size_t hwids = 0;
  for (const XmlNode& e : node.children)
    hwids += e.IsElement() && EqualsAsciiNoCase(e.name, u"HWID");
  item->HwIds.reserve(item->HwIds.size() + hwids);
  for (const XmlNode& e : node.children) {
    if (e.IsElement()) ReadItemElement(e, ui_language, item, st, hotfixes);
  }
}

// The acceptance tests of a read item; true when it is kept.
bool AcceptItem(UPDATE_ITEM* item, const ItemState& st, const u16string& os_name, bool all_os) {
  Dbg_PrintW(u"Upgrade item in all OS, name=%s, version=%s", item->wszTitle.c_str(),
             item->wszVersion.c_str());
  Dbg_Print("wszItemOS = %S, wszOS = %S", st.os.c_str(), os_name.c_str());
  const bool considered = OsMatches(st.os, os_name) || item->Type == KFP_TYPE_BIOS || all_os;
  bool keep = false;
  if (!considered) {
    // dropped without a trace
  } else if (!st.in_locale) {
    Dbg_Print("Ignore item %S, because it is not in the required locale", item->wszTitle.c_str());
  } else {
    if (item->SeverityReminder == 1) {
      Dbg_PrintW(u"[3.4.4] Severity reminder field is set for %s", item->wszTitle.c_str());
      item->SpecialItem2 = 1;
    }
    if (HasBadPackSig(*item)) {
      Dbg_PrintW(u"%s has bad pack-sig!", item->wszTitle.c_str());
    } else if (st.signature_seen) {
      keep = true;
    } else {
      Dbg_PrintW(u"%s doesn't have pack-sig tag!", item->wszTitle.c_str());
    }
    Dbg_PrintW(u"Upgrade item in this OS, name=%s, version=%s", item->wszTitle.c_str(),
               item->wszVersion.c_str());
  }
  return keep;
}

// The root element's checks (errors 3 to 7, 0 when they pass) and what
// its attributes ask for. Changes no state.
struct RootFacts {
  int error = 0;
  bool use_type2 = false;
  bool all_os = false;
  bool has_rt = false;
  u16string rt;
};

RootFacts CheckRoot(const XmlNode& root, const MACHINE_IDENTITY& id) {
  RootFacts f;
  if (root.name != u"product") {
    f.error = 3;
    return f;
  }
  // An element always has an attribute collection (error 4 is for DOMs
  // that give none).
  if (root.attributes.empty()) {
    f.error = 5;
    return f;
  }
  if (root.attributes[0].name != u"name") {
    f.error = 6;
    return f;
  }
  const u16string& model = root.attributes[0].value;
  const bool is_type1 = model == id.Type1Model;
  const bool is_type2 = model == id.Type2Model;
  if (!is_type1 && !is_type2) {
    f.error = 7;
    return f;
  }
  f.use_type2 = u16string(id.Type1Model) != id.Type2Model && is_type2;
  if (root.attributes.size() == 2) {
    const XmlAttribute& second = root.attributes[1];
    if (EqualsNoCase(second.name, u"opt")) {
      f.all_os = true;
    } else if (EqualsNoCase(second.name, u"rt")) {
      f.has_rt = true;
      f.rt = second.value;
    }
  }
  return f;
}

// Applies what the root asks for: the board's model (for the caller to
// apply) and the RT value.
void ApplyRoot(const RootFacts& f, bool* use_board_model) {
  if (f.use_type2) {
    Dbg_Print("[3.5.5] use Type2\n");
    Dbg_Print("[3.5.3] Copy model name from type 2 to type1\n");
    *use_board_model = true;
  }
  if (f.has_rt) CopyCut(g_wszIndexRT, 128, f.rt);
}

// Traces a document that did not load; its error number.
int LoadError(XmlLoad loaded, const XmlParseError& perr) {
  if (loaded == XmlLoad::kNoParser) {
    Dbg_Print("ParsingUpdateItem - Error co-creating IXMLDOMDocument");
    return 1;
  }
  Dbg_Print("ParsingUpdateItem - XML Parsing Error 0x%.8X on line %d, position %d\r\n", perr.code,
            perr.line, perr.position);
  Dbg_PrintW(u"ParsingUpdateItem - Reason : %s\r\n", perr.reason.c_str());
  return 2;
}

// The whole tree first, then each item read and judged in turn, so that
// the trace shows every step in document order.
int ParseLoaded(const u16string& path, UpdateItemList* list, int32_t blMode,
                std::vector<INSTALLED_HOTFIX>* hotfixes, const MACHINE_IDENTITY& id,
                bool* use_board_model) {
  XmlNode root;
  XmlParseError perr;
  XmlLoad loaded = Sys().xml->LoadFile(path, &root, &perr);
  if (loaded != XmlLoad::kOk) return LoadError(loaded, perr);
  CatalogueEnvironment& env = CatalogueEnv();
  const u16string os_name = env.CatalogueOsName(blMode).substr(0, 127);
  const RootFacts facts = CheckRoot(root, id);
  if (facts.error != 0) return facts.error;
  ApplyRoot(facts, use_board_model);
  if (!root.HasChildNodes()) return 8;

  const uint16_t ui_language = env.UiLanguage();
  for (const XmlNode& node : root.children) {
    if (!node.HasChildNodes()) continue;
    // The working record is built in place at the end of the list and
    // taken back off when the item is dropped.
    list->emplace_back();
    UPDATE_ITEM& item = list->back();
    ItemState st;
    try {
      ReadItem(node, ui_language, &item, &st, hotfixes);
    } catch (...) {
      list->pop_back();  // no half-read record stays in the caller's list
      throw;
    }
    if (!AcceptItem(&item, st, os_name, facts.all_os)) list->pop_back();
  }
  return 0;
}

// Items read while the document streams in, judged once it has loaded
// whole. Nothing reaches the caller's list, the hotfix list or the module
// before that, so a document that fails late leaves what a failed load
// leaves.
class StreamedDocument : public XmlStreamVisitor {
 public:
  void Root(const XmlNode& root) override {
    facts_ = CheckRoot(root, id_);
    if (facts_.error == 0) ui_language_ = CatalogueEnv().UiLanguage();
  }

  StreamedDocument(UpdateItemList* list, const MACHINE_IDENTITY& id)
      : list_(list), first_(list->size()), id_(id) {}

  void Child(const XmlNode& node) override {
    ++children_;
    if (facts_.error != 0 || !node.HasChildNodes()) return;
    list_->emplace_back();
    states_.emplace_back();
    ReadItem(node, ui_language_, &list_->back(), &states_.back(), &hotfixes_);
  }

  // Takes back every record read so far (a failed or abandoned parse).
  void Discard() { list_->resize(first_); }

  int Finish(XmlLoad loaded, const XmlParseError& perr, int32_t blMode,
             std::vector<INSTALLED_HOTFIX>* hotfixes, bool* use_board_model) {
    if (loaded != XmlLoad::kOk) {
      Discard();
      return LoadError(loaded, perr);
    }
    const u16string os_name = CatalogueEnv().CatalogueOsName(blMode).substr(0, 127);
    if (facts_.error != 0) return facts_.error;
    ApplyRoot(facts_, use_board_model);
    if (children_ == 0) return 8;
    hotfixes->insert(hotfixes->end(), hotfixes_.begin(), hotfixes_.end());
    // The kept records close up in catalogue order.
    size_t out = first_;
    for (size_t i = 0; i < states_.size(); ++i) {
      UPDATE_ITEM& item = (*list_)[first_ + i];
      if (!AcceptItem(&item, states_[i], os_name, facts_.all_os)) continue;
      if (out != first_ + i) (*list_)[out] = std::move(item);
      ++out;
    }
    list_->resize(out);
    return 0;
  }

 private:
  UpdateItemList* list_;
  const size_t first_;  // the caller's records before this document
  const MACHINE_IDENTITY& id_;
  RootFacts facts_;
  uint16_t ui_language_ = 0;
  size_t children_ = 0;
  std::vector<ItemState> states_;  // one per record read, in list order
  std::vector<INSTALLED_HOTFIX> hotfixes_;
};

// Returns the error number (0 when the walk reached the end).
int ParseDocument(const u16string& path, UpdateItemList* list, int32_t blMode,
                  std::vector<INSTALLED_HOTFIX>* hotfixes, const MACHINE_IDENTITY& id,
                  bool* use_board_model) {
  // With the trace on, its lines keep the order of the steps; otherwise the
  // items are read as the document streams in and the tree is never held.
  if (TraceOn()) return ParseLoaded(path, list, blMode, hotfixes, id, use_board_model);
  StreamedDocument doc(list, id);
  XmlParseError perr;
  XmlLoad loaded;
  try {
    loaded = Sys().xml->StreamFile(path, &doc, &perr);
  } catch (...) {
    doc.Discard();  // no half-read document stays in the caller's list
    throw;
  }
  return doc.Finish(loaded, perr, blMode, hotfixes, use_board_model);
}

}  // namespace

uint32_t ParsingUpdateItem(const char16_t* path, UpdateItemList* list, int32_t blMode,
                           std::vector<INSTALLED_HOTFIX>* hotfixes,
                           const MACHINE_IDENTITY& identity, bool* use_board_model) {
  bool board = false;
  if (use_board_model == nullptr) use_board_model = &board;
  *use_board_model = false;
  if (path == nullptr || list == nullptr || hotfixes == nullptr) return kFailure;
  uint32_t attributes = 0;
  if (!Sys().files->GetAttributes(path, &attributes) || (attributes & kAttrDirectory) != 0) {
    return kFailure;
  }
  hotfixes->clear();
  int error = ParseDocument(path, list, blMode, hotfixes, identity, use_board_model);
  if (error != 0) Dbg_Print("ParsingUpdateItem - Failed: %d\n", error);
  return KFP_OK;
}

uint32_t ParseUpdateItemFile(const char16_t* path, const char16_t* product, UpdateItemList* list,
                             int32_t blMode, const MACHINE_IDENTITY& identity,
                             bool* use_board_model) {
  if (use_board_model != nullptr) *use_board_model = false;
  Dbg_PrintW(u"ParsingUpdateItem, file: %s, product: %s\n", path != nullptr ? path : u"",
             product != nullptr ? product : u"");
  if (path == nullptr || product == nullptr || list == nullptr) return kFailure;
  const u16string file(path);
  std::vector<INSTALLED_HOTFIX> hotfixes;
  uint32_t result = kFailure;
  bool board = false;
  try {
    std::thread worker([&] {
      try {
        result = ParsingUpdateItem(file.c_str(), list, blMode, &hotfixes, identity, &board);
      } catch (...) {
        result = kFailure;  // out of memory: what was appended stays
      }
    });
    worker.join();
  } catch (const std::exception&) {
    Dbg_Print("Failed to create a thread to parse update item!\n");
    return kFailure;
  }
  if (!hotfixes.empty()) {
    std::lock_guard<std::mutex> hold(CatalogueLock());
    CatalogueHotfixList().swap(hotfixes);
  }
  if (use_board_model != nullptr) *use_board_model = board;
  return result;
}

}  // namespace kfp
