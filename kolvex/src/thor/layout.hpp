#pragma once
// Constants of the THOR layout shared by the reader and the writer.

#include <cstdint>
#include <string_view>

namespace kolvex::thor_layout {

inline constexpr std::string_view magic = "ASSF (C) 2007 Qelvan DEV";
// The header up to its target name: magic, merge flag, file count, mode, name length.
inline constexpr std::uint64_t fixed_header_size = 32;
// Table size and table offset, right after the header in multiple-files mode.
inline constexpr std::uint64_t table_descriptor_size = 8;

}  // namespace kolvex::thor_layout
