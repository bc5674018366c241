// Owner and access list of files. POSIX has neither in the Windows form,
// and the process may run as root, so the image keeps them as records of
// its own (see image.h) and the file service checks them.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "platform/posix/security_records.h"

namespace kfp {
namespace posix {
namespace {

// Uses the effective user, not the real one. Without a passwd entry the decimal uid serves as the
// name, so uid 1234 gives "1234".
std::string AccountName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  return std::to_string(geteuid());
}

// Ignores case, as Windows account names do. The cast to unsigned char is needed because tolower
// is undefined for negative values, which UTF-8 bytes above 0x7F are where char is signed.
bool SameAccount(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Maps a native path to its record. With an image root of /img, /img/C/a/ becomes
// security/C/a.acl, and a path outside it such as /tmp/x becomes security/Z/tmp/x.acl. Dropping
// trailing slashes gives a folder the same record with or without the slash.
std::string RecordPath(const std::string& native) {
  const std::string root = ImageRoot() + "/";
  std::string rel =
      native.compare(0, root.size(), root) == 0 ? native.substr(root.size()) : "Z" + native;
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  return ImagePath("security/" + rel + ".acl");
}

// What a mask grants of the specific rights asked for.
uint32_t Expand(uint32_t mask) {
  // The specific bits are added and the generic bit stays set. Generic write thus covers
  // write-attributes (0x100) but not delete (0x10000), while generic all covers both.
  if (mask & kAccessGenericAll) mask |= 0x001F01FF;    // FILE_ALL_ACCESS
  if (mask & kAccessGenericWrite) mask |= 0x00120116;  // FILE_GENERIC_WRITE
  return mask;
}

bool Unelevated() {
  struct stat st;
  return stat(ImagePath("system/unelevated").c_str(), &st) == 0;
}

bool IsOwner(const SecurityRecord& r) {
  return r.owner.empty() || SameAccount(r.owner, AccountName());
}

class PosixSecurity : public Security {
 public:
  bool TakeOwnership(const u16string& path) override {
    std::string native;
    if (!MapPath(path, &native).ok()) return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    SecurityRecord r;
    // A missing record is no error here: r keeps its defaults, whose empty owner makes IsOwner
    // true, so the call succeeds without writing a file.
    ReadSecurityRecord(native, &r);
    if (IsOwner(r)) return true;
    if (Unelevated() && !SecurityGrants(native, kAccessWriteOwner)) return false;
    // Only the owner changes. The list read above is written back with it, so the new owner may
    // still need SetPermission to gain access.
    r.owner = AccountName();
    return WriteSecurityRecord(native, r);
  }

  bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) override {
    std::string native;
    if (!MapPath(path, &native).ok()) return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    SecurityRecord r;
    ReadSecurityRecord(native, &r);
    if (!IsOwner(r) && !SecurityGrants(native, kAccessWriteDac)) return false;
    r.has_dacl = true;
    // The new entry replaces the whole list, so accounts granted access before lose it unless the
    // new entry covers them.
    r.allow.clear();
    r.allow.emplace_back(account.empty() ? AccountName() : ToUtf8(account), mask);
    return WriteSecurityRecord(native, r);
  }

  u16string CurrentUserName() override { return FromUtf8(AccountName()); }
};

}  // namespace

bool ReadSecurityRecord(const std::string& native, SecurityRecord* record) {
  *record = SecurityRecord();
  std::string text;
  if (!ReadWholeFile(RecordPath(native), &text)) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "owner=") == 0) {
      record->owner = line.substr(6);
    } else if (line == "dacl") {
      record->has_dacl = true;
    } else if (line.compare(0, 6, "allow=") == 0) {
      // The last colon separates the mask, so an account may itself contain colons:
      // allow=a:b:0x100 gives account a:b and mask 0x100.
      size_t colon = line.rfind(':');
      if (colon == std::string::npos || colon < 6) continue;
      uint32_t mask = static_cast<uint32_t>(strtoul(line.c_str() + colon + 1, nullptr, 0));
      record->allow.emplace_back(line.substr(6, colon - 6), mask);
    }
  }
  return true;
}

bool WriteSecurityRecord(const std::string& native, const SecurityRecord& record) {
  std::string text;
  if (!record.owner.empty()) text += "owner=" + record.owner + "\n";
  if (record.has_dacl) text += "dacl\n";
  for (const auto& entry : record.allow) {
    char mask[16];
    snprintf(mask, sizeof(mask), "0x%08X", entry.second);
    text += "allow=" + entry.first + ":" + mask + "\n";
  }
  const std::string path = RecordPath(native);
  if (!MakeDirs(ParentOf(path))) return false;
  return WriteFileAtomic(path, text).ok();
}

void DropSecurityRecord(const std::string& native) {
  const std::string path = RecordPath(native);
  unlink(path.c_str());
  // Records of entries below a removed folder went with them; their folder
  // is empty by now unless the folder was removed outside the service.
  rmdir(path.substr(0, path.size() - 4).c_str());
}

void MoveSecurityRecord(const std::string& from, const std::string& to) {
  const std::string src = RecordPath(from);
  struct stat st;
  if (stat(src.c_str(), &st) != 0) return;
  const std::string dst = RecordPath(to);
  MakeDirs(ParentOf(dst));
  rename(src.c_str(), dst.c_str());
}

// Ownership plays no part here: once there is a dacl, even the owner needs a matching entry.
bool SecurityGrants(const std::string& native, uint32_t access) {
  SecurityRecord r;
  if (!ReadSecurityRecord(native, &r) || !r.has_dacl) return true;
  const std::string me = AccountName();
  uint32_t granted = 0;
  for (const auto& entry : r.allow) {
    if (SameAccount(entry.first, me) || SameAccount(entry.first, "Everyone"))
      granted |= Expand(entry.second);
  }
  // Entries add up and each requested bit must be covered: an own entry of 0x10000 and an Everyone
  // entry of 0x100 together satisfy 0x10100.
  return (granted & access) == access;
}

}  // namespace posix

Security* DefaultSecurity() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static posix::PosixSecurity* security = new posix::PosixSecurity;
  return security;
}
}  // namespace kfp
