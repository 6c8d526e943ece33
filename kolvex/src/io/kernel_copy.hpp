#pragma once
// Copying between two files inside the kernel, where the system can
// (kernel_copy_linux.cpp, kernel_copy_mac.cpp).

#include <cstdint>

#include "kolvex/error.hpp"

namespace kolvex::detail {

// Copies up to `length` bytes from `in` at `in_offset` to `out` at `out_offset`
// without passing them through this process, moving both offsets past what it copied;
// returns how many bytes that was. It stops early, possibly at nothing, where the
// system cannot copy between these files; the caller copies the rest itself. A source
// that ends before `length` bytes is an error.
[[nodiscard]] Result<std::uint64_t> copy_in_kernel(int in, std::uint64_t& in_offset, int out,
                                                   std::uint64_t& out_offset, std::uint64_t length);

}  // namespace kolvex::detail
