# Read by CPack when it makes the packages (CPACK_PROJECT_CONFIG_FILE), after the
# launcher's settings: the launcher's component is packaged under the package name,
# the tools' under their own, and each package's description begins with its own
# summary line (CPack would put the launcher's summary above every component's).
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME "${CPACK_PACKAGE_NAME}")
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
