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

# The programs a test program starts as child processes: built before it links, so
# that building the test program builds them, while its sources compile without
# waiting for them (add_dependencies would hold every compile step back until the
# programs, and all they link, were built).
function(ormlyn_test_starts target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
