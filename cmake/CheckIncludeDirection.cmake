# Checks that the include path of each folder's library stops a dependency
# against the direction of the folders. For each pair "<folder>:<other>"
# below, a probe that includes a header of <other> is compiled with the
# flags of a source of <folder> (from compile_commands.json) and must fail
# because the header is not found; a probe including a header of the
# folder itself must compile, which shows the probe uses working flags.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -P CheckIncludeDirection.cmake
cmake_minimum_required(VERSION 3.20)

set(_forbidden
    core:platform core:logging
    platform:logging
    logging:config
    config:notify config:api
    api:config api:notify
    rpro:sync rpro:api rpro:notify
    sync:service)

file(READ "${BUILD_DIR}/compile_commands.json" _db)
string(JSON _count LENGTH "${_db}")

# The compile command of the first source of <folder>'s library, as a list.
function(command_of folder var)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _file GET "${_db}" ${_i} file)
    string(JSON _command GET "${_db}" ${_i} command)
    if(_file MATCHES "^${SOURCE_DIR}/${folder}/[^/]+\\.cpp$"
       AND _command MATCHES "/orlune_${folder}\\.dir/")
      separate_arguments(_args UNIX_COMMAND "${_command}")
      set(_kept)
      set(_skip OFF)
      foreach(_a ${_args})
        if(_skip)
          set(_skip OFF)
        elseif(_a STREQUAL "-o" OR _a STREQUAL "-c")
          set(_skip ON)
        else()
          list(APPEND _kept "${_a}")
        endif()
      endforeach()
      set(${var} "${_kept}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No compile command of a source of ${folder}/ in ${BUILD_DIR}/compile_commands.json")
endfunction()

# Compiles a probe that includes "<header>" with <command>; sets <var> to the
# compiler's output and <ok> to whether it compiled.
function(probe command header var ok)
  set(_probe "${BUILD_DIR}/include-direction-probe.cpp")
  file(WRITE "${_probe}" "#include \"${header}\"\n")
  execute_process(COMMAND ${command} -fsyntax-only "${_probe}"
                  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE _result
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  set(${var} "${_out}" PARENT_SCOPE)
  if(_result EQUAL 0)
    set(${ok} ON PARENT_SCOPE)
  else()
    set(${ok} OFF PARENT_SCOPE)
  endif()
endfunction()

# The first header of <folder>, as it is written in an include.
function(header_of folder var)
  file(GLOB _headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h")
  list(FILTER _headers EXCLUDE REGEX "_win\\.h$")
  list(SORT _headers)
  list(GET _headers 0 _first)
  set(${var} "${_first}" PARENT_SCOPE)
endfunction()

set(_failures 0)
set(_checked)
foreach(_pair ${_forbidden})
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _folder)
  list(GET _pair 1 _other)
  command_of(${_folder} _command)
  if(NOT _folder IN_LIST _checked)
    list(APPEND _checked ${_folder})
    header_of(${_folder} _own)
    probe("${_command}" "${_own}" _out _ok)
    if(NOT _ok)
      message(SEND_ERROR "${_folder}/ cannot include its own ${_own}:\n${_out}")
      math(EXPR _failures "${_failures} + 1")
    endif()
  endif()
  header_of(${_other} _header)
  probe("${_command}" "${_header}" _out _ok)
  string(REPLACE "." "\\." _pattern "${_header}")
  if(_ok OR NOT _out MATCHES "${_pattern}")
    message(SEND_ERROR "${_folder}/ can include ${_header}, against the direction of the folders")
    math(EXPR _failures "${_failures} + 1")
  else()
    message(STATUS "${_folder}/ does not see ${_other}/")
  endif()
endforeach()
file(REMOVE "${BUILD_DIR}/include-direction-probe.cpp")
if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} include direction checks failed")
endif()
