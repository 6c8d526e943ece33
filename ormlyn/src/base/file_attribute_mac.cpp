/*
 * The macOS attribute calls, which pass names unchanged and pass zero for the position and option
 * arguments that the macOS calls add.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "base/file_attribute.hpp"

namespace ormlyn {
namespace {

AttributeOutcome refusal(int error) {
  if (error == ENOTSUP) return AttributeOutcome::Unsupported;
  // ENOATTR is the macOS errno for a missing attribute; ERANGE, a value larger than the buffer, is
  // treated as absent too.
  if (error == ENOATTR || error == ERANGE) return AttributeOutcome::Absent;
  return AttributeOutcome::Failed;
}

}  // namespace

// macOS has no namespaces for these values; the name is taken as it is.
AttributeRead read_file_attribute(int fd, std::string_view name, std::size_t max_size) {
  std::string value(max_size, '\0');
  const std::string full_name(name);
  const auto got = ::fgetxattr(fd, full_name.c_str(), value.data(), value.size(), 0, 0);
  if (got < 0) return {refusal(errno), {}};
  value.resize(static_cast<std::size_t>(got));
  return {AttributeOutcome::Done, std::move(value)};
}

AttributeOutcome write_file_attribute(int fd, std::string_view name, std::string_view value) {
  const std::string full_name(name);
  // Options of 0 set the value whether or not one already exists, replacing it when it does.
  if (::fsetxattr(fd, full_name.c_str(), value.data(), value.size(), 0, 0) != 0) {
    return refusal(errno);
  }
  return AttributeOutcome::Done;
}

}  // namespace ormlyn
