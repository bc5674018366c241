/*
 * Gives a test its own image root: construction swaps a new temporary folder in, destruction puts
 * the earlier root back and deletes the folder. Since each object remembers the root it replaced,
 * nested ones must end in reverse order of creation.
 */
#include "support/posix/scoped_image.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/image.h"

namespace kfptest {

ScopedImage::ScopedImage() : previous_(kfp::posix::ImageRoot()) {
  char tmpl[] = "/tmp/kfp-scoped-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) abort();
  root_ = dir;
  kfp::posix::SetImageRoot(root_);
}

ScopedImage::~ScopedImage() {
  kfp::posix::SetImageRoot(previous_);
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void ScopedImage::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p(Path(relative));
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream(p, std::ios::binary) << content;
}

std::string ScopedImage::Read(const std::string& relative) const {
  std::ifstream f(Path(relative), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kfptest
