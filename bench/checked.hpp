#pragma once
// What the archive benchmarks' drivers share: a failed step ends the driver with its
// message, and the names of the archives' made-up entries.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "kolvex/error.hpp"

namespace bench {

template <class T>
T checked(kolvex::Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

inline void checked(kolvex::Result<void> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

// Entry i's name, spread over 97 folders as a client's textures are.
inline std::string name_of(std::size_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "data\\texture\\%03zu\\%06zu.bmp", i % 97, i);
  return name;
}

}  // namespace bench
