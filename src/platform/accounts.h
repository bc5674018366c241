// Local accounts and groups: the name of a built-in group.
//
// One production instance per backend (DefaultAccounts), installed as
// Platform::accounts. Under Wine the WMI group query answers with no rows,
// so callers fall back to LookupSidName.
//
// posix: the machine image answers both questions from
//   <image>/system/groups/<SID>   the group's name (UTF-8, first line)
// and LookupSidName gives "Administrators" for S-1-5-32-544 when that file
// is missing, as an English Windows does.
#ifndef KFP_PLATFORM_ACCOUNTS_H_
#define KFP_PLATFORM_ACCOUNTS_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfp {

// Where a WMI query stopped.
enum class WmiStep {
  kNone,
  kComInit,       // CoInitializeEx
  kLocator,       // creating IWbemLocator
  kConnect,       // ConnectServer
  kProxyBlanket,  // CoSetProxyBlanket
  kQuery,         // ExecQuery
};

class Accounts {
 public:
  virtual ~Accounts() = default;
  // Runs `wql` in ROOT\CIMV2 (forward-only, immediate return) and collects
  // the text property `property` of every object, waiting for each without
  // a time limit. Initialises and ends COM on the calling thread. On failure
  // *failed says where and the error carries the HRESULT in `native`.
  virtual SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                                   std::vector<u16string>* values, WmiStep* failed) = 0;
  // LookupAccountSid of a SID in string form ("S-1-5-32-544"): the account
  // or group name without its domain.
  virtual SysError LookupSidName(const u16string& sid, u16string* name) = 0;
};

// Forwards every call to its target; a test overrides one method.
class AccountsWrapper : public Accounts {
 public:
  explicit AccountsWrapper(Accounts* target) : target_(target) {}
  Accounts* target() const { return target_; }

  SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                           std::vector<u16string>* values, WmiStep* failed) override {
    return target_->QueryWmiStrings(wql, property, values, failed);
  }
  SysError LookupSidName(const u16string& sid, u16string* name) override {
    return target_->LookupSidName(sid, name);
  }

 private:
  Accounts* target_;
};

// The backend's production instance; lives for the whole process.
Accounts* DefaultAccounts();

}  // namespace kfp

#endif  // KFP_PLATFORM_ACCOUNTS_H_
