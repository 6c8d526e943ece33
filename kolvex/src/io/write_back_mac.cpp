#include "kolvex/file.hpp"

namespace kolvex {

// macOS has no call that starts write-back without waiting for it; fsync does it all.
void File::start_write_back() noexcept {}

}  // namespace kolvex
