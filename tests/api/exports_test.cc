// The built library exports exactly the names of its module-definition
// file, undecorated, and they resolve when the library is loaded.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace {

std::vector<std::string> DefNames() {
  std::ifstream def(kfptest::SourceDir() + "/src/api/kfpcore.def");
  std::vector<std::string> names;
  std::string line;
  bool in_exports = false;
  while (std::getline(def, line)) {
    std::istringstream ss(line);
    std::string word;
    if (!(ss >> word)) continue;
    if (word == "EXPORTS") {
      in_exports = true;
    } else if (in_exports && word[0] != ';') {
      names.push_back(word);
    }
  }
  return names;
}

TEST(Exports, EveryListedNameResolvesInTheBuiltLibrary) {
  std::vector<std::string> names = DefNames();
  ASSERT_FALSE(names.empty());
#ifdef _WIN32
  std::string lib = kfptest::BuildDir() + "/bin/kfpcore.dll";
#else
  std::string lib = "Z:" + kfptest::BuildDir() + "/bin/libkfpcore.so";
#endif
  std::u16string path = kfp::FromUtf8(lib);
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  std::unique_ptr<kfp::Library> library;
  ASSERT_TRUE(kfp::Sys().process->LoadLibrary(path, &library).ok()) << lib;
  for (const auto& name : names) {
    EXPECT_NE(library->Symbol(name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(library->Symbol("_DoNothingWhenExiting"), nullptr);
}

}  // namespace
