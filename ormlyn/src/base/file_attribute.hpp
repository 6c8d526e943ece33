#pragma once
// Small named values kept with a file by its file system (extended attributes), read
// and written through an open descriptor, so that nothing in the file's place is ever
// followed. A file system that keeps none says so, and the caller falls back to a
// file of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace ormlyn {

enum class AttributeOutcome {
  Done,
  Absent,       // the file has no value by that name (or one larger than asked for)
  Unsupported,  // the file system keeps no such values
  Failed,       // any other refusal
};

struct AttributeRead {
  AttributeOutcome outcome = AttributeOutcome::Absent;
  std::string value;  // when Done
};

// The value called `name` ("ormlyn.validator"; the platform adds its namespace) on
// the open file `fd`, at most `max_size` bytes.
AttributeRead read_file_attribute(int fd, std::string_view name, std::size_t max_size);

// Sets the value called `name` on the open file `fd`, replacing any before it.
AttributeOutcome write_file_attribute(int fd, std::string_view name, std::string_view value);

}  // namespace ormlyn
