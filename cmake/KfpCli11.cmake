# CLI11, the header-only argument parser of the host programs and tools.
# The cross compiler must not see the rest of the build machine's
# /usr/include, so it gets a folder holding only CLI/.
if(TARGET kfp_cli11)
  return()
endif()
find_path(KFP_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KFP_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${KFP_CLI11_INCLUDE})
file(CREATE_LINK ${KFP_CLI11_DIR}/CLI ${KFP_CLI11_INCLUDE}/CLI SYMBOLIC)
add_library(kfp_cli11 INTERFACE)
target_include_directories(kfp_cli11 SYSTEM INTERFACE ${KFP_CLI11_INCLUDE})
target_include_directories(kfp_cli11 INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tools/cli)
