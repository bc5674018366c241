// The posix backend's one errno table: what each errno becomes, with errno
// kept beside.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_util.h"
#include "platform/posix/image.h"
#include "support/posix/scoped_image.h"

namespace {

using namespace kfp;
using kfp::posix::FromErrno;

// Checks how errno values become Windows codes, first by walking a table with the errno alone,
// then with a path that decides between two codes for ENOENT. Both tests also look at native,
// which must keep the errno that went in: EACCES, EPERM, EROFS and EISDIR all share one code and
// can only be told apart there.
TEST(ErrnoTable, EachErrnoHasItsWindowsCode) {
  struct Case {
    int err;
    uint32_t code;
  } cases[] = {
      {0, kErrSuccess},
      {ENOTDIR, kErrPathNotFound},
      {EACCES, kErrAccessDenied},
      {EPERM, kErrAccessDenied},
      {EROFS, kErrAccessDenied},
      {EISDIR, kErrAccessDenied},
      {EEXIST, kErrFileExists},
      {ENOTEMPTY, kErrDirNotEmpty},
      {ENOSPC, kErrDiskFull},
      {EDQUOT, kErrDiskFull},
      {EBUSY, kErrSharingViolation},
      {ETXTBSY, kErrSharingViolation},
      {ENAMETOOLONG, kErrFilenameExcedRange},
      {EMFILE, kErrTooManyOpenFiles},
      {ENFILE, kErrTooManyOpenFiles},
      {ENOMEM, kErrNotEnoughMemory},
      {EINVAL, kErrInvalidParameter},
      {EXDEV, kErrNotSameDevice},
      {ELOOP, kErrCantResolveFilename},
      {EBADF, kErrInvalidHandle},
      {ENOTSUP, kErrNotSupported},
      {EIO, kErrGenFailure},
      {ENOENT, kErrFileNotFound},
  };
  for (const Case& c : cases) {
    // All rows fail on the same source lines, so the trace adds the errno to the message.
    SCOPED_TRACE(c.err);
    SysError e = FromErrno(c.err);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.native, c.err);
  }
}

// A missing file is "file not found" only where its folder exists.
TEST(ErrnoTable, MissingFileOrMissingFolder) {
  kfptest::ScopedImage image;
  const std::string folder = kfp::posix::ImagePath("C/errno-table");
  ASSERT_TRUE(kfp::posix::MakeDirs(folder));
  EXPECT_EQ(FromErrno(ENOENT, folder + "/missing.txt").code, kErrFileNotFound);
  // The folder "gone" is never created, so the same errno gets the other code. The parent folder
  // is what decides.
  EXPECT_EQ(FromErrno(ENOENT, folder + "/gone/missing.txt").code, kErrPathNotFound);
  EXPECT_EQ(FromErrno(ENOENT, folder + "/gone/missing.txt").native, ENOENT);
}

}  // namespace
