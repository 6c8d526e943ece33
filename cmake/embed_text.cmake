# cmake -DSOURCE=... -DOUTPUT=... -DNAMESPACE=... -DSYMBOL=... -P embed_text.cmake
# Writes a C++ file that defines `const std::string_view NAMESPACE::SYMBOL` holding
# the bytes of SOURCE, so that a document ships inside the program without a file.
file(READ "${SOURCE}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${SOURCE} by embed_text.cmake.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char bytes[] = {${bytes} '\\0'};\n"
  "}  // namespace\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(bytes, ${size});\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
