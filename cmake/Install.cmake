# What `cmake --install` puts where (GNU install directories under the install prefix) and the
# Debian package CPack builds from it. The program finds its helper and keeps its options by the
# same directories (core/util/ProgramLocations.cpp).

set(QUILLON_APP_ID example.quillon.Quillon)
set(QUILLON_DATA ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(QUILLON_DEBIAN ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian)
set(QUILLON_DEBIAN_RELEASE 1)

# The version is project(VERSION)'s. The manual page is made from it; the histories that name
# each release (the Debian changelog, the AppStream releases) must start with it.
function(quillon_require_version file regex expected)
    file(STRINGS ${file} lines REGEX "${regex}" LIMIT_COUNT 1)
    string(REGEX MATCH "${regex}" matched "${lines}")
    set(found "${CMAKE_MATCH_1}")
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "${file} starts with version \"${found}\", the project is "
                            "\"${expected}\": add an entry for it")
    endif()
endfunction()
quillon_require_version(${QUILLON_DEBIAN}/changelog "^quillon \\(([^)]*)\\)"
                        ${PROJECT_VERSION}-${QUILLON_DEBIAN_RELEASE})
quillon_require_version(${QUILLON_DATA}/${QUILLON_APP_ID}.metainfo.xml
                        "<release version=\"([^\"]*)\"" ${PROJECT_VERSION})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUILLON_DEBIAN}/changelog ${QUILLON_DATA}/${QUILLON_APP_ID}.metainfo.xml)

# Manual page and Debian changelog, compressed as Debian keeps them (-n: no time stamp inside,
# so a rebuild gives the same bytes).
set(QUILLON_COMPRESSED ${CMAKE_BINARY_DIR}/compressed)
configure_file(${QUILLON_DATA}/quillon.1.in ${CMAKE_BINARY_DIR}/quillon.1 @ONLY)
configure_file(${QUILLON_DATA}/quillon-probe.1.in ${CMAKE_BINARY_DIR}/quillon-probe.1 @ONLY)
add_custom_command(
    OUTPUT ${QUILLON_COMPRESSED}/quillon.1.gz ${QUILLON_COMPRESSED}/quillon-probe.1.gz
           ${QUILLON_COMPRESSED}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLON_COMPRESSED}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/quillon.1 ${QUILLON_COMPRESSED}/quillon.1
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/quillon-probe.1
            ${QUILLON_COMPRESSED}/quillon-probe.1
    COMMAND ${CMAKE_COMMAND} -E copy ${QUILLON_DEBIAN}/changelog
            ${QUILLON_COMPRESSED}/changelog.Debian
    COMMAND gzip -9nf ${QUILLON_COMPRESSED}/quillon.1 ${QUILLON_COMPRESSED}/quillon-probe.1
            ${QUILLON_COMPRESSED}/changelog.Debian
    DEPENDS ${CMAKE_BINARY_DIR}/quillon.1 ${CMAKE_BINARY_DIR}/quillon-probe.1
            ${QUILLON_DEBIAN}/changelog
    VERBATIM)
add_custom_target(quillon_compressed_docs ALL
                  DEPENDS ${QUILLON_COMPRESSED}/quillon.1.gz
                          ${QUILLON_COMPRESSED}/quillon-probe.1.gz
                          ${QUILLON_COMPRESSED}/changelog.Debian.gz)

if(TARGET quillon)
    install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS quillon-capture RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon)
# The headless probe, its service (installed, never enabled by the package) and the service's
# options, a conffile like the helper's limits.
install(TARGETS quillon-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(QUILLON_PROBE_DEFAULTS ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/quillon-probe)
install(FILES ${QUILLON_DATA}/quillon-probe.default
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME quillon-probe)
install(FILES ${QUILLON_DATA}/quillon-probe@.service DESTINATION /lib/systemd/system)
# The helper's limits (core/sources/HelperLimit.cpp reads them from here); /etc for /usr.
set(QUILLON_CONFIGURATION_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quillon)
install(FILES ${QUILLON_DATA}/capture.conf DESTINATION ${QUILLON_CONFIGURATION_DIR})

set(QUILLON_SHARE ${CMAKE_INSTALL_DATAROOTDIR})
install(FILES ${QUILLON_DATA}/${QUILLON_APP_ID}.desktop
        DESTINATION ${QUILLON_SHARE}/applications)
install(FILES ${QUILLON_DATA}/${QUILLON_APP_ID}.metainfo.xml
        DESTINATION ${QUILLON_SHARE}/metainfo)
install(FILES ${QUILLON_DATA}/quillon-mime.xml
        DESTINATION ${QUILLON_SHARE}/mime/packages RENAME quillon.xml)
install(FILES ${QUILLON_DATA}/icons/quillon.svg
        DESTINATION ${QUILLON_SHARE}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
    install(FILES ${QUILLON_DATA}/icons/quillon-${size}.png
            DESTINATION ${QUILLON_SHARE}/icons/hicolor/${size}x${size}/apps RENAME quillon.png)
endforeach()
install(FILES ${QUILLON_COMPRESSED}/quillon.1.gz ${QUILLON_COMPRESSED}/quillon-probe.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's own files go into the package only: a plain `cmake --install` leaves them out.
install(FILES ${QUILLON_DEBIAN}/copyright ${QUILLON_COMPRESSED}/changelog.Debian.gz
        DESTINATION ${QUILLON_SHARE}/doc/quillon COMPONENT debian EXCLUDE_FROM_ALL)

# The Debian package (scripts/package): configured with the prefix /usr, the one it installs to.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "The Quillon developers <quillon@quillon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop packet monitor for IPv4")
# The extended description; CPack puts the summary above it and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillon captures every IPv4 datagram that passes a network adapter, in either
direction, classes it as incoming, outgoing or passing through, filters it by
protocol, port, direction and address, and keeps it in memory, where it is
listed, hex-dumped and decoded, or writes it straight to a file.

The window runs without privilege. A small capture helper alone holds the
cap_net_raw capability; members of the group quillon may run it.

quillon-probe, for machines without a desktop, exports the flows of an
interface or of capture files as IPFIX to a collector such as nfcapd; a
systemd unit quillon-probe@.service runs it on an interface.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLON_DEBIAN_RELEASE})
# Everything a plain install puts in place, and the Debian component beside it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Quillon;ALL;/"
                                 "${CMAKE_BINARY_DIR};Quillon;debian;/")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillon.example/")
# Libraries from the shared-library scan; besides them the tools the maintainer scripts run, the
# platform plug-ins the window needs to open on a display, and the font of its messages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
# A file under /etc is the administrator's once installed: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/conffiles
     "${QUILLON_CONFIGURATION_DIR}/capture.conf\n${QUILLON_PROBE_DEFAULTS}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QUILLON_DEBIAN}/postinst ${QUILLON_DEBIAN}/postrm
                                       ${CMAKE_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
