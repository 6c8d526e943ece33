#include "first_run/launcher_link.hpp"

namespace ormlyn::first_run {

// A bundle is replaced as a whole, and a patch writing into it would break its
// signature: the client folder gets no way into it.
void link_launcher_into_client(const std::filesystem::path&, const std::filesystem::path&) {}

}  // namespace ormlyn::first_run
