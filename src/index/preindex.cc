/*
 * Turns a model's downloaded pre-index into three values and acts on the notifier's task by them.
 * FetchPreIndex leaves the enciphered file in the data folder. ParsePreIndex then has
 * UnwrapPreIndex decipher, unpack and verify it into an INI file, reads the values and carries out
 * the directive. CompareReleaseTag takes those values afterwards and holds their tag against the
 * kept index. The steps hand over through files with fixed names per model, so a fetch must finish
 * before the parse, which uses the file up.
 */
#include "index/preindex.h"

#include <memory>
#include <string>
#include <vector>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/item.h"
#include "catalogue/lists.h"
#include "catalogue/parser.h"
#include "diag/feedback.h"
#include "diag/trace.h"
#include "diag/cipher.h"
#include "index/container.h"
#include "index/locations.h"
#include "index/retrieval.h"
#include "diag/settings.h"
#include "index/unzip.h"
#include "platform/platform.h"
#include "tasks/cleanup.h"
#include "tasks/tasks.h"

namespace kfp {
namespace {

constexpr const char16_t* kNotifierTask = u"Patch Notifier";
constexpr const char16_t* kTaskAuthor = u"KELOMAR COMPUTER INC.";
constexpr int32_t kDefaultFrequency = 7;

void Delete(const std::u16string& path) { Sys().files->DeleteFile(path); }

// An existing target has to be overwritten: UnwrapPreIndex copies the deciphered text back over
// the enciphered file it came from.
bool Copy(const std::u16string& from, const std::u16string& to) {
  return Sys().files->CopyFile(from, to, false).ok();
}

// A folder of its own for unpacking the not yet verified archive, so that
// nothing it carries can land among the data folder's files and flags.
std::u16string UnpackFolder() { return IndexWorkFolder() + u"\\preidx"; }

void RemoveUnpackFolder() { RemoveFolder(UnpackFolder().c_str()); }

// Steps 2 to 4 of the parse: 0, or the error number 1 to 7.
int UnwrapPreIndex(const std::u16string& m) {
  // The .dat name holds three things in turn: the enciphered download, its deciphered form, and
  // the signed container taken from the archive. Each type check below refers to the content of
  // that moment.
  const std::u16string dat = DataFile((m + u"_pre.dat").c_str());
  const std::u16string ini = DataFile((m + u"_pre.ini").c_str());
  const std::u16string zip = DataFile((m + u"_pre.zip").c_str());
  auto settings = GetSettings();
  Process* process = Sys().process;
  if (!Aes_DecryptFile(settings->index_key.c_str(), settings->vector.c_str(), nullptr, 0,
                       process->ToAnsi(dat).c_str(), process->ToAnsi(ini).c_str())) {
    Dbg_Print("PreIdx: Failed to decrypt Pre-Idx file");
    return 1;
  }
  if (!Copy(ini, dat)) {
    Dbg_Print("PreIdx: Failed to create decrypted Pre-Idx dat file");
    return 2;
  }
  Delete(ini);

  // Errors and unknown kinds leave here, a bare container leaves just after, and whatever remains
  // is handled as an archive.
  const uint32_t kind = Dat_GetType(dat.c_str());
  if (kind == RC_DAT_ERROR || kind == RC_DAT_UNKNOWN) {
    Dbg_Print("PreIdx: RC_DAT_ERROR or RC_DAT_UNKNOWN");
    return 3;
  }
  if (kind == RC_DAT_NORMAL) {
    // A bare container outside an archive: nothing is verified and the
    // values keep their defaults (directive 0); the file goes with the parse.
    Delete(dat);
    // The .ini was deleted above, so ParsePreIndex finds no document to read: the tag stays
    // "0000-00-00", CS and FQ stay 0, and the parse still returns 1.
    return 0;
  }
  if (!Copy(dat, zip)) {
    Dbg_Print("PreIdx: RC_DAT_COMPRESSED: can't create zip!");
    return 7;
  }
  Delete(dat);
  // Cleared before use as well as after, so that a .sign left by an interrupted run cannot be
  // taken for one from this archive.
  RemoveUnpackFolder();
  Sys().files->CreateDirectory(IndexWorkFolder());
  Sys().files->CreateDirectory(UnpackFolder());
  // Not trusted before its signature is checked: bounded (the folder goes
  // whole afterwards).
  std::vector<std::u16string> unpacked;
  const bool unzipped = UnZipFolderBounded(zip.c_str(), UnpackFolder().c_str(),
                                           kUntrustedArchiveLimits, &unpacked) == 1;
  Delete(zip);
  const std::u16string sign = UnpackFolder() + u"\\" + m + u"_pre.sign";
  // The .dat was deleted before unpacking, so what is there now can only come from this archive.
  // The type check below judges it, including the case that the archive had no .sign.
  Copy(sign, dat);
  RemoveUnpackFolder();
  // Tested only after the clean-up, so that a failed extraction leaves neither the zip nor the
  // unpack folder behind.
  if (!unzipped) {
    Dbg_Print("PreIdx: RC_DAT_COMPRESSED: unzip failed!");
    return 4;
  }
  if (Dat_GetType(dat.c_str()) != RC_DAT_NORMAL) {
    Dbg_Print("PreIdx: RC_DAT_COMPRESSED: can't unzip!");
    return 5;
  }
  Dbg_Print("PreIdx:RC_DAT_NORMAL!");
  // Signature check and extraction are one step: the .ini that ParsePreIndex reads is written here
  // from the container. On failure the .dat stays for ParsePreIndex to delete.
  if (Dat_VerifyAndExtract(dat.c_str(), ini.c_str()) != 1) {
    Dbg_Print("PreIdx: sig_result = false!");
    return 6;
  }
  Delete(dat);
  return 0;
}

// Directive 3. A DelTask setting, as directive 1 writes it, blocks this for the model, so a task
// once withdrawn is not set up again.
void RescheduleNotifier(const char16_t* model, int32_t fq) {
  if (GetModelSetting(model, u"DelTask") != 0) {
    Dbg_Print("[3.4.8] DelTask != 0");
    return;
  }
  // Accepts 1 to 365 days: 30 stays 30, while 0, -5 and 400 all become 7.
  const int32_t frequency = fq <= 0 || fq > 365 ? kDefaultFrequency : fq;
  // Compares the corrected value, so going from 7 to an invalid 400 changes nothing and the task
  // is left alone.
  if (GetModelSetting(model, u"OldFeq") == frequency) return;
  Dbg_Print("[3.4.8] RC = 3, Delete old Taskscheduler");
  Dbg_LogTrack("RC = 3, Delete old Taskscheduler\n");
  // The new task bears the same name, so the old one goes first.
  DisableLogonAtStartup(kNotifierTask);
  Dbg_Print("[3.4.8] FEQ changed, reschedule");
  Dbg_LogTrack("RC = 3, Reschedule\n");
  char16_t action[1024];
  // Quoted because the folder may contain spaces. The two parts are joined directly, so HostFolder
  // must end in a separator.
  FormatW1024(action, u"\"%s%s\"", HostFolder().c_str(), u"PatchNotifier.exe");
  AddLogonTriggerFromFEQ(kNotifierTask, kTaskAuthor, nullptr, action, nullptr, frequency);
  SetModelSetting(model, u"OldFeq", frequency);
}

}  // namespace

// When no folder is found for the tree and product line, the URL stays empty and the result is
// whatever FetchServerFile makes of it.
uint32_t FetchPreIndex(const char16_t* model, int32_t blMode, uint32_t product_line) {
  Dbg_Print("DownloadPreIdx, Type = %d\r\n", static_cast<int>(product_line));
  const std::u16string m = ModelFileName(model != nullptr ? model : u"");
  std::u16string folder, url;
  if (GetIndexFolder(blMode, product_line, &folder)) url = ComposeModelUrl(folder, m, u"_pre.dat");
  const std::u16string target = DataFile((m + u"_pre.dat").c_str());
  Dbg_PrintW(u"Download file from %s\r\n", url.c_str());
  Dbg_PrintW(u"Save file to %s\r\n", target.c_str());
  return FetchServerFile(url, target);
}

uint32_t ParsePreIndex(const char16_t* model, int32_t blMode, PreIndexValues* values) {
  *values = PreIndexValues();
  const std::u16string m = ModelFileName(model != nullptr ? model : u"");
  const std::u16string dat = DataFile((m + u"_pre.dat").c_str());
  const std::u16string ini = DataFile((m + u"_pre.ini").c_str());
  // PreferType1Model looks for files of this very name, so it has to run before the parse if it is
  // to see this model's.
  Delete(DataFile((m + u"_pre.7z").c_str()));

  const int error = UnwrapPreIndex(m);
  if (error != 0) {
    Dbg_Print("PreIdx: PRE_INDEX_VERIFY failed(%d)!", error);
    Delete(dat);
    return 0;
  }

  Profile* profile = Sys().profile;
  // The INI section is the model's file name. Missing keys give the same defaults as
  // PreIndexValues.
  CopyCut(values->rt, 128, profile->GetString(m, u"RT", u"0000-00-00", ini, 128));
  values->cs = static_cast<int32_t>(profile->GetInt(m, u"CS", 0, ini));
  values->fq = static_cast<int32_t>(profile->GetInt(m, u"FQ", 0, ini));
  Dbg_PrintW(u"RT-Pre = %s, CS = %d, FQ = %d", values->rt, values->cs, values->fq);
  Delete(ini);
  Dbg_Print("Succeeded to decrypt Pre-Idx file");
  Dbg_LogTrack("Succeeded to decrypt Pre-Idx file\n");

  // Directive 2 returns 0 like a parse error, but with CS = 2 and the tag filled in, whereas an
  // error leaves CS at 0. An unknown directive such as 4 is turned into 0 and counts as success.
  switch (values->cs) {
    case 0: break;
    case 1:
      DisableLogonAtStartup(kNotifierTask);
      Dbg_Print("[3.4.8] RC = 1, Delete Taskscheduler");
      Dbg_LogTrack("RC = 1, Delete Taskscheduler\n");
      SetModelSetting(model, u"DelTask", 1);
      break;
    case 2:
      Dbg_Print("[3.4.8] RC = 2, only donwload pre-index file and do nothing");
      Dbg_LogTrack("RC = 2, only donwload pre-index file and do nothing\n");
      return 0;
    case 3: RescheduleNotifier(model, values->fq); break;
    default:
      Dbg_Print("[3.4.8] Invalid RC value, reset to 0");
      values->cs = 0;
      break;
  }
  // Only directives 1 and 3 get here with a value other than 0, and feedback is written for the
  // debug tree alone.
  if (values->cs != 0 && blMode == 0) {
    Dbg_Print("[3.4.8] Generate fbk for pre index file");
    SavePreIdxFeedbackFile(model, values->rt);
  }
  return 1;
}

// Unwraps the kept index anew, parses its document and compares the tags as exact text, not as
// dates: an older and a newer tag both give 0.
uint32_t CompareReleaseTag(int32_t blMode, const PreIndexValues& pre,
                           const MACHINE_IDENTITY& identity) {
  Dbg_Print("ComparekRT\n");
  const std::u16string cdat = DataFile(kKeptIndexName);
  const std::u16string dat = DataFile(kVerifiedIndexName);
  const std::u16string idx = DataFile(u"model.idx");
  if (!FileExists(cdat)) {
    Dbg_PrintW(u"cdat file %s does not exist.\r\n", cdat.c_str());
    return 0;
  }
  if (UnwrapIndexFile(cdat, dat, identity.Type1Model, identity.Type2Model) == KFP_OK) {
    if (Dat_VerifyAndExtract(dat.c_str(), idx.c_str()) == 1)
      Dbg_Print("Decrypt encrypted index file success\n");
    else Dbg_Print("Decrypt encrypted index file failed\n");
  }
  // The parsed items are thrown away; the parse is run for the tag, read from g_wszIndexRT below.
  UpdateItemList scratch;
  ParseUpdateItemFile(idx.c_str(), identity.Type1Model, &scratch, blMode, identity, nullptr);
  char16_t rt[128];
  CopyCut(rt, 128, g_wszIndexRT);
  Dbg_PrintW(u"[3.4.8] RT = %s, RT-Pre = %s, CS = %d, FQ = %d", rt, pre.rt, pre.cs, pre.fq);
  uint32_t result = 0;
  if (std::u16string(rt) == pre.rt) {
    Dbg_Print("[3.4.8] RT is the same, use local idx file");
    Dbg_LogTrack("Pre-Idx and Idx file have the same RT, use local Idx\n");
    result = 1;
  } else {
    Dbg_Print("[3.4.8] RT is the different, try to dowload idx file");
    Dbg_LogTrack("RT is the different, try to dowload idx file\n");
  }
  // Only the derived files go. The kept model.cdat stays for MyGetUpgradableItems.
  Delete(idx);
  Delete(dat);
  ClearUpdateItemList(&scratch);
  return result;
}

// The first file whose name ends in "_pre.7z" decides, in the order the folder is listed; later
// ones are not looked at.
bool PreferType1Model(const MACHINE_IDENTITY& identity) {
  std::vector<DirEntry> entries;
  if (!Sys().files->ListDirectory(DataPath(), &entries).ok()) return false;
  for (const DirEntry& e : entries) {
    if ((e.attributes & kAttrDirectory) != 0) continue;
    const size_t n = e.name.size();
    // The length test comes first because n - 7 would wrap for shorter names.
    if (n < 7 || !EqualsNoCase(e.name.substr(n - 7), u"_pre.7z")) continue;
    std::u16string name = e.name;
    // The suffix was matched without regard to case, this search is exact: a name with "_PRE.7Z"
    // alone ends the check with false.
    if (name.find(u"_pre.7z") == std::u16string::npos) return false;
    // Cuts at the last underscore, which is the suffix's own: "AB_12_pre.7z" gives "AB_12".
    name = name.substr(0, name.rfind(u'_'));
    Dbg_PrintW(u"[3.5.5] Find Pre index file %s, length = %d\n", e.name.c_str(),
               static_cast<int>(e.name.size()));
    char16_t cut[64];
    CopyCut(cut, 64, name);
    Dbg_PrintW(u"[3.5.5] wszModelName in Preindex = %s", cut);
    if (std::u16string(identity.Type1Model) != identity.Type2Model &&
        std::u16string(cut) == identity.Type1Model) {
      Dbg_Print("[3.5.5] use Type1\n");
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace kfp
