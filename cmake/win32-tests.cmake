# Windows test programs: the Win32 host's tests and the util tests, run under
# Wine by scripts/check-win32.sh. GoogleTest comes from Debian's source
# package (package googletest), built here with the cross compiler.
find_path(TOLV_GTEST_SOURCE googletest/CMakeLists.txt PATHS /usr/src/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOLV_GTEST_SOURCE)
  message(FATAL_ERROR "GoogleTest source not found in /usr/src/googletest (Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TOLV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Test code needs neither full optimisation nor debug information; without
# them it builds in half the time. The code under test keeps its flags.
set(_test_flags -O1 -g0)
target_compile_options(gtest PRIVATE ${_test_flags})
target_compile_options(gtest_main PRIVATE ${_test_flags})

file(GLOB _util_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/util/*.cpp)
# ICU, the reference these compare with, exists only in the Linux build.
list(FILTER _util_tests EXCLUDE REGEX "_icu_test\\.cpp$")
add_executable(test_util ${_util_tests})
target_include_directories(test_util PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_util PRIVATE tolv_util GTest::gtest_main)
target_compile_options(test_util PRIVATE ${_test_flags})
target_precompile_headers(test_util PRIVATE <gtest/gtest.h>)

# Its own main: the same program also serves as the child process of the
# process tests.
file(GLOB _win32_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/win32/*.cpp)
add_executable(test_win32 ${_win32_tests})
target_include_directories(test_win32 PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_win32 PRIVATE tolv_host GTest::gtest)
target_compile_options(test_win32 PRIVATE ${_test_flags})
# Every file includes the framework and windows.h: parse them once.
target_precompile_headers(test_win32 PRIVATE <gtest/gtest.h> ${CMAKE_SOURCE_DIR}/src/host/win32/win.hpp)
# wmain: the child reads its arguments as UTF-16, as Windows passes them.
target_link_options(test_win32 PRIVATE -municode)
