#include "startup/web_engine_offer.hpp"

namespace ormlyn::startup {

// The pages render in WebKitGTK's web-process helper, which Debian and Ubuntu ship in
// libwebkit2gtk-4.1-0; other distributions name the package after WebKitGTK too.
const WebEngineOffer web_engine_offer{
    .title = "WebKitGTK required",
    .text =
        "This patcher needs WebKitGTK 4.1 (the package libwebkit2gtk-4.1-0 on Debian and "
        "Ubuntu), which is not installed on this computer.\n\nOpen the WebKitGTK download "
        "page now? Install it, then start the patcher again.\n\n(Patcher ini butuh WebKitGTK "
        "4.1 (paket libwebkit2gtk-4.1-0). Buka halaman unduhannya sekarang?)",
    .download_page = "https://webkitgtk.org/",
};

}  // namespace ormlyn::startup
