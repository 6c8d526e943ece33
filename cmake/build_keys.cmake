# Turns the secret build settings into the generated header build_keys.hpp, the
# only place the program takes them from. A malformed value stops the configure
# step rather than producing a launcher that can read nothing.

include(${CMAKE_CURRENT_LIST_DIR}/hex_bytes.cmake)

ormlyn_hex_bytes(ORMLYN_CONFIG_KEY 32 ORMLYN_CONFIG_KEY_BYTES)
ormlyn_hex_bytes(ORMLYN_GRF_KEY 32 ORMLYN_GRF_KEY_BYTES)
ormlyn_hex_bytes(ORMLYN_GRF_NONCE_PREFIX 4 ORMLYN_GRF_NONCE_PREFIX_BYTES)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_keys.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_keys.hpp @ONLY)

# Link this to see build_keys.hpp; only code that needs a key should.
add_library(ormlyn_build_keys INTERFACE)
target_include_directories(ormlyn_build_keys INTERFACE ${PROJECT_BINARY_DIR}/generated)
