# erisa_add_patcher: build a patcher at build time from a stub and a folder (or an archive).
#
#   erisa_add_patcher(TARGET <name>
#                     STUB <target-or-file>
#                     FROM <dir> | ARCHIVE <file>
#                     OUTPUT <file>
#                     [ENCODE <type>]
#                     [ERISA <erisa-command>...])
#
# Adds a custom target <name> (built by default) that runs
# `erisa patch build --stub STUB --from DIR|--archive FILE [--encode TYPE] -o OUTPUT`.
# STUB may name an executable target (its file is used and it is built first) or a file.
# With FROM, every file below the folder is a dependency: adding, changing or removing one
# rebuilds the patcher (the folder is globbed again whenever the build runs). Files whose
# names hold CMake's list separator ';' are not tracked.
#
# The `erisa` used is, in order: ERISA (a program, with arguments if need be), the cache
# variable ERISA_EXECUTABLE, the project's own `erisa` target when it builds for the host,
# else an `erisa` found on the PATH. A
# cross build (the Windows patcher) needs a native one: configure a native build first
# and pass -DERISA_EXECUTABLE=<native build>/tools/erisa/erisa.
function(erisa_add_patcher)
  cmake_parse_arguments(P "" "TARGET;STUB;FROM;ARCHIVE;OUTPUT;ENCODE" "ERISA" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "erisa_add_patcher: unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required TARGET STUB OUTPUT)
    if(NOT P_${required})
      message(FATAL_ERROR "erisa_add_patcher: ${required} is required")
    endif()
  endforeach()
  if((P_FROM AND P_ARCHIVE) OR (NOT P_FROM AND NOT P_ARCHIVE))
    message(FATAL_ERROR "erisa_add_patcher(${P_TARGET}): give exactly one of FROM or ARCHIVE")
  endif()
  if(P_ENCODE AND NOT P_FROM)
    message(FATAL_ERROR "erisa_add_patcher(${P_TARGET}): ENCODE applies to FROM only")
  endif()

  set(tool_depends)
  if(P_ERISA)
    set(tool ${P_ERISA})
  elseif(ERISA_EXECUTABLE)
    set(tool ${ERISA_EXECUTABLE})
  elseif(TARGET erisa AND NOT CMAKE_CROSSCOMPILING)
    set(tool $<TARGET_FILE:erisa>)
    set(tool_depends erisa)
  else()
    find_program(ERISA_EXECUTABLE erisa)
    if(NOT ERISA_EXECUTABLE)
      message(FATAL_ERROR "erisa_add_patcher(${P_TARGET}): no native erisa tool; "
                          "set ERISA_EXECUTABLE to one")
    endif()
    set(tool ${ERISA_EXECUTABLE})
  endif()

  if(TARGET ${P_STUB})
    set(stub $<TARGET_FILE:${P_STUB}>)
    set(stub_depends ${P_STUB})
  else()
    get_filename_component(stub ${P_STUB} ABSOLUTE)
    set(stub_depends ${stub})
  endif()

  get_filename_component(output ${P_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(P_FROM)
    get_filename_component(from ${P_FROM} ABSOLUTE)
    file(GLOB_RECURSE content CONFIGURE_DEPENDS LIST_DIRECTORIES false ${from}/*)
    # Removing a file changes no dependency's time; the list of files, rewritten only when
    # it changes, makes that rebuild the patcher too.
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/${P_TARGET}.files)
    string(REPLACE ";" "\n" listed "${content}")
    file(CONFIGURE OUTPUT ${listing} CONTENT "${listed}\n" @ONLY)
    list(APPEND content ${listing})
    set(source --from ${from})
    if(P_ENCODE)
      list(APPEND source --encode ${P_ENCODE})
    endif()
  else()
    get_filename_component(archive ${P_ARCHIVE} ABSOLUTE)
    set(content ${archive})
    set(source --archive ${archive})
  endif()

  add_custom_command(OUTPUT ${output}
    COMMAND ${tool} patch build --stub ${stub} ${source} -o ${output}
    DEPENDS ${tool_depends} ${stub_depends} ${content}
    COMMENT "Building patcher ${output}"
    VERBATIM)
  add_custom_target(${P_TARGET} ALL DEPENDS ${output})
endfunction()
