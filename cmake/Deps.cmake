# Every third-party library comes from a Debian package (scripts/install-deps); for Windows,
# from Debian's source packages, cross-built by scripts/windows/build-deps.
if(KAV_WIN_DEPS)
  include(${CMAKE_CURRENT_LIST_DIR}/WinDeps.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
if(KAV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KAV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(MUPDF REQUIRED mupdf)
pkg_check_modules(HARFBUZZ REQUIRED harfbuzz)

# MuPDF is static only; its .pc file lists no dependencies of its own.
add_library(mupdf_static INTERFACE)
target_include_directories(mupdf_static SYSTEM INTERFACE ${MUPDF_INCLUDE_DIRS})
target_link_libraries(mupdf_static INTERFACE ${MUPDF_STATIC_LDFLAGS} ${HARFBUZZ_LDFLAGS})

# kainjow mustache is header only and ships no CMake or pkg-config file.
find_path(MUSTACHE_INCLUDE_DIR kainjow/mustache.hpp REQUIRED)
add_library(mustache INTERFACE)
target_include_directories(mustache SYSTEM INTERFACE ${MUSTACHE_INCLUDE_DIR})
