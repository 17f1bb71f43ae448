# Stubs for the resource rewriting tests, built from probe.c/probe.rc with the MinGW tools:
#   stub_archive.exe  has an RT_RCDATA/IDR_ARCHIVE resource; .rsrc is the last section
#   stub_plain.exe    the same resources without the archive
#   stub_reloc.exe    with the archive, linked the default way: .reloc and debug sections
#                     follow .rsrc and a symbol table follows them
#   stub_bare.exe     no resources and no .rsrc section at all
# Without the tools the tests that need the stubs skip.
find_program(PATCHBUILD_MINGW_CC NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc)
find_program(PATCHBUILD_WINDRES NAMES i686-w64-mingw32-windres)
set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/patchbuild/fixtures)
set(out ${CMAKE_CURRENT_BINARY_DIR}/patchbuild_fixtures)
if(PATCHBUILD_MINGW_CC AND PATCHBUILD_WINDRES)
  file(MAKE_DIRECTORY ${out})
  set(rc_inputs ${fixtures}/probe.rc ${fixtures}/probe.ico ${fixtures}/probe.manifest
      ${fixtures}/initial.bin)
  set(last_rsrc -s -Wl,--disable-dynamicbase,--disable-reloc-section)
  add_custom_command(OUTPUT ${out}/with_archive.res
    COMMAND ${PATCHBUILD_WINDRES} -DPROBE_ARCHIVE -I ${fixtures} ${fixtures}/probe.rc
            -O coff -o ${out}/with_archive.res
    DEPENDS ${rc_inputs} VERBATIM)
  add_custom_command(OUTPUT ${out}/plain.res
    COMMAND ${PATCHBUILD_WINDRES} -I ${fixtures} ${fixtures}/probe.rc -O coff -o ${out}/plain.res
    DEPENDS ${rc_inputs} VERBATIM)
  add_custom_command(OUTPUT ${out}/stub_archive.exe
    COMMAND ${PATCHBUILD_MINGW_CC} -O1 ${last_rsrc} ${fixtures}/probe.c ${out}/with_archive.res
            -limagehlp -o ${out}/stub_archive.exe
    DEPENDS ${fixtures}/probe.c ${out}/with_archive.res VERBATIM)
  add_custom_command(OUTPUT ${out}/stub_plain.exe
    COMMAND ${PATCHBUILD_MINGW_CC} -O1 ${last_rsrc} ${fixtures}/probe.c ${out}/plain.res
            -limagehlp -o ${out}/stub_plain.exe
    DEPENDS ${fixtures}/probe.c ${out}/plain.res VERBATIM)
  add_custom_command(OUTPUT ${out}/stub_reloc.exe
    COMMAND ${PATCHBUILD_MINGW_CC} -O1 -g ${fixtures}/probe.c ${out}/with_archive.res
            -limagehlp -o ${out}/stub_reloc.exe
    DEPENDS ${fixtures}/probe.c ${out}/with_archive.res VERBATIM)
  add_custom_command(OUTPUT ${out}/stub_bare.exe
    COMMAND ${PATCHBUILD_MINGW_CC} -O1 ${last_rsrc} ${fixtures}/probe.c -limagehlp
            -o ${out}/stub_bare.exe
    DEPENDS ${fixtures}/probe.c VERBATIM)
  add_custom_target(patchbuild_fixtures DEPENDS ${out}/stub_archive.exe ${out}/stub_plain.exe
    ${out}/stub_reloc.exe ${out}/stub_bare.exe)
  add_dependencies(patchbuild_tests patchbuild_fixtures)
  target_compile_definitions(patchbuild_tests PRIVATE PATCHBUILD_FIXTURES="${out}")

  # A patcher made at build time the way an author makes one, with the native tool.
  if(TARGET erisa AND NOT CMAKE_CROSSCOMPILING)
    include(${PROJECT_SOURCE_DIR}/cmake/erisa_patcher.cmake)
    set(tool $<TARGET_FILE:erisa>)
    erisa_add_patcher(TARGET patchbuild_cmake_patcher STUB ${out}/stub_plain.exe
      FROM ${fixtures}/patch_files ENCODE erisa_code OUTPUT ${out}/from_cmake.exe ERISA "${tool}")
    add_dependencies(patchbuild_tests patchbuild_cmake_patcher)
    target_compile_definitions(patchbuild_tests PRIVATE
      PATCHBUILD_CMAKE_PATCHER="${out}/from_cmake.exe" PATCHBUILD_ERISA="$<TARGET_FILE:erisa>")
  endif()
endif()
# Scratch files live in the build tree: test programs of other build trees run at the same
# time and would share the system's temporary folder.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/patchbuild_work)
target_compile_definitions(patchbuild_tests PRIVATE
  PATCHBUILD_WINE_RUN="${PROJECT_SOURCE_DIR}/scripts/wine-run"
  PATCHBUILD_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/patchbuild_work/")

# The real patcher, where this build makes it (the Windows build): the tests rewrite it too.
if(TARGET patch)
  add_dependencies(patchbuild_tests patch)
  target_compile_definitions(patchbuild_tests PRIVATE PATCHBUILD_REAL_PATCHER="$<TARGET_FILE:patch>")
endif()
