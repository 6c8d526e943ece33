# Compile settings of the test programs. Their own code is fixtures and assertions,
# compiled at -O1 in markedly less time than at -O2; the code under test comes from
# the libraries, built as the tree's build type says. Programs of many files also
# precompile the heavy headers that most of their files include.
set(ORMLYN_PCH_STANDARD <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional>
  <map> <memory> <optional> <span> <string> <string_view> <system_error> <vector>)

# ormlyn_test_program(TARGET [PRECOMPILE HEADER...])
function(ormlyn_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PRECOMPILE")
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  if(arg_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE ${ORMLYN_PCH_STANDARD} ${arg_PRECOMPILE})
  endif()
endfunction()
