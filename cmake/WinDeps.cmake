# The libraries of the Windows build: static libraries that scripts/windows/build-deps made
# from Debian's source packages, under one folder (KAV_WIN_DEPS). The targets carry the
# names that the Debian build's find_package and pkg-config calls give, so the modules link
# the same way on both systems.
if(NOT EXISTS ${KAV_WIN_DEPS}/versions.txt)
  message(FATAL_ERROR "KAV_WIN_DEPS=${KAV_WIN_DEPS} holds no library build "
                      "(run scripts/windows/build-deps)")
endif()
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
set(_win_lib ${KAV_WIN_DEPS}/lib)
set(_win_inc ${KAV_WIN_DEPS}/include)

# kav_win_library(<target> <libraries (in link order)> [DEFINES ...] [LINK ...])
function(kav_win_library target)
  cmake_parse_arguments(L "" "" "LIBS;DEFINES;LINK;INCLUDES" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(paths)
  foreach(l ${L_LIBS})
    if(NOT EXISTS ${_win_lib}/lib${l}.a)
      message(FATAL_ERROR "${_win_lib}/lib${l}.a is missing")
    endif()
    list(APPEND paths ${_win_lib}/lib${l}.a)
  endforeach()
  target_include_directories(${target} SYSTEM INTERFACE ${_win_inc} ${L_INCLUDES})
  target_link_libraries(${target} INTERFACE ${paths} ${L_LINK})
  if(L_DEFINES)
    target_compile_definitions(${target} INTERFACE ${L_DEFINES})
  endif()
endfunction()

kav_win_library(SQLite::SQLite3 LIBS sqlite3)
kav_win_library(SQLiteCpp LIBS SQLiteCpp LINK SQLite::SQLite3)
kav_win_library(OpenSSL::Crypto LIBS crypto LINK ws2_32 gdi32 crypt32 advapi32 user32 bcrypt)
kav_win_library(ICU::data LIBS sicudt DEFINES U_STATIC_IMPLEMENTATION)
kav_win_library(ICU::uc LIBS sicuuc LINK ICU::data)
kav_win_library(ICU::i18n LIBS sicuin LINK ICU::uc)
kav_win_library(PkgConfig::PCRE2 LIBS pcre2-8 DEFINES PCRE2_STATIC)
kav_win_library(ZLIB::ZLIB LIBS z)
kav_win_library(PkgConfig::XLSXWRITER LIBS xlsxwriter LINK ZLIB::ZLIB OpenSSL::Crypto)
kav_win_library(nlohmann_json::nlohmann_json)
kav_win_library(mustache)
# The header-only form of the HTTP library, with gzip answers as in Debian's build (which
# also has TLS and Brotli; this program serves plain HTTP on loopback only).
kav_win_library(PkgConfig::HTTPLIB DEFINES CPPHTTPLIB_ZLIB_SUPPORT
                LINK ZLIB::ZLIB ws2_32 Threads::Threads)
kav_win_library(mupdf_static LIBS mupdf mupdf-third harfbuzz freetype openjp2 jpeg jbig2dec z
                DEFINES OPJ_STATIC)

if(KAV_BUILD_BENCH)
  message(FATAL_ERROR "The Windows build has no benchmarks: configure with -DKAV_BUILD_BENCH=OFF")
endif()
if(KAV_BUILD_TESTS)
  # Debian's googletest source (package googletest), built along; the tests run under Wine.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  find_program(KAV_WINE wine)
  if(KAV_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KAV_WINE})
  endif()
endif()
