/*
 * Sets the title, message and download address of the yes/no box shown when the web runtime is
 * missing. The message is in English, followed by a shorter version in a second language.
 */
#include "startup/web_engine_offer.hpp"

namespace ormlyn::startup {

const WebEngineOffer web_engine_offer{
    .title = "Microsoft Edge WebView2 required",
    .text =
        "This patcher needs the Microsoft Edge WebView2 Runtime, which is not installed on "
        "this PC.\n\nOpen the Microsoft download page now? Install it, then start the patcher "
        "again.\n\n(Patcher ini butuh Microsoft Edge WebView2 Runtime. Buka halaman "
        "unduhannya sekarang?)",
    .download_page = "https://developer.microsoft.com/microsoft-edge/webview2/",
};

}  // namespace ormlyn::startup
