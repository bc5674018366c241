// A fresh machine image for one test: made in a temporary folder, installed
// with SetImageRoot, and the earlier image restored (and this one removed)
// at the end.
#ifndef KFP_TESTS_SUPPORT_POSIX_SCOPED_IMAGE_H_
#define KFP_TESTS_SUPPORT_POSIX_SCOPED_IMAGE_H_

#include <string>

namespace kfptest {

class ScopedImage {
 public:
  ScopedImage();
  ~ScopedImage();
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  // Writes a file of the image (folders made as needed).
  void Write(const std::string& relative, const std::string& content) const;
  // The file's content, empty when missing.
  std::string Read(const std::string& relative) const;

 private:
  std::string previous_;
  std::string root_;
};

}  // namespace kfptest

#endif
