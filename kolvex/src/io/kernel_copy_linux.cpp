/*
 * Copies a range with copy_file_range, looping over partial copies. On the first failure other
 * than EINTR it stops and reports how much it copied, so the caller copies the rest itself.
 */
#include <unistd.h>

#include <cerrno>

#include "io/kernel_copy.hpp"

namespace kolvex::detail {

Result<std::uint64_t> copy_in_kernel(int in, std::uint64_t& in_offset, int out,
                                     std::uint64_t& out_offset, std::uint64_t length) {
  auto from = static_cast<loff_t>(in_offset);
  auto to = static_cast<loff_t>(out_offset);
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(in, &from, out, &to, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // not supported between these files
    // Returning 0 before length bytes means the source ended.
    if (n == 0) return fail(Error::io("failed to fill whole buffer"));
    left -= static_cast<std::uint64_t>(n);
  }
  in_offset = static_cast<std::uint64_t>(from);
  out_offset = static_cast<std::uint64_t>(to);
  return length - left;
}

}  // namespace kolvex::detail
