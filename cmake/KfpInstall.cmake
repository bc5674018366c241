# Installation: the library, its public header and the host programs; a
# CMake package (find_package(kfpcore) gives kfpcore::kfpcore) and a
# pkg-config file for other build systems. The core's folders stay private.
include(CMakePackageConfigHelpers)

set(KFP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kfpcore)

install(TARGETS kfpcore EXPORT kfpcoreTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/kfpcore.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET FleetPatch)
  install(TARGETS FleetPatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET PatchNotifier)
  install(TARGETS PatchNotifier RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT kfpcoreTargets NAMESPACE kfpcore:: DESTINATION ${KFP_CMAKE_DIR})
configure_package_config_file(cmake/kfpcoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kfpcoreConfig.cmake INSTALL_DESTINATION ${KFP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kfpcoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kfpcoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kfpcoreConfigVersion.cmake
        DESTINATION ${KFP_CMAKE_DIR})

# The prefix as seen from the .pc file, so that an installed tree can move.
file(RELATIVE_PATH KFP_PC_UP /kfp/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kfp)
string(REGEX REPLACE "/$" "" KFP_PC_UP "${KFP_PC_UP}")
set(KFP_PC_PREFIX "\${pcfiledir}/${KFP_PC_UP}")
configure_file(cmake/kfpcore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kfpcore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kfpcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
