#pragma once
// This process's command line (own_arguments_linux.cpp, own_arguments_mac.cpp).

#include <string>
#include <vector>

namespace ormlyn {

// The arguments after the program path, byte for byte as the system holds them,
// whatever their encoding.
std::vector<std::string> own_arguments();

}  // namespace ormlyn
