# Test driver: cmake -DVALUE=... -DBYTES=n -P hex_bytes_check.cmake prints the
# initialiser list of VALUE or fails as a malformed build setting does.
include(${CMAKE_CURRENT_LIST_DIR}/hex_bytes.cmake)
ormlyn_hex_bytes(VALUE ${BYTES} list)
message(STATUS "bytes: ${list}")
