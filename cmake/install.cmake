# Installing Quillbox as a desktop application: the program in bin/, a desktop entry named
# after the identifier in share/applications/ and the icons in the hicolor theme. Honours
# CMAKE_INSTALL_PREFIX (also `cmake --install --prefix`) and DESTDIR; `uninstall` removes
# what the last install recorded in install_manifest.txt.
if(NOT QB_WITH_WINDOW)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS quillbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry names the installed program by its full path, so a menu finds it without PATH;
# the prefix is only known when installing (`--prefix`), hence written then.
set(QB_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in)
set(QB_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/${QB_IDENTIFIER}.desktop)
install(CODE "set(QB_IDENTIFIER \"${QB_IDENTIFIER}\")
set(QB_DESKTOP_TEMPLATE \"${QB_DESKTOP_TEMPLATE}\")
set(QB_DESKTOP_FILE \"${QB_DESKTOP_FILE}\")
set(QB_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(QB_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  set(QB_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/${QB_BINDIR}/quillbox")
  # Exec would need quoting rules for anything else; refuse rather than write a broken entry.
  if(NOT QB_DESKTOP_EXEC MATCHES "^[A-Za-z0-9_./+-]+$")
    message(FATAL_ERROR "the install prefix may hold only letters, digits and _ . / + -: ${CMAKE_INSTALL_PREFIX}")
  endif()
  configure_file("${QB_DESKTOP_TEMPLATE}" "${QB_DESKTOP_FILE}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QB_DATADIR}/applications" TYPE FILE FILES "${QB_DESKTOP_FILE}")
]])

# The icon list's PNG files, named after the identifier; 128x128@2x is the 256 pixel icon.
foreach(icon "32x32:32x32" "128x128:128x128" "256x256:128x128@2x")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${QB_IDENTIFIER}.png)
endforeach()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DQB_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt -P
          ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last install")

if(QB_WITH_TESTS)
  add_test(NAME install_tree
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-tree.sh ${CMAKE_BINARY_DIR} ${QB_IDENTIFIER})
endif()
