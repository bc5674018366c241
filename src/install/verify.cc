#include "install/verify.h"

#include <memory>

#include "state/module.h"
#include "base/format.h"
#include "base/text.h"
#include "catalogue/lists.h"
#include "diag/analytics.h"
#include "diag/trace.h"
#include "index/container.h"
#include "install/command.h"
#include "platform/platform.h"
#include "platform/trust.h"

namespace kfp {
namespace {

constexpr const char16_t* kMainWindowTitle = u"FleetPatchMainWindow";
constexpr const char16_t* kCaption = u"KELO Fleet Patch";
constexpr uint32_t kMbOkInformation = 0x40;  // MB_OK | MB_ICONINFORMATION

// Accepts both letter cases; -1 lets the caller reject text that is not hexadecimal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string EventLabel(const UPDATE_ITEM& item) {
  Process* p = Sys().process;
  return p->ToAnsi(item.wszTitle.str()) + "-" + p->ToAnsi(item.wszVersion.str());
}

// The format is narrow while the text is UTF-16, so callers use %S for it.
void LogTrackW(const char* fmt, const char16_t* text) {
  char line[1024];
  FormatA(line, sizeof line, fmt, text);
  Dbg_LogTrack(line);
}

// The size of the file as opened for reading; 0 when it cannot be opened.
uint64_t PackageSize(const std::u16string& path) {
  std::unique_ptr<File> file;
  uint64_t size = 0;
  if (!Sys()
           .files
           ->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                      kShareRead | kShareWrite, &file)
           .ok() ||
      !file->GetSize(&size).ok())
    return 0;
  return size;
}

// One row per command field. The member pointer lets a single loop handle all four, each with its
// own trace texts.
struct Step {
  ItemText<256> UPDATE_ITEM::*command;
  const char* ignore_msiexec;
  const char* file;
  const char* ignored;
};

}  // namespace

bool CheckPackageSignature(const UPDATE_ITEM& item) {
  // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits and the terminator.
  char digest_text[65] = {};
  if (Hash_FileSha256(item.wszDestPath.c_str(), digest_text, sizeof digest_text) != 1) return false;
  Dbg_PrintW(u"idx package hash code = %s\n", item.wszZipHash.c_str());
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) {
    int hi = HexDigit(digest_text[2 * i]), lo = HexDigit(digest_text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte: "3f" gives 3 << 4 | 15 = 63.
    digest[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The signature covers the binary digest, not its text form. Any result other than 1 counts as a
  // failure.
  int ok = Sig_VerifyHash(item.PackSig, sizeof item.PackSig, digest, sizeof digest, 1) == 1;
  Dbg_Print("Package sig_verify_result = %d\n", ok);
  return ok == 1;
}

bool VerifyAuthenticode(const char16_t* path) {
  std::u16string file = path != nullptr ? path : u"";
  if (file.empty() || !FileExists(file)) {
    Dbg_PrintW(u"The file \"%s\" does not exist.\n", file.c_str());
    LogTrackW("The file \"%S\" does not exist.\n", file.c_str());
    return false;
  }
  std::unique_ptr<TrustCheck> check = Sys().trust->Verify(file);
  const uint32_t status = check->status();
  bool verified = false;
  switch (status) {
    case kTrustOk:
      Dbg_PrintW(u"The file \"%s\" is signed and the signature was verified.\n", file.c_str());
      verified = true;
      break;
    case kTrustNoSignature: {
      const uint32_t why = check->last_error();
      if (why == kTrustNoSignature || why == kTrustProviderUnknown ||
          why == kTrustSubjectFormUnknown)
        Dbg_PrintW(u"The file \"%s\" is not signed.\n", file.c_str());
      else
        Dbg_PrintW(
            u"An unknown error occurred trying to verify the signature of the \"%s\" file.\n",
            file.c_str());
      break;
    }
    case kTrustExplicitDistrust:
      Dbg_Print("The signature is present, but specifically disallowed.\n");
      break;
    case kTrustSubjectNotTrusted: Dbg_Print("The signature is present, but not trusted.\n"); break;
    case kTrustSecuritySettings: Dbg_Print("CRYPT_E_SECURITY_SETTINGS\n"); break;
    default: Dbg_Print("Error is: 0x%x.\n", status); break;
  }
  // The verification state is released whatever the answer.
  check->Close();
  return verified;
}

// All four commands are examined even after a failure, so each offending file gets its own log
// line while a single event is sent. Empty commands are passed over, and an item whose commands
// name no .exe or .msi file yields true.
bool IsPackageSigned(const char16_t* working_folder, const UPDATE_ITEM& item,
                     const std::string& model) {
  static const Step kSteps[] = {
      {&UPDATE_ITEM::wszPrepatch, "Prepatch: Ignore msiexec check\n", "Prepatch: File %S\n",
       "Prepatch: File %S ignored\n"},
      {&UPDATE_ITEM::wszUninstall, "Uninstall: Ignore msiexec check\n", "Uninstall: File %S\n",
       "Uninstall: File %S ignored\n"},
      {&UPDATE_ITEM::wszInstall, "Install: Ignore msiexec check\n", "Install: File %S\n",
       "Install: File %S ignored\n"},
      {&UPDATE_ITEM::wszPostpatch, "Postpatch: Ignore msiexec check\n", "Postpatch: File %S\n",
       "Postpatch: File %S ignored\n"},
  };
  const std::u16string folder = working_folder != nullptr ? working_folder : u"";
  bool signed_ok = true;
  Dbg_Print("IsPackageSigned\n");
  for (const Step& step : kSteps) {
    const char16_t* command = (item.*step.command).c_str();
    if (command[0] == 0) continue;
    char16_t program[kProgramNameChars];
    ExtractCommandProgram(command, program);
    std::u16string name = program;
    // msiexec belongs to Windows and not to the package, so there is no file in the working folder
    // to check.
    if (EqualsNoCase(name, u"msiexec.exe") || EqualsNoCase(name, u"msiexec")) {
      Dbg_Print(step.ignore_msiexec);
    } else if (name.find(u".exe") != std::u16string::npos ||
               name.find(u".msi") != std::u16string::npos) {
      // Always inside the working folder: a program named by an absolute
      // path is not a file of the package and fails.
      std::u16string path = folder + u"\\" + name;
      Dbg_Print(step.file, path.c_str());
      if (!VerifyAuthenticode(path.c_str())) {
        LogTrackW("The file \"%S\" is not signed.\n", path.c_str());
        signed_ok = false;
      }
    } else {
      Dbg_Print(step.ignored, name.c_str());
    }
  }
  if (!signed_ok) Send2GA(model, "Digital sign check fail", EventLabel(item), "3");
  return signed_ok;
}

bool CheckUnpackedPackage(const UPDATE_ITEM& item, const char16_t* working_folder,
                          const PackageCheckContext& context) {
  if (context.bios_flashed) {
    Dbg_Print("BIOS flashed, skip this check\n");
    return true;
  }
  Ui* ui = Sys().ui;
  // Owner of the test-mode message boxes (may be none).
  const WindowHandle owner = ui->FindWindow(kMainWindowTitle);
  const bool qtc = IsQtcFileExist();
  if (qtc)
    ui->MessageBox(u"Package MD5 test. Press OK to continue.\n", kCaption, kMbOkInformation, owner);

  const std::u16string path = item.wszDestPath.str();
  const uint64_t actual = PackageSize(path);
  Dbg_PrintW(u"File %s size = %ld, idx file size = %ld\n", path.c_str(), static_cast<long>(actual),
             static_cast<long>(item.Size));
  const bool sizes_equal = actual == item.Size;
  bool pass;
  if (item.ReleaseDate < kAuthenticodeReleaseDate) pass = sizes_equal;
  else pass = sizes_equal && IsPackageSigned(working_folder, item, context.model);

  if (pass) {
    Dbg_PrintW(u"Package check pass for %s\n", item.wszTitle.c_str());
    return true;
  }
  AddToBlackList(item.wszTitle, item.wszZipPath);
  if (qtc) {
    if (!sizes_equal)
      ui->MessageBox(u"Package check failed. Package size mismatch.\n", kCaption, kMbOkInformation,
                     owner);
    if (!IsPackageSigned(working_folder, item, context.model))
      ui->MessageBox(u"Package check failed. Package is not signed.\n", kCaption, kMbOkInformation,
                     owner);
  }
  if (context.report_remaining_steps) context.report_remaining_steps();
  Dbg_PrintW(u"Package check failed for %s\n", item.wszTitle.c_str());
  if (!sizes_equal) {
    LogTrackW("Package size mismatch for %S\n", item.wszTitle);
    Dbg_PrintW(u"Package size mismatch for %s\n", item.wszTitle.c_str());
    Send2GA(context.model, "Package size mismatch", EventLabel(item), "3");
  }
  return false;
}

}  // namespace kfp
