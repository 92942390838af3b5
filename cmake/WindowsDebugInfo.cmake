# The Windows programs without their debug information: after each link the
# DWARF sections move to .debug/<program>.exe.debug beside the program in the
# build folder (where gdb finds them through the program's debug link), and
# the program itself is stripped of them. The installer takes only the
# programs. orlune_embed_file_version calls it for every program it marks.
if(NOT WIN32)
  function(orlune_separate_debug_info)
  endfunction()
  return()
endif()

set(_prefix "${ORLUNE_MINGW_PREFIX}")
if(NOT _prefix)
  set(_prefix x86_64-w64-mingw32)
endif()
find_program(ORLUNE_OBJCOPY NAMES ${_prefix}-objcopy objcopy REQUIRED)

# orlune_separate_debug_info(<target> ...): for executable targets of the
# calling folder.
function(orlune_separate_debug_info)
  foreach(_target ${ARGN})
    set(_exe "$<TARGET_FILE:${_target}>")
    set(_debug "$<TARGET_FILE_DIR:${_target}>/.debug/$<TARGET_FILE_NAME:${_target}>.debug")
    add_custom_command(TARGET ${_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${_target}>/.debug"
      COMMAND ${ORLUNE_OBJCOPY} --only-keep-debug "${_exe}" "${_debug}"
      COMMAND ${ORLUNE_OBJCOPY} --strip-all "--add-gnu-debuglink=${_debug}" "${_exe}"
      VERBATIM)
  endforeach()
endfunction()
