# kav_module(<name> [DEPS libs...] [PRIVATE_DEPS libs...] [TEST_DEPS libs...] [EXCLUDE files...])
#
# One folder is one module: every *.cpp of the folder except *_test.cpp forms the
# static library kav_<name>; every *_test.cpp forms the test executable
# kav_<name>_tests, registered with CTest. New files need no CMake edit. Where the systems
# differ, a file ending in _posix.cpp (or _posix_test.cpp) is built only on POSIX systems and
# one ending in _windows.cpp (or _windows_test.cpp) only on Windows.
# -Wrestrict is off: g++ 12 reports a false positive in libstdc++'s own string
# concatenation at -O2 (GCC bug 105329), not in our code.
set(KAV_WARNINGS -Wall -Wextra -Wno-restrict)
# The test command turns warnings into errors for our own code (third-party headers are
# included as system headers and stay out of it).
option(KAV_WERROR "Treat warnings in our own code as errors" OFF)
if(KAV_WERROR)
  list(APPEND KAV_WARNINGS -Werror)
endif()
# With the sanitizers' instrumentation g++ 12 reports uninitialised reads inside
# libstdc++'s own <regex> and <functional> that a normal build does not.
if(KAV_SANITIZE)
  list(APPEND KAV_WARNINGS -Wno-maybe-uninitialized)
endif()

function(kav_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(WIN32)
    set(other_system "_posix(_test)?\\.cpp$")
  else()
    set(other_system "_windows(_test)?\\.cpp$")
  endif()
  list(FILTER srcs EXCLUDE REGEX ${other_system})
  list(FILTER tests EXCLUDE REGEX ${other_system})
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  foreach(x ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(kav_${name} STATIC ${srcs})
    target_include_directories(kav_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(kav_${name} PRIVATE ${KAV_WARNINGS})
    target_link_libraries(kav_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    # headers only so far
    add_library(kav_${name} INTERFACE)
    target_include_directories(kav_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kav_${name} INTERFACE ${M_DEPS} ${M_PRIVATE_DEPS})
  endif()
  if(KAV_BUILD_TESTS AND tests)
    add_executable(kav_${name}_tests ${tests})
    target_compile_options(kav_${name}_tests PRIVATE ${KAV_WARNINGS})
    target_link_libraries(kav_${name}_tests PRIVATE kav_${name} kav_testsupport ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(kav_${name}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                         PROPERTIES ENVIRONMENT "KAV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
