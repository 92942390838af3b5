# The libraries of the Windows edition. The system provides WinHTTP, ODBC
# (odbc32), Winsock and the service and registry APIs; the rest is built from
# sources that scripts/build-windows.sh puts in ORLUNE_WINDOWS_DEPS_DIR:
#   include/nlohmann/    nlohmann-json (header-only)
#   include/httplib.h    cpp-httplib, the whole header (header-only mode)
#   sqlite3/sqlite3.c    the SQLite amalgamation and its header
# GoogleTest is built from Debian's googletest sources.
set(ORLUNE_WINDOWS_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Folder with the header-only libraries and the SQLite amalgamation for Windows")
set(ORLUNE_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")

foreach(_f include/nlohmann/json.hpp include/httplib.h sqlite3/sqlite3.c sqlite3/sqlite3.h)
  if(NOT EXISTS "${ORLUNE_WINDOWS_DEPS_DIR}/${_f}")
    message(FATAL_ERROR "${ORLUNE_WINDOWS_DEPS_DIR}/${_f} is missing: run scripts/build-windows.sh")
  endif()
endforeach()

# Texts handed to the narrow Windows APIs are UTF-16; the programs call the
# W functions explicitly.
# localtime_r and gmtime_r of the C runtime headers.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

add_library(orlune_win_nlohmann INTERFACE)
target_include_directories(orlune_win_nlohmann SYSTEM INTERFACE "${ORLUNE_WINDOWS_DEPS_DIR}/include")
add_library(nlohmann_json::nlohmann_json ALIAS orlune_win_nlohmann)

# cpp-httplib without OpenSSL: the status endpoint and the test servers speak
# plain HTTP; HTTPS to the cloud goes through WinHTTP.
add_library(orlune_win_httplib INTERFACE)
target_include_directories(orlune_win_httplib SYSTEM INTERFACE "${ORLUNE_WINDOWS_DEPS_DIR}/include")
target_link_libraries(orlune_win_httplib INTERFACE ws2_32 Threads::Threads)
set(HTTPLIB_LIBRARY orlune_win_httplib)
# The folders name OpenSSL beside cpp-httplib for the Linux build; on Windows
# these names link nothing.
add_library(OpenSSL::SSL INTERFACE IMPORTED)
add_library(OpenSSL::Crypto INTERFACE IMPORTED)

add_library(orlune_win_sqlite3 STATIC "${ORLUNE_WINDOWS_DEPS_DIR}/sqlite3/sqlite3.c")
target_include_directories(orlune_win_sqlite3 SYSTEM PUBLIC "${ORLUNE_WINDOWS_DEPS_DIR}/sqlite3")
target_compile_definitions(orlune_win_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
# Third-party source: its warnings are not ours to fix.
target_compile_options(orlune_win_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS orlune_win_sqlite3)

add_library(orlune_win_odbc INTERFACE)
target_link_libraries(orlune_win_odbc INTERFACE odbc32)
add_library(ODBC::ODBC ALIAS orlune_win_odbc)

# GoogleTest from its sources; its warnings are not ours to fix.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ORLUNE_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(_t gtest gtest_main gmock gmock_main)
  target_compile_options(${_t} PRIVATE -Wno-error)
  if(NOT TARGET GTest::${_t})
    add_library(GTest::${_t} ALIAS ${_t})
  endif()
endforeach()
