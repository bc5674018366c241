// Names of local accounts and groups.
#ifndef KFP_SYSINFO_ACCOUNTS_H_
#define KFP_SYSINFO_ACCOUNTS_H_

#include <string>

namespace kfp {

// The local name of the built-in Administrators group (S-1-5-32-544): the
// WMI Win32_Group query, else LookupAccountSid of the SID (WMI answers with
// no rows under Wine and on some systems). False, and `name` unchanged, when
// neither gives a name.
bool getGroupName(std::u16string* name);

}  // namespace kfp

#endif  // KFP_SYSINFO_ACCOUNTS_H_
