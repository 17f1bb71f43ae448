# What `cmake --install` puts where, and the packages CPack makes of it.
#
# Linux (GNUInstallDirs): bin/erisa; share/erisa/patch.exe, the patcher stub without an
# archive, taken from the Windows build (ERISA_STUB); the manual page, the bash completion,
# README, the users' documents (docs/) and LICENSE under share/doc/erisa. CPack makes the
# Debian package of it.
# Windows: erisa.exe and patch.exe side by side with a short README.txt (CRLF line ends,
# for Notepad) and LICENSE.txt, the ZIP for patch authors. `erisa patch build` finds the stub relative to itself in both layouts.

include(GNUInstallDirs)
# The package is called erisa, not after the project.
if(CMAKE_INSTALL_DOCDIR STREQUAL "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/erisa)
endif()

set(ERISA_MAINTAINER "the ERISA patcher authors <maintainers@erisa-patcher.example.org>"
    CACHE STRING "Maintainer of the packages (name <address>)")
option(ERISA_DEBIAN_LAYOUT
  "Install as a Debian package expects: compressed manual page and changelog, copyright file" OFF)

set(erisa_doc_sources ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE)
# What the README links to for users, with the pictures they show, in the same places.
set(erisa_user_docs authors.md players.md format.md
    main-dialog.png main-dialog-150.png system-menu.png about-box.png)
list(TRANSFORM erisa_user_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)

if(WIN32)
  if(TARGET erisa)
    install(TARGETS erisa RUNTIME DESTINATION .)
  endif()
  if(TARGET patch)
    install(TARGETS patch RUNTIME DESTINATION .)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME erisa-${PROJECT_VERSION}-win32)
else()
  set(ERISA_STUB "" CACHE FILEPATH
    "The patcher stub (patch.exe of the win32 build, without an archive) installed as share/erisa/patch.exe")
  if(TARGET erisa)
    install(TARGETS erisa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(ERISA_STUB)
    if(NOT EXISTS "${ERISA_STUB}")
      message(FATAL_ERROR "ERISA_STUB: ${ERISA_STUB} does not exist (build the win32 preset first)")
    endif()
    install(FILES ${ERISA_STUB} DESTINATION ${CMAKE_INSTALL_DATADIR}/erisa RENAME patch.exe)
  else()
    message(STATUS "ERISA_STUB is not set: the install holds no patcher stub")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/erisa/erisa.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME erisa)

  set(man ${PROJECT_SOURCE_DIR}/tools/erisa/erisa.1)
  if(ERISA_DEBIAN_LAYOUT)
    # Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time)
    # and the licence as share/doc/PACKAGE/copyright.
    set(pkg ${CMAKE_BINARY_DIR}/packaging)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${pkg}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${pkg}/changelog @ONLY)
    add_custom_command(OUTPUT ${pkg}/erisa.1.gz ${pkg}/changelog.gz
      COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${man} ${pkg}/erisa.1.gz
      COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${pkg}/changelog ${pkg}/changelog.gz
      DEPENDS ${man} ${pkg}/changelog VERBATIM)
    add_custom_target(erisa_debian_docs ALL DEPENDS ${pkg}/erisa.1.gz ${pkg}/changelog.gz)
    install(FILES ${pkg}/erisa.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${pkg}/changelog.gz ${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES ${erisa_doc_sources} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${erisa_user_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME erisa)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, osslsigncode")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_PACKAGE_NAME erisa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the ERISA patcher authors")
set(CPACK_PACKAGE_CONTACT "${ERISA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build and apply patchers for installed Windows games")
set(CPACK_PACKAGE_DESCRIPTION
"erisa packs folders into ERISA-Archive files, lists, extracts and verifies
them, and turns an archive into a patcher: a small Windows program, built from
the stub this package carries, that copies the archive into an installed
game's folder. It also applies such a patcher natively to a game installed in
a Wine or Proton prefix.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/dist)
set(CPACK_SOURCE_GENERATOR "")  # the source tarball is `git archive`, made by scripts/release
include(CPack)
