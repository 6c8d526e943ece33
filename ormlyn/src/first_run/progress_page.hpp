#pragma once
// The progress window's page, embedded at build time from assets/progress_page.html.
// It offers setStatus(kind, a, b) for the status the bootstrap script reports.

#include <string_view>

namespace ormlyn::first_run {

extern const std::string_view progress_page;

}  // namespace ormlyn::first_run
