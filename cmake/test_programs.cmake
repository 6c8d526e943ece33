# Compile settings of the test programs. Their own code is fixtures and assertions,
# compiled at -O1 in markedly less time than at -O2, and unoptimised under the
# sanitizers, where clang compiles it in half the time of -O1; the code under test
# comes from the libraries, built as the tree's build type says.
function(ormlyn_test_program target)
  if(ORMLYN_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
endfunction()
