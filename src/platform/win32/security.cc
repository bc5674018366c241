// Owner and access list of files: token privileges and security
// descriptors. Under Wine the calls succeed and change nothing.
#include <aclapi.h>

#include <vector>

#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

bool SetTakeOwnershipPrivilege(HANDLE token, bool enable) {
  TOKEN_PRIVILEGES tp = {};
  if (!LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &tp.Privileges[0].Luid)) {
    return false;
  }
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  return AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), nullptr, nullptr) != FALSE;
}

class Win32Security : public Security {
 public:
  bool TakeOwnership(const u16string& path) override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token)) {
      return false;
    }
    bool ok = false;
    if (SetTakeOwnershipPrivilege(token, true)) {
      DWORD need = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &need);
      std::vector<uint8_t> buf(need ? need : 1);
      if (need != 0 && GetTokenInformation(token, TokenUser, buf.data(), need, &need)) {
        auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
        std::u16string p = path;  // the call wants a writable string
        ok = SetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(&p[0]), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION, user->User.Sid, nullptr, nullptr,
                                   nullptr) == ERROR_SUCCESS;
      }
    }
    // After a success the privilege stays on for the process.
    if (!ok) SetTakeOwnershipPrivilege(token, false);
    CloseHandle(token);
    return ok;
  }

  bool SetPermission(const u16string& path, const u16string& account, uint32_t mask) override {
    u16string name = account.empty() ? CurrentUserName() : account;
    if (name.empty()) return false;
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, W(name), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0) return false;
    std::vector<uint8_t> sid(sid_size);
    std::vector<wchar_t> domain(domain_size + 1);
    if (!LookupAccountNameW(nullptr, W(name), sid.data(), &sid_size, domain.data(), &domain_size,
                            &use)) {
      return false;
    }
    EXPLICIT_ACCESSW ea = {};
    ea.grfAccessPermissions = mask;
    ea.grfAccessMode = GRANT_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    ea.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid.data());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &ea, nullptr, &acl) != ERROR_SUCCESS) return false;
    std::u16string p = path;
    bool ok = SetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(&p[0]), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                    nullptr) == ERROR_SUCCESS;
    LocalFree(acl);
    return ok;
  }

  u16string CurrentUserName() override {
    wchar_t buf[257];
    DWORD n = 257;
    // On failure the name is empty, which SetPermission turns into false.
    if (!GetUserNameW(buf, &n)) return u16string();
    return U(buf);
  }
};

}  // namespace

}  // namespace win32

Security* DefaultSecurity() {
  static win32::Win32Security instance;
  return &instance;
}
}  // namespace kfp
