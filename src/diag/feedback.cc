/*
 * Writes feedback reports as enciphered files in the data folder. Both save functions choose a
 * model, derive the plain and .fbk paths from it and pass them to WriteAndEncipher, which writes
 * the plain text, has Aes_EncryptFile read it back by name, and deletes it. They differ in naming:
 * item reports look for a free name, while the pre-index report has a fixed one. The choice of
 * model depends on g_bUseType1, so Fb_UseType1Model has to run before the save it is meant to
 * affect.
 */
#include "diag/feedback.h"

#include <memory>
#include <string>

#include "state/identity_state.h"
#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "diag/trace.h"
#include "diag/cipher.h"
#include "diag/settings.h"
#include "platform/platform.h"

namespace kfp {

volatile int g_bUseType1 = 0;

void Fb_UseType1Model() { g_bUseType1 = 1; }

namespace {

constexpr size_t kNameCapacity = 1024;
constexpr size_t kModelChars = 63;
constexpr uint64_t kClosingBytes = 24;  // "</product>\r\n" in UTF-16

const char16_t* OrEmpty(const char16_t* s) { return s != nullptr ? s : u""; }

// The model the file is named by and reports, as the pre-index stage chose.
u16string ChooseModel(const char16_t* caller_model, const char* type1_line,
                      const char* type2_line) {
  if (g_bUseType1) {
    Dbg_PrintLine(type1_line);
    Dbg_LogTrack(type1_line);
    return OrEmpty(caller_model);
  }
  Dbg_PrintLine(type2_line);
  Dbg_LogTrack(type2_line);
  u16string board(g_MachineIdentity.Type2Model);
  // Before the identity has been read there is no board model to name the
  // file by; the caller's model keeps the report attributable.
  return board.empty() ? u16string(OrEmpty(caller_model)) : board;
}

// M: the model with "/" as "_", in the ANSI code page, at most 63 characters.
std::string FileModel(const u16string& model) {
  // The cut comes after the conversion, so the limit counts bytes of the code page. It affects
  // file names only; the product line inside the report keeps the full model.
  std::string a = Sys().process->ToAnsi(ModelFileName(model));
  if (a.size() > kModelChars) a.resize(kModelChars);
  return a;
}

std::string DataFolderA() {
  char f[kNameCapacity];
  Fs_GetDataPathA(f, sizeof f);
  return f;
}

bool WriteText(File* f, const u16string& text) {
  return f->Write(text.data(), text.size() * sizeof(char16_t)).ok();
}

// Steps 3 to 6 of both kinds: the plain file, then the .fbk, then the plain
// file removed.
int WriteAndEncipher(const std::string& plain, const std::string& fbk, const u16string& model,
                     const char16_t* text) {
  u16string plain_w = Sys().process->FromAnsi(plain);
  std::unique_ptr<File> f;
  // kOpenAlways keeps the content of an existing file, which the size test below relies on to
  // continue an earlier report.
  SysError e = Sys().files->OpenFile(plain_w, FileAccess::kWrite, FileDisposition::kOpenAlways,
                                     kShareRead, &f);
  if (!e.ok() || !f) {
    Dbg_PrintW(u"Can not create feedback file %S, err: %u\n", plain.c_str(), e.code);
    return 0;
  }
  uint64_t size = 0;
  f->GetSize(&size);
  bool ok = true;
  // A file of 200 bytes is continued at offset 176, over its closing line. No truncation is needed
  // there: even with an empty text the new zip-path line takes 50 bytes, more than the 24 it
  // replaces. A shorter leftover cannot hold a closing line and is started again.
  if (size >= kClosingBytes) {
    // Left by an interrupted attempt: its closing line gives way to ours.
    ok = f->Seek(static_cast<int64_t>(size - kClosingBytes)).ok();
  } else {
    if (size != 0) ok = f->Seek(0).ok() && f->Truncate().ok();
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    ok = ok && f->Write(kMark, sizeof kMark).ok() &&
         WriteText(f.get(), StrW(u"<product name=\"%s\">%s", model.c_str(), u"\r\n"));
  }
  ok = ok && WriteText(f.get(), StrW(u"<zip-path> %s </zip-path>%s", OrEmpty(text), u"\r\n")) &&
       WriteText(f.get(), StrW(u"</product>%s", u"\r\n"));
  if (ok) f->Flush();
  // Closed before enciphering, because Aes_EncryptFile opens the same path with read sharing only,
  // which conflicts with a handle still open for writing.
  f.reset();
  if (!ok) Dbg_PrintW(u"Write to feedback file %S failed\n", plain.c_str());

  auto settings = GetSettings();
  if (!Aes_EncryptFile(settings->feedback_key.c_str(), settings->vector.c_str(), nullptr, 0,
                       plain.c_str(), fbk.c_str())) {
    Dbg_PrintW(u"Encrypt feedback file %S failed\n", fbk.c_str());
  }
  // Done whether or not the enciphering worked, so that this report's line is not carried into the
  // next one.
  Sys().files->DeleteFile(plain_w);
  return 1;
}

}  // namespace

u16string Fb_CleanTag(const char16_t* tag) {
  u16string t = OrEmpty(tag);
  static const char16_t kReserved[] = u"\\/:*?\"<>|";
  for (const char16_t* r = kReserved; *r != 0; ++r) {
    for (char16_t& c : t)
      if (c == *r) c = u'_';
  }
  return t;
}

int SaveFeedbackFile(const char16_t* text, const char16_t* model, const char16_t* tag) {
  u16string chosen = ChooseModel(model, "[3.5.5] Save Feedback File by type1 model name\n",
                                 "[3.5.5] Save Feedback File by type2 model name\n");
  std::string m = FileModel(chosen);
  std::string folder = DataFolderA();
  u16string clean = Fb_CleanTag(tag);

  char plain[kNameCapacity];
  // The plain name leaves out the tag, so all item reports of one model go through the same .raw
  // file.
  FormatA(plain, sizeof plain, "%s\\%s.raw", folder.c_str(), m.c_str());
  char base[kNameCapacity];
  FormatA(base, sizeof base, "%s\\%s-%S", folder.c_str(), m.c_str(), clean.c_str());
  char fbk[kNameCapacity];
  FormatA(fbk, sizeof fbk, "%s.fbk", base);
  // `base` stays without its extension so that the number goes before ".fbk". If the plain name
  // and "-1" are both taken, the second pass formats "-2", and the loop ends once that is found
  // free.
  for (int n = 1; FileExists(Sys().process->FromAnsi(fbk)) && n > 0; ++n) {
    FormatA(fbk, sizeof fbk, "%s-%d.fbk", base, n);
  }
  Dbg_PrintW(u"[3.4.9] Crypt file: %S", fbk);

  return WriteAndEncipher(plain, fbk, chosen, text);
}

int SavePreIdxFeedbackFile(const char16_t* model, const char16_t* rt_text) {
  u16string chosen =
      ChooseModel(model, "[3.5.5] Save Pre Index Feedback File by type1 model name\n",
                  "[3.5.5] Save Pre Index Feedback File by type2 model name\n");
  std::string m = FileModel(chosen);
  std::string folder = DataFolderA();

  char plain[kNameCapacity];
  // The "_pre" part keeps this plain file apart from the one SaveFeedbackFile uses for the same
  // model.
  FormatA(plain, sizeof plain, "%s\\%s_pre.raw", folder.c_str(), m.c_str());
  char fbk[kNameCapacity];
  FormatA(fbk, sizeof fbk, "%s\\%s_pre.fbk", folder.c_str(), m.c_str());
  Dbg_PrintW(u"[3.4.9] Crypt file: %S", fbk);

  return WriteAndEncipher(plain, fbk, chosen, rt_text);
}

}  // namespace kfp
