#include "sysinfo/accounts.h"

#include <vector>

#include "diag/trace.h"
#include "platform/accounts.h"
#include "platform/platform.h"

namespace kfp {

namespace {
// The query text in getGroupName spells out the same SID, so change both together.
constexpr const char16_t* kAdministratorsSid = u"S-1-5-32-544";
}  // namespace

bool getGroupName(std::u16string* name) {
  Accounts* accounts = Sys().accounts;
  std::vector<std::u16string> names;
  WmiStep failed = WmiStep::kNone;
  SysError e = accounts->QueryWmiStrings(
      u"SELECT * FROM Win32_Group Where LocalAccount = TRUE And SID = 'S-1-5-32-544'", u"Name",
      &names, &failed);
  unsigned hr = static_cast<unsigned>(e.native);
  if (!e.ok()) {
    switch (failed) {
      case WmiStep::kComInit:
      case WmiStep::kLocator:
        Dbg_Print("Failed to create IWbemLocator object. Err code = 0x%X", hr);
        break;
      case WmiStep::kConnect: Dbg_Print("Could not connect. Error code = 0x%X", hr); break;
      case WmiStep::kProxyBlanket:
        Dbg_Print("Connected to ROOT\\CIMV2 WMI namespace");
        Dbg_Print("Could not set proxy blanket. Error code = 0x%X", hr);
        break;
      case WmiStep::kQuery:
      case WmiStep::kNone:
        Dbg_Print("Connected to ROOT\\CIMV2 WMI namespace");
        Dbg_Print("Query for the Administrators group failed. Error code = 0x%X", hr);
        break;
    }
  } else {
    Dbg_Print("Connected to ROOT\\CIMV2 WMI namespace");
  }
  // A later object replaces an earlier one.
  bool found = false;
  for (const auto& n : names) {
    if (n.empty()) continue;
    *name = n;
    found = true;
  }
  if (found) return true;

  // No row (or no WMI): ask for the SID's name directly, so that a success
  // always comes with a name.
  std::u16string looked_up;
  if (accounts->LookupSidName(kAdministratorsSid, &looked_up).ok() && !looked_up.empty()) {
    *name = looked_up;
    return true;
  }
  return false;
}

}  // namespace kfp
