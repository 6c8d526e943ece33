# cmake -DSOURCE=... -DTARGET=... -P copy_executable.cmake
# Copies SOURCE to TARGET (creating its folder) with mode 755, whatever mode the
# source has.
get_filename_component(folder "${TARGET}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${SOURCE}" "${TARGET}")
file(CHMOD "${TARGET}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
