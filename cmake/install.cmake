# Installation, the Debian package and the desktop files.
#
#   cmake --install build [--prefix DIR]     (DESTDIR is honoured)
#   cpack -G DEB --config build/CPackConfig.cmake
#
# The installed tree is relocatable: the executables find nothing through paths fixed
# at build time (the interface library travels inside `korvin`), and the ledger example
# finds the machine and the assembler on the PATH.
include(GNUInstallDirs)
# Installing (and cpack) takes what the build made and does not build every test and
# benchmark first: the installed files need only the executables.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# `korvin --version` prints the project's version.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/loader/entry.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KORVIN_VERSION="${PROJECT_VERSION}")

set(KORVIN_SHARE ${PROJECT_SOURCE_DIR}/share)
set(KORVIN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvin)

install(TARGETS korvin kasm kdis kbind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVIN_SHARE}/man/korvin.1 ${KORVIN_SHARE}/man/kasm.1 ${KORVIN_SHARE}/man/kdis.1
              ${KORVIN_SHARE}/man/kbind.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KORVIN_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KORVIN_DOCDIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/hello.kasm ${PROJECT_SOURCE_DIR}/examples/demo.kasm
        DESTINATION ${KORVIN_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ledger DESTINATION ${KORVIN_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN ledger.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
# Desktop integration: what a program image is, how to open one, and the picture of both.
install(FILES ${KORVIN_SHARE}/mime/korvin.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages)
install(FILES ${KORVIN_SHARE}/applications/korvin.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${KORVIN_SHARE}/icons/korvin.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${KORVIN_SHARE}/icons/application-x-korvin-image.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/mimetypes)

# --- the Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Korvin machine developers <korvin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run-time machine for Korvin, a structured BASIC")
# The summary above is the first line of the package's description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The machine loads a compiled Korvin program image and runs it on a byte-code\n"
  "interpreter that supplies the language's built-ins natively: numbers and strings,\n"
  "files, processes, pipes, serial ports, sockets, SQL databases through ODBC,\n"
  "windows, drawing, dialogs, menus, images and printing (Qt 6 widgets).\n"
  "Programs run in a window, or headless in console mode or from an input script.\n"
  "The package also holds the image tools kasm (assembler), kdis (disassembler) and\n"
  "kbind (binder), and the example application Korvin Ledger.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The ODBC drivers for the SQL built-in; the ALSA library for tones, opened by name.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc, odbc-mariadb, odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2")
# The dependencies are found when the package is made (cmake/package-depends.cmake):
# from the libraries the executable and the interface library inside it link, and the
# ODBC driver manager the machine opens by name.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackKorvin.cmake CONTENT
"set(KORVIN_SHLIB_FILES \"$<TARGET_FILE:korvin>\" \"$<TARGET_FILE:korvin_interface>\")
set(KORVIN_OPENED_BY_NAME libodbc.so.2)
set(KORVIN_C_COMPILER \"${CMAKE_C_COMPILER}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackKorvin.cmake)
include(CPack)

# --- tests: the installed tree, the manual pages, the package and the MIME entry ---
if(NOT KORVIN_FUZZ)
  foreach(part tree manual package mime)
    add_test(NAME install_${part}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh ${part}
              ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
    set_tests_properties(install_${part} PROPERTIES LABELS install TIMEOUT 240)
  endforeach()
endif()
