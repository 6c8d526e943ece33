# The launcher as a Linux desktop application, branded for one service by the
# settings of packaging/service.cmake (checked in cmake/service_settings.cmake).
# `cmake --install` lays it out under the prefix and CPack makes a .deb of the same
# tree; with the default name:
#
#   bin/kavrenor                          link to the program, for shells
#   lib/kavrenor/bin/Kavrenor             the program; named Kavrenor, it reads Kavrenor.cfg
#   lib/kavrenor/Resources/bootstrap.sh   the bundle's resources, where the program looks
#                                         for them (beside its own folder, as in the bundle),
#   lib/kavrenor/Resources/client-url     with the client's address and checksum
#   lib/kavrenor/Resources/client.sha256
#   share/applications/org.kavrenor.launcher.desktop
#   share/metainfo/org.kavrenor.launcher.metainfo.xml
#   share/icons/hicolor/scalable/apps/org.kavrenor.launcher.svg, NxN/apps/...png
#   share/doc/kavrenor/copyright          the licence, in Debian's machine-readable form
#
# The program replaces its own file when a patch carries a new build (through the link
# to it that it keeps in the client folder), so that file's folder must be the
# player's: an installation under ~/.local keeps self-update working; in one for all
# users (the .deb) such a patch fails, naming the folder, and the launcher is updated
# with its package.
#
# Installing does not build: build the launcher first (`cmake --build`), so that
# packaging a test build does not build every test too.

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(linux_package_source ${PROJECT_SOURCE_DIR}/packaging/linux)
set(linux_package_work ${CMAKE_BINARY_DIR}/linux_package)
set(linux_package_id ${ORMLYN_APP_ID})
set(linux_package_lib lib/${service_command})

# Before anything is installed: a package for players needs the client's address.
if(NOT ORMLYN_CLIENT_URL AND NOT ORMLYN_DEVELOPMENT_PACKAGE)
  install(CODE "message(FATAL_ERROR \"This package has no client address, so its launcher \
could not install the game: set ORMLYN_CLIENT_URL and ORMLYN_CLIENT_SHA256 (see \
packaging/service.cmake), or configure with -DORMLYN_DEVELOPMENT_PACKAGE=ON for a development \
package whose launcher takes the address from KAVRENOR_CLIENT_URL.\")")
endif()

install(PROGRAMS $<TARGET_FILE:ormlyn> DESTINATION ${linux_package_lib}/bin
        RENAME ${ORMLYN_APP_NAME})
install(PROGRAMS ${ORMLYN_BOOTSTRAP_SCRIPT} DESTINATION ${linux_package_lib}/Resources
        RENAME bootstrap.sh)
file(MAKE_DIRECTORY ${linux_package_work})
file(REMOVE ${linux_package_work}/command)
file(CREATE_LINK ../${linux_package_lib}/bin/${ORMLYN_APP_NAME} ${linux_package_work}/command
     SYMBOLIC)
install(FILES ${linux_package_work}/command DESTINATION bin RENAME ${service_command})
if(service_client_files)
  install(FILES ${service_client_files} DESTINATION ${linux_package_lib}/Resources)
endif()

configure_file(${linux_package_source}/launcher.metainfo.xml.in
               ${linux_package_work}/${linux_package_id}.metainfo.xml @ONLY)
install(FILES ${linux_package_work}/${linux_package_id}.metainfo.xml DESTINATION share/metainfo)

install(FILES ${linux_package_source}/copyright DESTINATION share/doc/${service_command})

install(FILES ${ORMLYN_APP_ICON} DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${linux_package_id}.svg)
# The demo's PNG sizes were drawn from the same shapes as its SVG with ImageMagick (it
# reads no SVG here): a 1024 px image resized to each size. Another icon comes as its
# SVG alone, which desktops scale.
if(ORMLYN_APP_ICON STREQUAL service_default_icon)
  foreach(size IN ITEMS 48 64 128 256)
    install(FILES ${linux_package_source}/icons/org.kavrenor.launcher-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${linux_package_id}.png)
  endforeach()
endif()

# The desktop entry starts the program by its full path, which is known only when
# installing (`cmake --install --prefix` chooses it then).
install(CODE "
  set(KAVRENOR_COMMAND \"\${CMAKE_INSTALL_PREFIX}/bin/${service_command}\")
  set(ORMLYN_APP_NAME \"${ORMLYN_APP_NAME}\")
  set(ORMLYN_APP_ID \"${ORMLYN_APP_ID}\")
  configure_file(\"${linux_package_source}/launcher.desktop.in\"
                 \"${linux_package_work}/installed/${linux_package_id}.desktop\" @ONLY)
  file(INSTALL \"${linux_package_work}/installed/${linux_package_id}.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
")

set(ORMLYN_PACKAGE_MAINTAINER "${ORMLYN_APP_NAME} launcher maintainers <launcher@kavrenor.invalid>"
    CACHE STRING "Maintainer field of the .deb")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${service_command})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher and patcher of the Thornvale game client")
set(CPACK_PACKAGE_CONTACT ${ORMLYN_PACKAGE_MAINTAINER})
# Installed with DESTDIR under the real prefix, so that the desktop entry names the
# program where the package puts it, not where CPack stages it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries the program links come from dpkg-shlibdeps; the programs it runs do not:
# the bootstrap script fetches the client with curl, links open with xdg-open, and the
# web engine's helper process ships in the WebKitGTK library's package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl, xdg-utils")
include(CPack)

if(ORMLYN_TESTS)
  # The installed trees as a desktop reads them.
  add_test(NAME package.installed_tree
    COMMAND bash ${linux_package_source}/check-installed-tree.sh ${CMAKE_BINARY_DIR})
  # The package test configures the build for a while (make-deb.sh): nothing installs
  # from it meanwhile.
  set_tests_properties(package.installed_tree PROPERTIES RESOURCE_LOCK build_packaging)
  # A package without a client address refused; the .deb branded for the demo service
  # unpacked into a scratch root, its launcher running the demo under an Xvfb display
  # of its own, with the demo test's small settings (see demo/CMakeLists.txt), in the
  # build's demo folder, which it shares with that test one at a time; started first,
  # as that one is.
  add_test(NAME package.deb
    COMMAND bash ${linux_package_source}/check-deb.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.deb PROPERTIES
    ENVIRONMENT
      "DEMO_PATCH_MIB=24;DEMO_CLIENT_RATE=1m;DEMO_TIME_BUDGET=240;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/ormlyn/tests/e2e/toolkit_leaks.supp"
    RESOURCE_LOCK "demo_directory;build_packaging"
    COST 1000
    TIMEOUT 900
    LABELS package)
endif()
