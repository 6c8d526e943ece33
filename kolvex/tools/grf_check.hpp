#pragma once
// `kolvex grf check ARCHIVE`: whether a GRF archive is sound before it ships.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kolvex::tool {

enum class GrfFaultKind {
  table,       // the header or the file table does not read, or not all of it
  duplicate,   // the table lists the entry's name more than once
  flags,       // the entry holds stored bytes, but its flags do not mark it as a file
  overlap,     // the entry's region overlaps another entry's or the table's
  past_end,    // the entry's region runs past the end of the file
  bad_stream,  // the stored bytes are no sound zlib stream
  wrong_size,  // the stream inflates to another size than the entry declares
};

struct GrfFault {
  GrfFaultKind kind;
  std::string name;  // the entry; empty for a table fault
  std::string message;
};

struct GrfCheckReport {
  std::uint64_t entries = 0;
  std::vector<GrfFault> faults;  // ordered by entry name
};

std::string_view fault_kind_name(GrfFaultKind kind);

// Checks the table, every entry's region and every entry's stream, inflating on
// `threads` threads. A file that cannot be opened or read is an error; everything
// wrong with its content is a fault.
[[nodiscard]] std::expected<GrfCheckReport, std::string> check_grf(
    const std::filesystem::path& path, unsigned threads);

}  // namespace kolvex::tool
