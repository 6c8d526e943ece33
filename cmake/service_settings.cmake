# A service's branding of its launcher: the settings of packaging/service.cmake, which
# documents them, checked here. The defaults are the demo's name, identifier and icon,
# without a client address. Sets `service_command` (the name in lower case: the
# command and the Linux package) and `service_client_files` (client-url and
# client.sha256, made in the build folder when there is an address) for the package
# and the bundle.

set(service_default_icon ${PROJECT_SOURCE_DIR}/packaging/linux/icons/org.kavrenor.launcher.svg)
set(ORMLYN_APP_NAME "Kavrenor" CACHE STRING "The application's name (packaging/service.cmake)")
set(ORMLYN_APP_ID "org.kavrenor.launcher" CACHE STRING
    "The application's identifier (packaging/service.cmake)")
set(ORMLYN_APP_ICON ${service_default_icon} CACHE FILEPATH
    "The application's icon, SVG (packaging/service.cmake)")
set(ORMLYN_CLIENT_URL "" CACHE STRING
    "Address of the client archive the launcher installs (packaging/service.cmake)")
set(ORMLYN_CLIENT_SHA256 "" CACHE STRING "SHA-256 of the client archive (packaging/service.cmake)")
option(ORMLYN_DEVELOPMENT_PACKAGE
  "Allow a package without a client address; its launcher reads KAVRENOR_CLIENT_URL" OFF)

# The command and the package are the name in lower case; both follow Debian's rules
# for package names.
string(TOLOWER "${ORMLYN_APP_NAME}" service_command)
if(NOT service_command MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "ORMLYN_APP_NAME '${ORMLYN_APP_NAME}' must be letters, digits and "
                      "'+', '.', '-', starting with a letter or digit: it names the command "
                      "and the package")
endif()
if(NOT ORMLYN_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z0-9_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "ORMLYN_APP_ID '${ORMLYN_APP_ID}' must be a reverse domain name such as "
                      "org.example.launcher")
endif()
if(NOT EXISTS "${ORMLYN_APP_ICON}" OR NOT ORMLYN_APP_ICON MATCHES "\\.svg$")
  message(FATAL_ERROR "ORMLYN_APP_ICON '${ORMLYN_APP_ICON}' must be an existing .svg file")
endif()
if(ORMLYN_CLIENT_URL AND NOT ORMLYN_CLIENT_SHA256 MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "ORMLYN_CLIENT_SHA256 must be the client archive's SHA-256 as 64 hex "
                      "digits, got '${ORMLYN_CLIENT_SHA256}'")
endif()
string(LENGTH "${ORMLYN_CLIENT_SHA256}" sha256_length)
if(ORMLYN_CLIENT_URL AND NOT sha256_length EQUAL 64)
  message(FATAL_ERROR "ORMLYN_CLIENT_SHA256 must be the client archive's SHA-256 as 64 hex "
                      "digits, got ${sha256_length} characters")
endif()

set(service_client_files)
if(ORMLYN_CLIENT_URL)
  file(WRITE ${CMAKE_BINARY_DIR}/service/client-url "${ORMLYN_CLIENT_URL}\n")
  string(TOLOWER "${ORMLYN_CLIENT_SHA256}" client_sha256)
  file(WRITE ${CMAKE_BINARY_DIR}/service/client.sha256 "${client_sha256}\n")
  set(service_client_files ${CMAKE_BINARY_DIR}/service/client-url
      ${CMAKE_BINARY_DIR}/service/client.sha256)
endif()
