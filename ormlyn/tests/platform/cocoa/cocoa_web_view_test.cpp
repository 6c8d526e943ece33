// The Cocoa web view's logic over stand-in WebKit classes (GNUstep has no WebKit):
// what it asks of WebKit and in which order, and what it makes of WebKit's calls.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/cocoa/cocoa_loop.hpp"
#include "platform/cocoa/cocoa_web_view.hpp"
#include "platform/cocoa/cocoa_window.hpp"
#include "platform/cocoa/selector_table.hpp"
#include "platform/cocoa/stand_in_webkit.hpp"

namespace ormlyn::platform {

// GoogleTest finds this by argument lookup in the type's namespace and uses it to print a
// LoadFailure in a failed expectation, as {address, kind as its number, HTTP status, "message"}.
void PrintTo(const LoadFailure& failure, std::ostream* out) {
  *out << "{" << failure.address << ", kind " << static_cast<int>(failure.kind) << ", "
       << failure.http_status << ", \"" << failure.engine_message << "\"}";
}

namespace testing {
namespace {

using namespace cocoa;

// Given as initialization_script and expected back verbatim in the addUserScript: record, after
// the channel script.
const std::string init_script = "window.started = true;";
// The channel script the backend injects ahead of any given script; the test compares text, so
// this must match the backend's script character for character. It passes every posted value
// through String(), so page code that posts a number still arrives as text.
const std::string ipc_script =
    "window.ipc = { postMessage: function (message) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(message)); } };";

// Each test gets a fresh record of WebKit calls and a 640x480 window for one web view; the view's
// callbacks land in the vectors below.
class CocoaWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the WebKit classes if needed and empties the call record and the last view, so
    // each test sees only the calls made after this point.
    use_stand_in_webkit();
    // The 640x480 size reappears as the web view's frame, recorded as "640x480|config".
    auto made = cocoa_loop().create_window({.title = "Web view test", .width = 640, .height = 480});
    ASSERT_TRUE(made) << made.error().joined();
    window_ = std::move(*made);
  }

  std::unique_ptr<WebView> make(WebViewAttributes attributes) {
    // Overwrites any on_message or on_new_window the caller set, so tests read these vectors; a
    // message and the address of its document share an index.
    attributes.on_message = [this](std::string text, std::string document) {
      messages_.push_back(std::move(text));
      documents_.push_back(std::move(document));
    };
    attributes.on_new_window = [this](std::string address) {
      new_windows_.push_back(std::move(address));
    };
    auto view = cocoa_loop().create_web_view(*window_, std::move(attributes));
    // On failure this records the error and returns nullptr, so the caller's ASSERT_TRUE ends the
    // test before the missing view is used.
    EXPECT_TRUE(view) << view.error().joined();
    return view ? std::move(*view) : nullptr;
  }

  // Where each selector was first recorded.
  static std::size_t first(const std::string& selector) {
    const auto& calls = recorded();
    auto found = std::find_if(calls.begin(), calls.end(),
                              [&](const Recorded& call) { return call.selector == selector; });
    // A selector never sent gives calls.size(), after every recorded index, so an EXPECT_LT with
    // an absent selector on the left fails.
    return static_cast<std::size_t>(found - calls.begin());
  }

  std::unique_ptr<Window> window_;
  // Same length as messages_: documents_[i] is the address of the page that posted messages_[i].
  std::vector<std::string> messages_;
  std::vector<std::string> documents_;
  std::vector<std::string> new_windows_;
};

TEST_F(CocoaWebViewTest, ScriptsAndHandlerAreInPlaceBeforeTheFirstLoad) {
  auto view = make({.url = "http://127.0.0.1:8080/index.html?x=1",
                    .initialization_script = init_script,
                    .background = {7, 6, 13}});
  ASSERT_TRUE(view);
  // Exactly one handler, under the name "ipc" that the channel script posts to.
  EXPECT_EQ(
      recorded("addScriptMessageHandler:name:"),
      (std::vector<Recorded>{{"WKUserContentController", "addScriptMessageHandler:name:", "ipc"}}));
  // Both at document start (0), in the main frame only; the channel first.
  EXPECT_EQ(
      recorded("addUserScript:"),
      (std::vector<Recorded>{{"WKUserContentController", "addUserScript:", ipc_script + "|0|1"},
                             {"WKUserContentController", "addUserScript:", init_script + "|0|1"}}));
  EXPECT_EQ(recorded("loadRequest:"),
            (std::vector<Recorded>{
                {"WKWebView", "loadRequest:", "http://127.0.0.1:8080/index.html?x=1"}}));
  // With no document given, only the address is loaded.
  EXPECT_TRUE(recorded("loadHTMLString:baseURL:").empty());
  // The configuration is complete when the view copies it, and the view is complete
  // before it loads.
  const auto made_at = first("initWithFrame:configuration:");
  EXPECT_LT(first("addUserScript:"), made_at);
  EXPECT_LT(first("addScriptMessageHandler:name:"), made_at);
  EXPECT_LT(first("setValue:forKey:"), made_at);
  // The delegates are set on the made view and before loading, so the first load's navigation
  // calls reach them.
  for (const char* later : {"setUIDelegate:", "setNavigationDelegate:"}) {
    EXPECT_LT(made_at, first(later)) << later;
    EXPECT_LT(first(later), first("loadRequest:")) << later;
  }
  // Fills the window's content.
  EXPECT_EQ(
      recorded("initWithFrame:configuration:"),
      (std::vector<Recorded>{{"WKWebView", "initWithFrame:configuration:", "640x480|config"}}));
  // The web view is the window's content view, so it takes the window's whole size.
  EXPECT_EQ(send<Id>(static_cast<CocoaWindow&>(*window_).ns_window(), "contentView"),
            last_view().view);
}

TEST_F(CocoaWebViewTest, ShowsTheBackgroundColourBeforeThePagePaints) {
  auto view = make({.url = "http://127.0.0.1/", .background = {7, 6, 13}});
  ASSERT_TRUE(view);
  // Channels are scaled to 0..1 and printed to four places: 7/255 gives 0.0275, 6/255 gives
  // 0.0235, 13/255 gives 0.0510.
  const std::string colour = fmt::format("{:.4f},{:.4f},{:.4f}", 7 / 255.0, 6 / 255.0, 13 / 255.0);
  EXPECT_EQ(recorded("setUnderPageBackgroundColor:"),
            (std::vector<Recorded>{{"WKWebView", "setUnderPageBackgroundColor:", colour}}));
  // The page background is turned off on the configuration, so the under-page colour shows until
  // the page paints.
  EXPECT_EQ(recorded("setValue:forKey:"),
            (std::vector<Recorded>{
                {"WKWebViewConfiguration", "setValue:forKey:", "NO|drawsBackground"}}));
  // The window takes the colour as well; its blue channel is checked within 1e-4.
  Id window_colour = send_selector<Id>(static_cast<CocoaWindow&>(*window_).ns_window(),
                                       sel_registerName("backgroundColor"));
  EXPECT_NEAR(send_selector<CGFloat>(window_colour, sel_registerName("blueComponent")), 13 / 255.0,
              1e-4);
}

TEST_F(CocoaWebViewTest, ShowsAnInMemoryDocumentInsteadOfTheAddress) {
  std::vector<std::string> loaded;
  auto view = make({.url = "http://unused/",
                    .document = "<p>Installing</p>",
                    .on_loaded = [&](std::string address) { loaded.push_back(address); }});
  ASSERT_TRUE(view);
  // A given document wins over the url, and with no base address it goes in with a nil baseURL.
  EXPECT_EQ(
      recorded("loadHTMLString:baseURL:"),
      (std::vector<Recorded>{{"WKWebView", "loadHTMLString:baseURL:", "<p>Installing</p>|nil"}}));
  EXPECT_TRUE(recorded("loadRequest:").empty());
  // A document is no load of an address.
  finish_navigation(last_view());
  // A finish after a document does not reach on_loaded, so on_loaded reports only loads of
  // addresses.
  EXPECT_TRUE(loaded.empty());
}

TEST_F(CocoaWebViewTest, PostedTextReachesTheMessageHandler) {
  auto view = make({.url = "http://127.0.0.1/"});
  ASSERT_TRUE(view);
  // Keeps the strings made by ns_string alive to the end of the test.
  AutoreleasePool pool;
  // Passes: a string body from the main frame, reported with the page's address as its document.
  post_page_message(last_view(), ns_string("{\"function\":\"login\"} é"),
                    "http://127.0.0.1/index.html?x=1");
  // Not text: not a message of the page's channel.
  post_page_message(last_view(),
                    send_selector<Id>(cls("NSNumber"), sel_registerName("numberWithInt:"), 7));
  // A frame inside the page does not speak for it.
  post_page_message(last_view(), ns_string("exit"), "https://elsewhere.example/ad", false);
  // Only the first of the three posts gets through; the number body and the inner frame's text are
  // both dropped.
  EXPECT_EQ(messages_, (std::vector<std::string>{"{\"function\":\"login\"} é"}));
  EXPECT_EQ(documents_, (std::vector<std::string>{"http://127.0.0.1/index.html?x=1"}));
}

TEST_F(CocoaWebViewTest, NewWindowsGoToTheHandlerAndNoViewIsMade) {
  auto view = make({.url = "http://127.0.0.1/"});
  ASSERT_TRUE(view);
  // Copied so all three calls go to the delegates of the one view made above.
  const auto view_before = last_view();
  // window.open
  EXPECT_EQ(open_window(view_before, "https://example.org/a"), nullptr);
  // A link with target=_blank: cancelled (0) once handed on.
  EXPECT_EQ(decide_policy(view_before, "https://example.org/b", false), 0);
  // A link in the page itself: allowed (1), not a new window.
  EXPECT_EQ(decide_policy(view_before, "http://127.0.0.1/next", true), 1);
  // Both the window.open address and the _blank link's address are handed on, in the order they
  // came; the in-page link is not.
  EXPECT_EQ(new_windows_,
            (std::vector<std::string>{"https://example.org/a", "https://example.org/b"}));
  // Still one initWithFrame:configuration:, so the nil from open_window meant that no second view
  // was made.
  EXPECT_EQ(recorded("initWithFrame:configuration:").size(), 1u);
}

TEST_F(CocoaWebViewTest, ScriptsEvaluatedBeforeTheFirstLoadWaitForIt) {
  auto view = make({.url = "http://127.0.0.1/"});
  ASSERT_TRUE(view);
  view->evaluate_script("first()");
  view->evaluate_script("second()");
  // Nothing is sent while the first load runs; the two scripts wait in order.
  EXPECT_TRUE(recorded("evaluateJavaScript:completionHandler:").empty());
  finish_navigation(last_view());
  view->evaluate_script("third()");
  finish_navigation(last_view());  // a later load runs nothing twice
  // first and second appear once each, in call order, and third once, so the second finish
  // repeated none of them.
  EXPECT_EQ(recorded("evaluateJavaScript:completionHandler:"),
            (std::vector<Recorded>{
                {"WKWebView", "evaluateJavaScript:completionHandler:", "first()|nil"},
                {"WKWebView", "evaluateJavaScript:completionHandler:", "second()|nil"},
                {"WKWebView", "evaluateJavaScript:completionHandler:", "third()|nil"}}));
}

// The store's identifier as NSUUID prints it.
std::string uuid_text(const std::filesystem::path& directory) {
  // Uppercase hex with a hyphen before bytes 4, 6, 8 and 10; for sixteen bytes that gives groups
  // of 8, 4, 4, 4 and 12 digits, the 36-character form that dataStoreForIdentifier: records.
  const auto bytes = data_store_identifier(directory);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

TEST_F(CocoaWebViewTest, TheDataDirectoryNamesTheViewsStore) {
  auto plain = make({.url = "http://127.0.0.1/"});
  // Without data_directory the configuration keeps WebKit's default store: no store is asked for
  // or set.
  EXPECT_TRUE(recorded("dataStoreForIdentifier:").empty()) << "the default store is WebKit's";
  EXPECT_TRUE(recorded("setWebsiteDataStore:").empty());
  // The first view goes before the second is made, so last_view describes only the second.
  plain.reset();

  // Empties the record again, so the expectations below count only the second view's calls.
  use_stand_in_webkit();
  const std::filesystem::path directory = "/home/player/AppData/Kavrenor/PatcherWebView";
  auto view = make({.url = "http://127.0.0.1/", .data_directory = directory});
  EXPECT_EQ(recorded("dataStoreForIdentifier:"),
            (std::vector<Recorded>{
                {"WKWebsiteDataStore", "dataStoreForIdentifier:", uuid_text(directory)}}));
  EXPECT_EQ(recorded("setWebsiteDataStore:"),
            (std::vector<Recorded>{{"WKWebViewConfiguration", "setWebsiteDataStore:", "store"}}));
  // One folder, one store; another folder, another store.
  EXPECT_EQ(data_store_identifier(directory), data_store_identifier(directory.string() + "/"));
  // A different folder gives different bytes.
  EXPECT_NE(data_store_identifier(directory), data_store_identifier("/home/other/PatcherWebView"));
}

TEST_F(CocoaWebViewTest, GoingAwayLetsGoOfWebKit) {
  auto view = make({.url = "http://127.0.0.1/"});
  // Destroying the view is what must undo the registrations checked below.
  view.reset();
  // The handler is removed by the same name it was added under.
  EXPECT_EQ(recorded("removeScriptMessageHandlerForName:"),
            (std::vector<Recorded>{
                {"WKUserContentController", "removeScriptMessageHandlerForName:", "ipc"}}));
  // The last delegate calls pass nil, so the web view keeps no pointer to the destroyed view's
  // delegates.
  EXPECT_EQ(recorded("setUIDelegate:").back().arguments, "nil");
  EXPECT_EQ(recorded("setNavigationDelegate:").back().arguments, "nil");
  // message_handler is cleared only by the removal, so nullptr here shows the handler's retain was
  // given back.
  EXPECT_EQ(last_view().message_handler, nullptr) << "the handler is still registered";
}

// Failed loads reach the handler by kind, with the address asked for; loads stopped
// on purpose (replaced, or refused by a policy) are no failures.
TEST_F(CocoaWebViewTest, FailedLoadsAreReportedByKind) {
  std::vector<LoadFailure> failures;
  auto view = make({.url = "http://127.0.0.1:8080/",
                    .on_load_failed = [&](LoadFailure failure) { failures.push_back(failure); }});
  ASSERT_TRUE(view);
  using Kind = LoadFailure::Kind;
  // Each call goes through didFailProvisionalNavigation: unless its last argument is false.
  fail_navigation(last_view(), "NSURLErrorDomain", -1004, "Could not connect to the server.");
  fail_navigation(last_view(), "NSURLErrorDomain", -1003,
                  "A server with the specified hostname "
                  "could not be found.");
  // A failure after the load began is reported the same way as a provisional one.
  fail_navigation(last_view(), "NSURLErrorDomain", -1009, "offline", false);
  // This one and the next bring no report: their messages say cancelled and interrupted, the loads
  // stopped on purpose.
  fail_navigation(last_view(), "NSURLErrorDomain", -999, "cancelled");
  fail_navigation(last_view(), "WebKitErrorDomain", 102, "Frame load interrupted");
  fail_navigation(last_view(), "NSURLErrorDomain", -1202, "The certificate is invalid.");
  const std::string address = "http://127.0.0.1:8080/";
  // Each report names the address the view was asked to load, with http_status 0 and the engine's
  // message; the certificate failure falls to Other.
  EXPECT_EQ(failures, (std::vector<LoadFailure>{
                          {address, Kind::NoConnection, 0, "Could not connect to the server."},
                          {address, Kind::NoSuchHost, 0,
                           "A server with the specified hostname could not be found."},
                          {address, Kind::NoConnection, 0, "offline"},
                          {address, Kind::Other, 0, "The certificate is invalid."},
                      }));
}

// A server's error answer to the main frame is cancelled before it shows and reported;
// other answers, and a frame's, are allowed.
TEST_F(CocoaWebViewTest, ServerErrorAnswersAreRefusedAndReported) {
  std::vector<LoadFailure> failures;
  auto view = make({.url = "http://127.0.0.1:8080/",
                    .on_load_failed = [&](LoadFailure failure) { failures.push_back(failure); }});
  ASSERT_TRUE(view);
  // 1 allows the answer and 0 cancels it; a 200 to the main frame passes.
  EXPECT_EQ(decide_response_policy(last_view(), "http://127.0.0.1:8080/", 200), 1);
  // A 503 to an inner frame is allowed and not reported.
  EXPECT_EQ(decide_response_policy(last_view(), "http://127.0.0.1:8080/ad", 503, false), 1);
  // A 404 to the main frame is allowed and not reported.
  EXPECT_EQ(decide_response_policy(last_view(), "http://127.0.0.1:8080/", 404), 1);
  // A 503 to the main frame is cancelled and gives the only report, of kind ServerError, with the
  // status and a message built from it.
  EXPECT_EQ(decide_response_policy(last_view(), "http://127.0.0.1:8080/", 503), 0);
  EXPECT_EQ(failures,
            (std::vector<LoadFailure>{{"http://127.0.0.1:8080/", LoadFailure::Kind::ServerError,
                                       503, "HTTP status 503"}}));
}

// Loads of addresses end in on_loaded; a document shown as an address's does not.
TEST_F(CocoaWebViewTest, LoadsAddressesAndShowsDocumentsAsAnAddresss) {
  std::vector<std::string> loaded;
  auto view = make({.url = "http://127.0.0.1:8080/",
                    .on_loaded = [&](std::string address) { loaded.push_back(address); }});
  ASSERT_TRUE(view);
  finish_navigation(last_view());
  // Shows the document with the address as its base, which loadHTMLString: records as "base"; its
  // finish is not reported.
  view->show_document("<p>offline</p>", "http://127.0.0.1:8080/");
  finish_navigation(last_view());
  view->load_address("http://127.0.0.1:8080/again");
  finish_navigation(last_view());
  // Two reports from three finishes: the document's finish between them adds none.
  EXPECT_EQ(loaded,
            (std::vector<std::string>{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/again"}));
  EXPECT_EQ(
      recorded("loadHTMLString:baseURL:"),
      (std::vector<Recorded>{{"WKWebView", "loadHTMLString:baseURL:", "<p>offline</p>|base"}}));
  EXPECT_EQ(recorded("loadRequest:").back(),
            (Recorded{"WKWebView", "loadRequest:", "http://127.0.0.1:8080/again"}));
}

// Everything the backend sends to WebKit is in the selector table, and every WebKit
// row of the table is sent: checking the table against Apple's headers checks the
// backend.
TEST_F(CocoaWebViewTest, SendsExactlyTheWebKitSelectorsOfTheTable) {
  std::set<std::pair<std::string, std::string>> sent;
  // A set, so repeats and order do not matter, only which owner and selector were sent.
  const auto collect = [&] {
    for (const auto& call : recorded()) sent.emplace(call.owner, call.selector);
  };
  {
    // One round that drives every callback the backend answers, so each getter it calls on
    // WebKit's objects is recorded too.
    auto view = make({.url = "http://127.0.0.1/", .data_directory = "/tmp/data"});
    AutoreleasePool pool;
    post_page_message(last_view(), ns_string("exit"));
    open_window(last_view(), "https://example.org/a");
    decide_policy(last_view(), "https://example.org/b", false);
    decide_response_policy(last_view(), "http://127.0.0.1/", 503);
    fail_navigation(last_view(), "NSURLErrorDomain", -1004, "refused");
    finish_navigation(last_view());
    view->evaluate_script("ready()");
  }
  // Collected after the block closes, so the calls made when the view is destroyed count as well.
  collect();
  // The first round's pairs stay in sent; this second view adds the document path,
  // loadHTMLString:baseURL:.
  use_stand_in_webkit();
  make({.document = "<p></p>"}).reset();
  collect();

  std::set<std::pair<std::string, std::string>> table;
  for (const auto& entry : selector_table) {
    // Only rows whose owner starts with WK are compared.
    if (!entry.owner.starts_with("WK")) continue;
    // "WKNavigationAction, WKFrameInfo": one selector of two classes.
    std::string_view owners = entry.owner;
    // Splits on ", ", one pair per class; when no separator is left, substr(0, npos) takes the
    // rest and owners is emptied to end the loop.
    while (!owners.empty()) {
      const auto end = owners.find(", ");
      table.emplace(std::string(owners.substr(0, end)), std::string(entry.name));
      owners = end == std::string_view::npos ? std::string_view() : owners.substr(end + 2);
    }
  }
  // Equal sets catch both a sent selector missing from the table and a table row never sent.
  EXPECT_EQ(sent, table);
}

}  // namespace
}  // namespace testing
}  // namespace ormlyn::platform
