# Run by the install step when CPack makes the Debian package
# (PALVEN_DEBIAN_PACKAGE, set through CPACK_CUSTOM_INSTALL_VARIABLES), never
# by a plain `cmake --install`: what Debian asks of every package beside the
# installed files. The manual page is compressed, and the package documents
# its copyright and its changes (a changelog entry for this version).
# Takes PALVEN_PACKAGE_VERSION, PALVEN_PACKAGE_MAINTAINER and
# PALVEN_DEBIAN_DIR from the install code before it.
if(NOT PALVEN_DEBIAN_PACKAGE)
  return()
endif()
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(doc "${root}/share/doc/palven")
find_program(gzip gzip REQUIRED)

execute_process(COMMAND ${gzip} -9nf "${root}/share/man/man1/palven.1" COMMAND_ERROR_IS_FATAL ANY)

# file(INSTALL) puts DESTDIR before the destination itself.
file(INSTALL "${PALVEN_DEBIAN_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/palven")

# The date honours SOURCE_DATE_EPOCH, so a package can be made again alike.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "palven (${PALVEN_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * palven ${PALVEN_PACKAGE_VERSION}, packaged from its source tree by CPack.\n\n"
  " -- ${PALVEN_PACKAGE_MAINTAINER}  ${date}\n")
execute_process(COMMAND ${gzip} -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
