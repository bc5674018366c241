// Starting the test helper program kfp_testproc as a second process.
#ifndef KFP_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KFP_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace kfptest {

class Child {
 public:
  // Starts kfp_testproc from the build's bin folder with `args`; extra
  // environment entries ("NAME=value") apply to the child only.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Starts another program of the build's bin folder by its file name, or
  // the program at a path (".exe" is added on Windows when missing).
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {});
  ~Child();  // kills the child if it still runs
  bool started() const { return started_; }
  // Waits for the child to end; its exit code, or -1.
  int Wait();

 private:
  bool started_ = false;
  long long pid_ = 0;
  void* handle_ = nullptr;
};

// Runs a program of the build's bin folder to its end with its standard
// output in `out`; its exit code, or -1 when it could not be started.
int RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                  std::string* out, const std::vector<std::string>& env = {});

// A fresh native temporary folder; it goes, with what it holds, when the
// current test ends (RemoveTempFolders, called by the test program).
std::string TempDir();
void RememberTempFolder(const std::string& path);
void ForgetTempFolder(const std::string& path);  // kept past the current test
void RemoveTempFolders();
void RemoveFolderTree(const std::string& path);
// Waits up to `ms` for a file to exist.
bool WaitForFile(const std::string& path, int ms);
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

}  // namespace kfptest

#endif
