# Compile settings of the test programs. Their own code is fixtures and assertions,
# compiled at -O1 in markedly less time than at -O2; the code under test comes from
# the libraries, built as the tree's build type says.
function(ormlyn_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()
