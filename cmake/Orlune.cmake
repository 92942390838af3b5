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

# Include views. Sources include headers by folder from the source root
# ("core/Text.h"). Each folder has a view in the build tree,
# include/<folder>/, holding one link, <folder>, to the source folder. A
# target's include path is the views of the folders it may include: its own
# folder and those of the libraries it links (their views come with them as
# usage requirements). An include of any other folder is not found, so a
# dependency against the direction of the folders fails to compile. Where no
# links can be made, every view is the source root and nothing is checked.
set(ORLUNE_INCLUDE_VIEWS "${CMAKE_BINARY_DIR}/include")

# orlune_folder_view(<folder> <var>)
# Makes the view of <folder> (a path under the source root) and stores its
# directory in <var>.
function(orlune_folder_view folder var)
  set(_view "${ORLUNE_INCLUDE_VIEWS}/${folder}")
  set(_link "${_view}/${folder}")
  set(_target "${CMAKE_SOURCE_DIR}/${folder}")
  if(IS_SYMLINK "${_link}")
    file(READ_SYMLINK "${_link}" _current)
    if(_current STREQUAL _target)
      set(${var} "${_view}" PARENT_SCOPE)
      return()
    endif()
    file(REMOVE "${_link}")
  endif()
  get_filename_component(_parent "${_link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_parent}")
  file(CREATE_LINK "${_target}" "${_link}" RESULT _result SYMBOLIC)
  if(NOT _result EQUAL 0)
    if(NOT ORLUNE_VIEWS_WARNED)
      message(WARNING "No links in ${ORLUNE_INCLUDE_VIEWS} (${_result}): every folder sees "
                      "every other, and includes against the direction of the folders build")
      set(ORLUNE_VIEWS_WARNED ON CACHE INTERNAL "")
    endif()
    set(${var} "${CMAKE_SOURCE_DIR}" PARENT_SCOPE)
    return()
  endif()
  set(${var} "${_view}" PARENT_SCOPE)
endfunction()

# orlune_sees(<target> <folders...>)
# Lets <target> include the headers of <folders> without linking their
# libraries: for programs and tests that build a folder's sources themselves
# or use a header alone.
function(orlune_sees target)
  foreach(_folder ${ARGN})
    orlune_folder_view(${_folder} _view)
    target_include_directories(${target} PRIVATE "${_view}")
  endforeach()
endfunction()

# orlune_subsystem(<target> [PUBLIC <libs...>] [PRIVATE <libs...>])
# Builds every .cpp of the current folder that belongs to the platform into a
# static library <target>, which includes from its own folder and the
# libraries it links. PUBLIC: what the folder's headers include, which its
# users see too; PRIVATE: what only its sources include.
function(orlune_subsystem target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH _folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  orlune_folder_view(${_folder} _view)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  orlune_platform_sources(_srcs ${_srcs})
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC "${_view}")
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${_view}")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# orlune_test(<name> DEPS <libs...> [LINUX_ONLY <files...>])
# Builds every .cpp of the current folder into one GoogleTest executable and
# registers its tests with CTest. The program includes from tests/ and from
# the libraries it links. The LINUX_ONLY files (names in the folder)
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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orlune_test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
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
