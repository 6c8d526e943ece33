# Usable in script mode too (cmake -P), which is how its checks are tested.

# Sets OUT to the bytes of the hex string in VARIABLE as a C++ initialiser list
# ("0x5d, 0x2c, ..."), after checking that it is exactly BYTES bytes of hex digits.
function(ormlyn_hex_bytes variable bytes out)
  set(value "${${variable}}")
  math(EXPR digits "${bytes} * 2")
  string(LENGTH "${value}" length)
  if(NOT length EQUAL digits)
    # The value itself is a secret: it stays out of the log.
    message(FATAL_ERROR "${variable} must be ${digits} hex digits (${bytes} bytes), "
                        "got ${length} characters")
  endif()
  if(NOT value MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${variable} must contain only hex digits 0-9, a-f, A-F")
  endif()
  string(TOLOWER "${value}" value)
  set(list "")
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE ${last})
    math(EXPR offset "${i} * 2")
    string(SUBSTRING "${value}" ${offset} 2 byte)
    if(i EQUAL 0)
      string(APPEND list "0x${byte}")
    else()
      string(APPEND list ", 0x${byte}")
    endif()
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()
