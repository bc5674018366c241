# Libraries each backend does its real work with.
add_library(kfp_platform_deps INTERFACE)
if(WIN32)
  target_link_libraries(kfp_platform_deps INTERFACE
    advapi32 shell32 user32 ole32 oleaut32 uuid wintrust)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(kfp_platform_deps INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endif()

# Ciphers, hashes and signatures; zlib for the core's own ZIP reader. The
# Windows build links zlib statically (-static picks libz.a).
if(WIN32)
  target_link_libraries(kfp_platform_deps INTERFACE crypt32 bcrypt z)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ZLIB REQUIRED)
  target_link_libraries(kfp_platform_deps INTERFACE OpenSSL::Crypto ZLIB::ZLIB)
endif()

# HTTP client: WinINet on Windows, libcurl on posix. The posix backend
# loads libcurl at its first use (dlopen), so only its header is needed here.
if(WIN32)
  target_link_libraries(kfp_platform_deps INTERFACE wininet)
else()
  find_package(CURL REQUIRED)
  target_include_directories(kfp_platform_deps INTERFACE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
endif()

# Client ids of the usage events: RPC UUIDs on Windows.
if(WIN32)
  target_link_libraries(kfp_platform_deps INTERFACE rpcrt4)
endif()

# Device enumeration: SetupAPI and the configuration manager on Windows.
if(WIN32)
  target_link_libraries(kfp_platform_deps INTERFACE setupapi cfgmgr32)
endif()

# XML DOM: MSXML through COM on Windows (ole32, oleaut32 above), libxml2 on posix.
if(NOT WIN32)
  find_package(LibXml2 REQUIRED)
  target_link_libraries(kfp_platform_deps INTERFACE LibXml2::LibXml2)
endif()
