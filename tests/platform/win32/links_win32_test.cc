// A folder junction reports itself (reparse point) and is removed as a link,
// never through to its target. Wine cannot make junctions: the test says so
// and skips there.
#include "platform/win32/windows_h.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace {

using namespace kfp;

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// REPARSE_DATA_BUFFER of a mount point, which the SDK keeps in a DDK header.
struct MountPointBuffer {
  // The tag, data_length and reserved fields form an 8-byte header that data_length leaves out of
  // its count.
  DWORD tag;
  WORD data_length;
  WORD reserved;
  // Offsets are in bytes from the start of path, and lengths are in bytes without the terminating
  // null.
  WORD substitute_offset, substitute_length, print_offset, print_length;
  // Holds the substitute name, then the print name, each with its null. The first is 4 characters
  // longer than the target, so a target of n characters needs 2n + 6 places: with 524 here, n may
  // be at most 259.
  wchar_t path[2 * MAX_PATH + 4];
};

// Turns the empty folder `link` into a junction to `target`.
DWORD MakeJunction(const std::u16string& link, const std::u16string& target) {
  std::u16string substitute = u"\\??\\" + target;
  MountPointBuffer b = {};
  WORD sub_bytes = static_cast<WORD>(substitute.size() * 2);
  WORD print_bytes = static_cast<WORD>(target.size() * 2);
  b.tag = IO_REPARSE_TAG_MOUNT_POINT;
  b.substitute_length = sub_bytes;
  b.print_offset = static_cast<WORD>(sub_bytes + 2);
  b.print_length = print_bytes;
  std::memcpy(b.path, substitute.c_str(), sub_bytes);
  std::memcpy(reinterpret_cast<char*>(b.path) + sub_bytes + 2, target.c_str(), print_bytes);
  b.data_length = static_cast<WORD>(8 + sub_bytes + 2 + print_bytes + 2);
  HANDLE h = CreateFileW(W(link), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD got = 0;
  DWORD rc =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, b.data_length + 8, nullptr, 0, &got, nullptr)
          ? 0
          : GetLastError();
  CloseHandle(h);
  return rc;
}

TEST(LinksTest, JunctionReportsItselfAndIsRemovedAsALink) {
  kfptest::ScratchFolder dir;
  std::u16string target = dir / u"target";
  std::u16string link = dir / u"link";
  kfptest::MakeDirs(target);
  // This file is the witness: it is read through the link, and again at its own path after the
  // link is removed.
  ASSERT_TRUE(kfptest::WriteBytes(target + u"\\keep.txt", "keep"));
  ASSERT_TRUE(Sys().files->CreateDirectory(link).ok());
  DWORD rc = MakeJunction(link, target);
  if (rc != 0) {
    GTEST_SKIP() << "this system cannot make junctions (error " << rc << ")";
  }
  EXPECT_EQ(kfptest::ReadBytes(link + u"\\keep.txt"), "keep");  // it leads there

  uint32_t attributes = 0;
  ASSERT_TRUE(Sys().files->GetAttributes(link, &attributes));
  EXPECT_TRUE(attributes & kAttrReparsePoint);
  EXPECT_TRUE(attributes & kAttrDirectory);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Sys().files->ListDirectory(dir.path(), &entries).ok());
  bool listed = false;
  for (const auto& e : entries) {
    // The listing must give the link's own attributes too, not those of the folder it leads to.
    if (e.name == u"link") {
      listed = true;
      EXPECT_TRUE(e.attributes & kAttrReparsePoint);
    }
  }
  EXPECT_TRUE(listed);

  ASSERT_TRUE(Sys().files->RemoveDirectory(link).ok());
  EXPECT_FALSE(Sys().files->GetAttributes(link, &attributes));
  EXPECT_EQ(kfptest::ReadBytes(target + u"\\keep.txt"), "keep");
}

}  // namespace
