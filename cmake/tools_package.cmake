# The operators' tools as a package of their own, `ormlyn-tools`, beside the launcher's:
#
#   bin/kolvex, bin/ormlyn-tool
#   share/doc/ormlyn-tools/kolvex.txt, ormlyn-tool.txt   every command's --help text
#   share/man/man1/kolvex.1.gz, ormlyn-tool.1.gz         the same as manual pages
#
# They are the install component `tools`; everything else installed is the component
# `launcher`, packaged under the launcher package's own name. `cmake --install`
# installs both (build both first); `--component launcher` or `--component tools`
# installs one. Included before the launcher's packaging, whose include(CPack) writes
# the package configuration.

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME launcher)

install(PROGRAMS $<TARGET_FILE:kolvex_tool> $<TARGET_FILE:ormlyn_tool> DESTINATION bin
        COMPONENT tools)
install(CODE "
  foreach(program IN ITEMS \"$<TARGET_FILE:kolvex_tool>\" \"$<TARGET_FILE:ormlyn_tool>\")
    get_filename_component(name \"\${program}\" NAME)
    set(top \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share\")
    execute_process(
      COMMAND bash \"${PROJECT_SOURCE_DIR}/packaging/tools/write-help.sh\" \"\${program}\"
              \"\${top}/doc/ormlyn-tools/\${name}.txt\" \"\${top}/man/man1/\${name}.1.gz\"
      COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS \"Installing: \${top}/doc/ormlyn-tools/\${name}.txt, \${top}/man/man1/\${name}.1.gz\")
  endforeach()
" COMPONENT tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL launcher tools)
# CPack reads this when it packages, after the launcher's settings: package names and
# summaries per component.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/tools/cpack_components.cmake)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ormlyn-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The libraries the tools link come from dpkg-shlibdeps; they run no other program.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Operator tools of the Thornvale patch service
kolvex builds, lists and checks GRF and THOR archives and patch lists, and signs
them; ormlyn-tool seals the launcher's configuration, installs a patch and runs a
headless update as the launcher does.")

if(ORMLYN_TESTS)
  # The README's operator walk-through run as written, with these tools on PATH and the
  # patch server of packaging/nginx/ on loopback: a signed service from an empty folder,
  # a client updated twice, and the server's answers as the launcher needs them.
  add_test(NAME readme.operator_walkthrough
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-readme-walkthrough.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(readme.operator_walkthrough PROPERTIES TIMEOUT 120 LABELS package)
endif()
