# The libraries of the Windows build, under the names the Linux build finds them by, so that
# the targets link the same way on both: header-only libraries from Debian's -dev packages
# (through their own include folder), and ICU, libsodium and minizip as cross-built by
# scripts/windows-deps.sh. Everything is linked statically: the executables import system
# DLLs only.
set(_deps "${QUORVANE_WINDOWS_DEPS}")
if(NOT EXISTS "${_deps}/stamp")
  message(FATAL_ERROR "the Windows libraries are missing: run scripts/windows-deps.sh first")
endif()

function(_quorvane_imported name)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE "${_deps}/include")
  if(ARG_LIBS)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
  if(ARG_DEFINES)
    target_compile_definitions(${name} INTERFACE ${ARG_DEFINES})
  endif()
endfunction()

_quorvane_imported(nlohmann_json::nlohmann_json)
_quorvane_imported(tl::expected)
_quorvane_imported(fmt::fmt DEFINES FMT_HEADER_ONLY)
_quorvane_imported(spdlog::spdlog DEFINES SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL LIBS fmt::fmt)
_quorvane_imported(ICU::uc DEFINES U_STATIC_IMPLEMENTATION LIBS "${_deps}/lib/libicuuc.a" advapi32)
_quorvane_imported(PkgConfig::SODIUM DEFINES SODIUM_STATIC LIBS "${_deps}/lib/libsodium.a" advapi32)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
_quorvane_imported(PkgConfig::MINIZIP LIBS "${_deps}/lib/libminizip.a" ZLIB::ZLIB)

# GoogleTest from Debian's source package of it (googletest), built here for Windows.
if(QUORVANE_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(_t IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
endif()
