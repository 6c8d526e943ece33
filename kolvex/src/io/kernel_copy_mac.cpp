#include "io/kernel_copy.hpp"

namespace kolvex::detail {

// macOS copies only whole files in the kernel (fcopyfile, clonefile); ranges go
// through the caller's buffer.
Result<std::uint64_t> copy_in_kernel(int, std::uint64_t&, int, std::uint64_t&, std::uint64_t) {
  return 0;
}

}  // namespace kolvex::detail
