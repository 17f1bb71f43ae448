# Compiler settings shared by every target of the project.

# The library's text is code page 932 on every build: sources are UTF-8 and string
# literals reach the binary as Shift-JIS bytes.
set(ESL_CHARSET_FLAGS -finput-charset=UTF-8 -fexec-charset=CP932)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang knows no execution character set but UTF-8; only the fuzz build uses it, and there
  # the library's texts stay UTF-8 bytes.
  set(ESL_CHARSET_FLAGS)
endif()

# Includes name a header by its folder ("core/heap.h"), but no target sees the whole tree:
# each one gets a folder of the build tree holding a single link, named like its source
# folder, to that folder. A target reaches its own folder and those of the targets it links
# (PUBLIC, so through them the layers below); any other include fails to compile.
function(esl_include_folder target folder)
  set(base ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${base}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${base}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${base}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${base})
  else()
    target_include_directories(${target} PUBLIC ${base})
  endif()
endfunction()

option(ESL_WARNINGS_AS_ERRORS "Fail the build on a compiler warning (the CI presets set it)" OFF)

# Warnings (errors with ESL_WARNINGS_AS_ERRORS), the character sets, and the folder of the
# CMakeLists.txt that makes the target as its include folder.
function(esl_target_defaults target)
  target_compile_options(${target} PRIVATE ${ESL_CHARSET_FLAGS} -Wall -Wextra
    -Wno-unused-parameter -Wno-missing-field-initializers)
  if(ESL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  esl_include_folder(${target} ${folder})
  if(WIN32)
    # MMX/SSE intrinsics and inline asm on the i686 target (default is pentiumpro/x87).
    target_compile_options(${target} PRIVATE -mmmx -msse)
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

# Sources of one layer: every .cpp of the folder (not recursing), plus one platform
# sub-folder when given.
function(esl_add_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT L_SOURCES)
    # A layer with no code yet still takes part in the dependency chain.
    add_library(${name} INTERFACE)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    esl_include_folder(${name} ${folder})
    target_link_libraries(${name} INTERFACE ${L_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  esl_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS})
endfunction()

# Reproducible builds: no build folder in the objects (file names in debug information and
# assertions are relative to the source tree), and on Windows no link time stamp in the
# image. Two builds of the same sources in different folders give the same bytes.
# The debug information does not record the options either (they name the folders), so the
# build id, a hash over everything, is the same too.
# The later map wins where both match (a build folder inside the source tree); without a
# final "/" they also cover the compilation folder itself.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
                    -gno-record-gcc-switches)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
  # The programs import functions of Windows Vista (GetTickCount64 among them): the image
  # says so, rather than claiming systems on which it would not load.
  add_link_options(LINKER:--major-subsystem-version,6,--minor-subsystem-version,0
                   LINKER:--major-os-version,6,--minor-os-version,0)
endif()
