# The Debian package kelvo-server_<version>_amd64.deb, made by CPack (scripts/package):
# the server as /usr/bin/kelvo-server, the test MongoDB server as
# /usr/bin/kelvo-mongotest, the demo front end, a systemd unit and its settings file.
# Only this file installs anything; the rest of the build has no install rules.
set(KELVO_PACKAGE_VERSION 0.1.0)
set(KELVO_PACKAGE_REVISION 1)

set(kelvo_share share/kelvo-server)
set(kelvo_doc share/doc/kelvo-server)
set(kelvo_packaging ${PROJECT_SOURCE_DIR}/packaging)

install(PROGRAMS $<TARGET_FILE:cmd_server> DESTINATION bin RENAME kelvo-server)
install(PROGRAMS $<TARGET_FILE:mongotest> DESTINATION bin RENAME kelvo-mongotest)
# CPack strips only what install(TARGETS) puts in place, which cannot rename; the
# symbols stay in the build's own binaries.
foreach(program kelvo-server kelvo-mongotest)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
# The server serves public/ under its working directory, which the unit makes this one.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/public DESTINATION ${kelvo_share})
install(FILES ${kelvo_packaging}/kelvo-server.service DESTINATION /lib/systemd/system)
# It may hold passwords: root reads it, and systemd reads it as root.
install(FILES ${kelvo_packaging}/kelvo-server.default DESTINATION /etc/default
        RENAME kelvo-server PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${kelvo_packaging}/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${kelvo_doc})
install(FILES ${kelvo_packaging}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kelvo-server)

# Debian wants the changelog compressed, without a time stamp in the gzip header.
set(kelvo_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${kelvo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${kelvo_packaging}/changelog > ${kelvo_changelog}
  DEPENDS ${kelvo_packaging}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${kelvo_changelog})
install(FILES ${kelvo_changelog} DESTINATION ${kelvo_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo-server)
set(CPACK_PACKAGE_VERSION ${KELVO_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "kelvo maintainers <maintainers@kelvo.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kelvo maintainers <maintainers@kelvo.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KELVO_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "web back end serving a front end and a users API from MongoDB
kelvo-server is one long-lived process that serves a single-page front end
from /usr/share/kelvo-server/public and answers /api with every user stored
in the MongoDB collection mgo-test.users, as indented JSON without password
entries. It runs as the systemd unit kelvo-server.service, set up in
/etc/default/kelvo-server. Unless KEEPUSERS is set there, every start empties
that collection and stores four demo users.

The package also holds kelvo-mongotest, an in-memory MongoDB wire-protocol
test server on loopback, for trying the server out without a MongoDB.")
# Dependencies on the shared libraries the binaries use, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${kelvo_packaging}/conffiles ${kelvo_packaging}/postinst ${kelvo_packaging}/prerm
    ${kelvo_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
