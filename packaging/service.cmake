# A service's branding of its launcher package, read when configuring a build:
#
#   cmake -C my-service.cmake -S . -B build-release -G Ninja
#   cmake --build build-release --target ormlyn
#   (cd build-release && cpack)           # build-release/<command>_<version>_amd64.deb
#
# Copy this file and put your service's values in it; the ones here are the demo's
# (scripts/demo with DEMO_PACKAGE=1 writes such a copy with its server's port and its
# client archive's checksum). Each setting is a CMake cache entry: `-D` on the command
# line sets one as well, and a build keeps them until they are changed.
#
# The client's address and checksum go into the package (and into the macOS bundle)
# as the launcher's Resources/client-url and Resources/client.sha256, where its
# bootstrap script reads them on the player's first start. A package without an address is refused (its
# launcher could not install the client): `cmake --install` and CPack stop with a
# message naming these settings. A build for development sets
# ORMLYN_DEVELOPMENT_PACKAGE=ON instead; its launcher then takes the address from the
# development settings KAVRENOR_CLIENT_URL and KAVRENOR_CLIENT_SHA256.

# The client archive's address: an https address of a .tar.gz of the client's files.
set(ORMLYN_CLIENT_URL "http://127.0.0.1:8080/client.tar.gz" CACHE STRING
    "Address of the client archive the launcher installs on its first start")
# The archive's SHA-256 as 64 hex digits (`sha256sum client.tar.gz`); an archive that
# does not match is never unpacked.
set(ORMLYN_CLIENT_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 of the client archive, 64 hex digits")
# The application's name as players see it: the menu entry, the software centre, the
# first-run window and the program's file (lib/<command>/bin/<name>, or
# <name>.app/Contents/MacOS/<name> on macOS, which names the configuration <name>.cfg
# and the per-user folders). The command and the package are its lower case:
# `kavrenor`.
set(ORMLYN_APP_NAME "Kavrenor" CACHE STRING "The application's name")
# The application's identifier, a reverse domain name: names the desktop entry, the
# AppStream data and the icon.
set(ORMLYN_APP_ID "org.kavrenor.launcher" CACHE STRING "The application's identifier")
# The application's icon, an SVG file (the Linux package's; the macOS bundle has none yet).
set(ORMLYN_APP_ICON "${CMAKE_CURRENT_LIST_DIR}/linux/icons/org.kavrenor.launcher.svg"
    CACHE FILEPATH "The application's icon (SVG)")
