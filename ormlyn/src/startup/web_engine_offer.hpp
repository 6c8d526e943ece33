#pragma once
// The offer made when the system's web engine is missing: a yes/no box that names the
// engine this build renders its pages with and asks to open its download page. The
// words differ per platform (sibling files chosen in CMake).

#include <string_view>

namespace ormlyn::startup {

struct WebEngineOffer {
  std::string_view title;
  std::string_view text;
  // Handed to the system's open command on "yes".
  std::string_view download_page;
};

extern const WebEngineOffer web_engine_offer;

}  // namespace ormlyn::startup
