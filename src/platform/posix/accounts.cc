// Accounts on Linux: group names come from the machine image,
//   <image>/system/groups/<SID>   the name (UTF-8, first line)
// standing for both the WMI Win32_Group rows and LookupAccountSid.
#include "platform/accounts.h"

#include <string>

#include "base/text.h"
#include "platform/posix/file_util.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {
namespace {

constexpr const char16_t* kAdministratorsSid = u"S-1-5-32-544";

// The first line of the image's file for `sid`; false when there is none.
bool ImageGroupName(const u16string& sid, u16string* name) {
  // A SID is "S-" and digits and dashes; anything else names no file.
  if (!StartsWith(sid, u"S-")) return false;
  for (char16_t c : sid.substr(2)) {
    if (c != u'-' && (c < u'0' || c > u'9')) return false;
  }
  std::string data;
  if (!ReadWholeFile(ImagePath("system/groups/" + ToUtf8(sid)), &data)) return false;
  size_t end = data.find_first_of("\r\n");
  if (end != std::string::npos) data.resize(end);
  if (data.empty()) return false;
  *name = FromUtf8(data);
  return true;
}

// The text between the quotes of "SID = '...'" in a WQL query.
u16string SidOfQuery(const u16string& wql) {
  size_t at = wql.find(u"SID = '");
  if (at == u16string::npos) return u16string();
  at += 7;
  size_t end = wql.find(u'\'', at);
  return end == u16string::npos ? u16string() : wql.substr(at, end - at);
}

class PosixAccounts : public Accounts {
 public:
  // Linux has no WMI; a Win32_Group query by SID answers from the image,
  // with no rows when the image does not name the group.
  SysError QueryWmiStrings(const u16string& wql, const u16string& property,
                           std::vector<u16string>* values, WmiStep* failed) override {
    values->clear();
    *failed = WmiStep::kNone;
    u16string name;
    if (wql.find(u"Win32_Group") != u16string::npos && property == u"Name" &&
        ImageGroupName(SidOfQuery(wql), &name)) {
      values->push_back(name);
    }
    return SysError::Ok();
  }

  SysError LookupSidName(const u16string& sid, u16string* name) override {
    if (ImageGroupName(sid, name)) return SysError::Ok();
    if (sid == kAdministratorsSid) {
      *name = u"Administrators";
      return SysError::Ok();
    }
    return SysError::Of(kErrNoneMapped, kErrNoneMapped);
  }
};

}  // namespace
}  // namespace posix

Accounts* DefaultAccounts() {
  static posix::PosixAccounts accounts;
  return &accounts;
}

}  // namespace kfp
