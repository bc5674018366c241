# Installs the built tree into a temporary prefix, then builds and runs a
# small project outside the tree against it, once through
# find_package(kfpcore) and once through pkg-config. Everything it made is
# removed at the end, whether the check passed or not.
#
#   cmake -DKFP_BUILD_DIR=... -DKFP_CONSUMER_DIR=... [-DKFP_SANITIZE=ON]
#         [-DKFP_GENERATOR=Ninja] [-DKFP_C_COMPILER=cc] -P check_install.cmake
cmake_minimum_required(VERSION 3.20)

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp_root "$ENV{TMPDIR}")
else()
  set(tmp_root "/tmp")
endif()
string(RANDOM LENGTH 10 tag)
set(work "${tmp_root}/kfp-install-${tag}")
set(prefix "${work}/prefix")
set(failure "")

set(flags "")
if(KFP_SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
# The library's constructor opens the machine image: a fresh one of our own.
set(run_env "KFP_MACHINE_IMAGE=${work}/machine" "ASAN_OPTIONS=detect_leaks=0")

macro(step what)
  if(failure STREQUAL "")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      set(failure "${what} failed (${rc}):\n${out}\n${err}")
    endif()
  endif()
endmacro()

file(MAKE_DIRECTORY "${work}")
step("install" ${CMAKE_COMMAND} --install "${KFP_BUILD_DIR}" --prefix "${prefix}")

# Only the public header is installed; the core's folders stay private.
if(failure STREQUAL "")
  file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*")
  if(NOT headers STREQUAL "kfpcore.h")
    set(failure "installed headers are '${headers}', expected only kfpcore.h")
  endif()
  file(GLOB_RECURSE target_files "${prefix}/*/kfpcoreTargets*.cmake")
  foreach(f ${target_files})
    file(READ "${f}" text)
    if(text MATCHES "/src[/;\"]")
      set(failure "${f} exports a source folder")
    endif()
  endforeach()
endif()

set(generator_args "")
if(KFP_GENERATOR)
  set(generator_args -G "${KFP_GENERATOR}")
endif()
set(compiler_args "")
if(KFP_C_COMPILER)
  set(compiler_args "-DCMAKE_C_COMPILER=${KFP_C_COMPILER}")
endif()
step("configure the consumer" ${CMAKE_COMMAND} -S "${KFP_CONSUMER_DIR}" -B "${work}/build"
     ${generator_args} ${compiler_args} "-DCMAKE_PREFIX_PATH=${prefix}"
     "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
step("build the consumer" ${CMAKE_COMMAND} --build "${work}/build")
step("run the consumer" ${CMAKE_COMMAND} -E env ${run_env} "${work}/build/kfp_consumer")

# The same program built from the pkg-config file alone.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG AND failure STREQUAL "")
  file(GLOB_RECURSE pc_files "${prefix}/*/kfpcore.pc")
  if(NOT pc_files)
    set(failure "no kfpcore.pc installed")
  else()
    list(GET pc_files 0 pc)
    get_filename_component(pc_dir "${pc}" DIRECTORY)
    set(pc_env "PKG_CONFIG_PATH=${pc_dir}" "PKG_CONFIG_LIBDIR=${pc_dir}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${pc_env} ${PKG_CONFIG} --cflags --libs kfpcore
                    RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      set(failure "pkg-config kfpcore failed: ${err}")
    else()
      separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
      separate_arguments(san UNIX_COMMAND "${flags}")
      set(cc "${KFP_C_COMPILER}")
      if(NOT cc)
        set(cc cc)
      endif()
      step("compile with pkg-config" ${cc} -std=c11 ${san} "${KFP_CONSUMER_DIR}/consumer.c"
           ${pc_flags} -o "${work}/kfp_consumer_pc")
      get_filename_component(libdir "${pc_dir}" DIRECTORY)
      step("run the pkg-config build" ${CMAKE_COMMAND} -E env ${run_env}
           "LD_LIBRARY_PATH=${libdir}" "${work}/kfp_consumer_pc")
    endif()
  endif()
endif()

file(REMOVE_RECURSE "${work}")
if(EXISTS "${work}")
  set(failure "${failure}\ncould not remove ${work}")
endif()
if(NOT failure STREQUAL "")
  message(FATAL_ERROR "${failure}")
endif()
message(STATUS "installed kfpcore found with find_package and pkg-config, linked and called")
