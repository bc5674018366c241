// Seeds for a new corpus: a target's LLVMFuzzerInitialize writes its seed
// inputs into every corpus folder on the command line that is still empty,
// so that a first run starts from well-formed inputs.
#ifndef KFP_FUZZ_FUZZ_SEEDS_H_
#define KFP_FUZZ_FUZZ_SEEDS_H_

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kfpfuzz {

inline bool IsEmptyDir(const char* path) {
  DIR* d = opendir(path);
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  }
  closedir(d);
  return empty;
}

// One seed file; a seed that cannot be written is left out.
inline void WriteSeedFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// Calls write(folder) for each empty folder among the arguments (options
// start with '-').
template <typename Write>
void SeedEmptyCorpora(int argc, char** argv, Write write) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && IsEmptyDir(arg)) write(std::string(arg));
  }
}

// The same, for seeds given as (file name, content) pairs.
inline void SeedEmptyCorpora(int argc, char** argv,
                             const std::vector<std::pair<std::string, std::string>>& seeds) {
  SeedEmptyCorpora(argc, argv, [&](const std::string& dir) {
    for (const auto& seed : seeds) WriteSeedFile(dir + "/" + seed.first, seed.second);
  });
}

}  // namespace kfpfuzz

#endif  // KFP_FUZZ_FUZZ_SEEDS_H_
