#pragma once
// The graphics card in macOS's own report: the standard output of
// "system_profiler SPDisplaysDataType -json".

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::options {

// The model of the first graphics card that is not built in, else of the first
// card listed; absent when the report names none or is not such a report.
std::optional<std::string> gpu_name_from_system_profiler(std::string_view output);

}  // namespace ormlyn::options
