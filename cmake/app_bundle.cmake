# The application bundle `Kavrenor.app` beside the build's programs: the launcher as
# Contents/MacOS/Kavrenor and the bootstrap script as Contents/Resources/bootstrap.sh.
# On macOS it is a real bundle with an Info.plist; elsewhere the same tree as plain
# folders, so that the launcher's installation step runs (and is tested) unchanged.
# Named Kavrenor, the launcher reads Kavrenor.cfg from the client directory. On macOS the
# service's settings rename and brand it (packaging/service.cmake).

set(ORMLYN_BOOTSTRAP_SCRIPT "${CMAKE_SOURCE_DIR}/demo/bootstrap.sh"
    CACHE FILEPATH "The bootstrap script the bundle ships in its Resources folder")

if(APPLE)
  set(kavrenor_app_contents ${CMAKE_BINARY_DIR}/${ORMLYN_APP_NAME}.app/Contents)
else()
  # The build's development layout: always Kavrenor.app, which the demo and the tests run.
  set(kavrenor_app_contents ${CMAKE_BINARY_DIR}/Kavrenor.app/Contents)
endif()
set(kavrenor_app_script ${kavrenor_app_contents}/Resources/bootstrap.sh)

if(APPLE)
  # The launcher's own sources and libraries, built once more as the bundle's program.
  get_target_property(launcher_sources ormlyn SOURCES)
  get_target_property(launcher_libraries ormlyn LINK_LIBRARIES)
  # Branded by the service's settings (cmake/service_settings.cmake): its name names
  # the bundle and its program, its identifier the bundle, and the client's address
  # and checksum go into its Resources.
  add_executable(kavrenor_app MACOSX_BUNDLE ${launcher_sources} ${ORMLYN_BOOTSTRAP_SCRIPT}
                 ${service_client_files})
  target_link_libraries(kavrenor_app PRIVATE ${launcher_libraries})
  set_source_files_properties(${ORMLYN_BOOTSTRAP_SCRIPT} ${service_client_files} PROPERTIES
    MACOSX_PACKAGE_LOCATION Resources)
  # The oldest macOS the bundle starts on: the deployment target it is built for.
  if(CMAKE_OSX_DEPLOYMENT_TARGET)
    set(ORMLYN_MACOS_MINIMUM ${CMAKE_OSX_DEPLOYMENT_TARGET})
  else()
    set(ORMLYN_MACOS_MINIMUM 11.0)
  endif()
  set_target_properties(kavrenor_app PROPERTIES
    OUTPUT_NAME ${ORMLYN_APP_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/cmake/Info.plist.in
    MACOSX_BUNDLE_EXECUTABLE_NAME ${ORMLYN_APP_NAME}
    MACOSX_BUNDLE_BUNDLE_NAME ${ORMLYN_APP_NAME}
    MACOSX_BUNDLE_GUI_IDENTIFIER ${ORMLYN_APP_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
  # Bundle resources are copied as they are: the script keeps its mode from here.
  add_custom_command(TARGET kavrenor_app POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${ORMLYN_BOOTSTRAP_SCRIPT} -DTARGET=${kavrenor_app_script}
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_executable.cmake)
else()
  set(kavrenor_app_program ${kavrenor_app_contents}/MacOS/Kavrenor)
  add_custom_command(
    OUTPUT ${kavrenor_app_program} ${kavrenor_app_script}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=$<TARGET_FILE:ormlyn> -DTARGET=${kavrenor_app_program}
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_executable.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${ORMLYN_BOOTSTRAP_SCRIPT} -DTARGET=${kavrenor_app_script}
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_executable.cmake
    DEPENDS ormlyn ${ORMLYN_BOOTSTRAP_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/copy_executable.cmake
    COMMENT "Laying out Kavrenor.app")
  add_custom_target(kavrenor_app ALL DEPENDS ${kavrenor_app_program} ${kavrenor_app_script})
endif()

if(ORMLYN_TESTS)
  # macOS runs the script with a POSIX sh: no bashisms, checked by the lint and by dash.
  find_program(SHELLCHECK shellcheck REQUIRED)
  add_test(NAME bootstrap_script.lint
    COMMAND ${SHELLCHECK} --shell=sh --severity=style ${ORMLYN_BOOTSTRAP_SCRIPT})
  add_test(NAME bootstrap_script.parses_in_dash COMMAND dash -n ${ORMLYN_BOOTSTRAP_SCRIPT})
endif()
