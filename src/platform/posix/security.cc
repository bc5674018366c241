// Owner and access list of a file, as far as POSIX has them: the owner is
// the uid, the access list is reduced to the owner's mode bits. The account
// name of SetPermission is not looked up; the owner gets full access.
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/text.h"
#include "platform/posix/posix.h"

namespace kfp {
namespace posix {
namespace {

class PosixSecurity : public Security {
 public:
  bool TakeOwnership(const u16string& path) override {
    std::string native;
    if (!MapPath(path, &native).ok()) return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    uid_t me = geteuid();
    if (st.st_uid == me) return true;
    return lchown(native.c_str(), me, static_cast<gid_t>(-1)) == 0;
  }

  bool SetPermission(const u16string& path, const u16string& /*account*/,
                     uint32_t /*mask*/) override {
    std::string native;
    if (!MapPath(path, &native).ok()) return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;  // a link has no access bits of its own
    return chmod(native.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
  }

  u16string CurrentUserName() override {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
      return FromUtf8(found->pw_name);
    return FromUtf8(std::to_string(geteuid()));
  }
};

}  // namespace

Security* SecurityService() {
  static PosixSecurity* security = new PosixSecurity;
  return security;
}

}  // namespace posix
}  // namespace kfp
