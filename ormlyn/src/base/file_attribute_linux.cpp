/*
 * The Linux attribute calls: names are placed in the "user." namespace, and errno values are
 * mapped onto the outcomes the header defines.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "base/file_attribute.hpp"

namespace ormlyn {
namespace {

// Values a process may set on its own files live in the "user." namespace.
std::string full_name(std::string_view name) {
  return "user." + std::string(name);
}

AttributeOutcome refusal(int error) {
  if (error == ENOTSUP || error == EOPNOTSUPP) return AttributeOutcome::Unsupported;
  // ERANGE means the stored value is larger than the buffer, which is reported as having no usable
  // value.
  if (error == ENODATA || error == ERANGE) return AttributeOutcome::Absent;
  return AttributeOutcome::Failed;
}

}  // namespace

AttributeRead read_file_attribute(int fd, std::string_view name, std::size_t max_size) {
  // The buffer is sized to the cap up front; fgetxattr returns the count of bytes it filled, and
  // the string is shrunk to that.
  std::string value(max_size, '\0');
  const auto got = ::fgetxattr(fd, full_name(name).c_str(), value.data(), value.size());
  if (got < 0) return {refusal(errno), {}};
  value.resize(static_cast<std::size_t>(got));
  return {AttributeOutcome::Done, std::move(value)};
}

AttributeOutcome write_file_attribute(int fd, std::string_view name, std::string_view value) {
  if (::fsetxattr(fd, full_name(name).c_str(), value.data(), value.size(), 0) != 0) {
    return refusal(errno);
  }
  return AttributeOutcome::Done;
}

}  // namespace ormlyn
