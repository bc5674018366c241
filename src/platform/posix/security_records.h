// Owner and access lists of the posix machine image.
#ifndef KFP_PLATFORM_POSIX_SECURITY_RECORDS_H_
#define KFP_PLATFORM_POSIX_SECURITY_RECORDS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kfp {
namespace posix {

// Owner and access list of a path. Windows keeps them on every file; the
// image keeps them in <image>/security/, one record per path beside the
// tree (`<drive path>.acl`), text lines:
//   owner=ACCOUNT
//   dacl                      the list below replaces "everyone may"
//   allow=ACCOUNT:0xMASK      any number of entries
// A path without a record belongs to the process's account and grants
// everything. Deleting a file or folder, or changing its attributes, needs
// DELETE or FILE_WRITE_ATTRIBUTES from the list; the owner may always
// replace the list; taking ownership needs the take-ownership privilege,
// which the process has unless <image>/system/unelevated exists, or
// WRITE_OWNER from the list.
struct SecurityRecord {
  std::string owner;  // empty: the process's account
  bool has_dacl = false;
  std::vector<std::pair<std::string, uint32_t>> allow;
};
bool ReadSecurityRecord(const std::string& native, SecurityRecord* record);
bool WriteSecurityRecord(const std::string& native, const SecurityRecord& record);
// Forgets the record of a path that went away (and the records below it).
void DropSecurityRecord(const std::string& native);
// Moves the record with the path it belongs to.
void MoveSecurityRecord(const std::string& from, const std::string& to);
// Whether the process's account is granted `access` on the path.
bool SecurityGrants(const std::string& native, uint32_t access);
constexpr uint32_t kAccessDelete = 0x00010000;
constexpr uint32_t kAccessWriteAttributes = 0x00000100;
constexpr uint32_t kAccessWriteDac = 0x00040000;
constexpr uint32_t kAccessWriteOwner = 0x00080000;
constexpr uint32_t kAccessGenericAll = 0x10000000;
constexpr uint32_t kAccessGenericWrite = 0x40000000;

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_SECURITY_RECORDS_H_
