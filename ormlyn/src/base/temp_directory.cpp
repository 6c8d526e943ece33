#include "base/temp_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace ormlyn::patcher {

Result<TempDirectory> TempDirectory::create() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  std::string pattern = (base / "ormlyn-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(std::generic_category().message(errno));
  return TempDirectory(std::filesystem::path(pattern));
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDirectory::~TempDirectory() {
  remove();
}

void TempDirectory::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace ormlyn::patcher
