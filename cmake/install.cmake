# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of the same files. The layout is fixed, not taken from
# GNUInstallDirs: the binary finds its terminfo entries at ../share/terminfo
# from its own folder.
install(TARGETS palven RUNTIME DESTINATION bin)
if(PALVEN_TIC)
  install(DIRECTORY ${palven_terminfo_dir}/ DESTINATION share/terminfo PATTERN compiled EXCLUDE)
endif()
configure_file(man/palven.1.in ${CMAKE_BINARY_DIR}/palven.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/palven.1 DESTINATION share/man/man1)
install(FILES README.md DESTINATION share/doc/palven)
install(FILES app/completion.bash DESTINATION share/bash-completion/completions RENAME palven)

# The Debian package: CPack's DEB generator, the dependencies found by
# dpkg-shlibdeps, the binary stripped. cmake/debian_files.cmake adds what
# Debian asks of every package (the manual page compressed, the copyright
# file, a changelog) to the package alone.
set(PALVEN_MAINTAINER "palven developers <palven@example.org>" CACHE STRING
    "The Maintainer of the Debian package: a name and an address")
install(CODE "set(PALVEN_PACKAGE_VERSION \"${PROJECT_VERSION}\")
set(PALVEN_PACKAGE_MAINTAINER \"${PALVEN_MAINTAINER}\")
set(PALVEN_DEBIAN_DIR \"${CMAKE_SOURCE_DIR}/cmake/debian\")")
install(SCRIPT cmake/debian_files.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_CUSTOM_INSTALL_VARIABLES PALVEN_DEBIAN_PACKAGE=ON)
set(CPACK_PACKAGE_NAME palven)
set(CPACK_PACKAGE_CONTACT "${PALVEN_MAINTAINER}")
# The description names the window only in a build that has it.
set(palven_window_text "")
if(palven_window)
  set(palven_window_text " or in a window of its own")
endif()
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "VT220/VT100 serial terminal in a PC-style 80x25 screen\n"
  "palven shows a status line, the terminal's 24 rows and a function menu\n"
  "behind the Alt key, in the terminal it runs in${palven_window_text}.\n"
  "It talks to serial devices, terminal servers over RFC 2217 or plain TCP,\n"
  "and local programs, with XON/XOFF flow control, XMODEM, YMODEM and ZMODEM\n"
  "file transfers, setup screens, a setup file, and a capture log of every\n"
  "received byte and when it came.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
