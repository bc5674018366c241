// Running a test inside a host process for real: a copy of the test program
// under the host's name, in the host's folder.
#ifndef KFP_TESTS_SUPPORT_HOST_COPY_H_
#define KFP_TESTS_SUPPORT_HOST_COPY_H_

#include <string>

namespace kfptest {

// In the test program: copies it to <folder>\<program>, runs the current
// test there (same machine, same filter of one test), removes the copy and
// fails the test when the copy's run failed; false. Inside the copy: true,
// the test goes on. Use as `if (!kfptest::InHostCopy(folder, name)) return;`
// at the top of a test, before it touches the system.
bool InHostCopy(const std::u16string& folder, const char16_t* program);

}  // namespace kfptest

#endif  // KFP_TESTS_SUPPORT_HOST_COPY_H_
