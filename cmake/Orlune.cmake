# Helpers shared by the folder CMakeLists files.

# orlune_platform_sources(<var> <files...>)
# Keeps the files that belong to the platform being built: a name ending in
# "_win.cpp" is the Windows implementation, one ending in "_posix.cpp" the
# Linux one; every other file builds everywhere.
function(orlune_platform_sources var)
  set(_kept)
  foreach(_f ${ARGN})
    if(WIN32 AND _f MATCHES "_posix(_test)?\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND _f MATCHES "_win(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND _kept ${_f})
  endforeach()
  set(${var} ${_kept} PARENT_SCOPE)
endfunction()

# orlune_subsystem(<target> DEPS <libs...>)
# Builds every .cpp of the current folder that belongs to the platform into a
# static library <target>.
function(orlune_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  orlune_platform_sources(_srcs ${_srcs})
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orlune_test(<name> DEPS <libs...> [LINUX_ONLY <files...>])
# Builds every .cpp of the current folder into one GoogleTest executable and
# registers its tests with CTest. The LINUX_ONLY files (names in the folder)
# need Linux facilities and stay out of the Windows build.
function(orlune_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;LINUX_ONLY" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  orlune_platform_sources(_srcs ${_srcs})
  if(WIN32)
    foreach(_f ${ARG_LINUX_ONLY})
      list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
    endforeach()
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Windows programs built here run under Wine, which sees this machine's
  # root folder as drive Z:.
  set(_drive "")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(_drive "Z:")
  endif()
  target_compile_definitions(${name} PRIVATE ORLUNE_BIN_DIR="${_drive}${CMAKE_BINARY_DIR}/bin"
                                             ORLUNE_SOURCE_DIR="${_drive}${CMAKE_SOURCE_DIR}")
  # Cross-built test programs cannot be listed here; scripts/test-windows.sh
  # runs them.
  if(NOT CMAKE_CROSSCOMPILING)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
