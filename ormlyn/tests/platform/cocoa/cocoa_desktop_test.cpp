// NSAlert and NSOpenPanel on GNUstep, answered by the test as a user would: XTest
// clicks on their buttons from another thread while the dialog runs modal.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/cocoa/cocoa_loop.hpp"
#include "platform/cocoa/objc.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::platform::testing {
namespace {

// Clicks at the given places of the window titled so until `answered` holds. The
// first click on an inactive GNUstep panel may only activate it, so clicks repeat.
class Clicker {
 public:
  Clicker(std::string title, std::vector<Point> places) {
    thread_ = std::thread([this, title = std::move(title), places = std::move(places)] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!answered_ && std::chrono::steady_clock::now() < deadline) {
        for (const auto& place : places) {
          if (answered_) break;
          probe({"click", title, std::to_string(place.x), std::to_string(place.y)});
          std::this_thread::sleep_for(300ms);
        }
      }
      // Out of time: closed as by its close button, so that the test fails instead of
      // waiting for the dialog for ever.
      if (!answered_) probe({"close", title});
    });
  }
  ~Clicker() {
    answered_ = true;
    thread_.join();
  }
  void answered() { answered_ = true; }

 private:
  std::atomic<bool> answered_ = false;
  std::thread thread_;
};

// GNUstep titles an alert's window by its style and lays out its buttons from the
// bottom right: the first one added there, the second to its left.
std::string alert_title(Icon icon) {
  return icon == Icon::Error ? "Critical" : "Alert";
}
// GNUstep's panels open in the folder of its user default NSDefaultOpenDirectory,
// which the panel updates (in the user's defaults database) when it closes.
void open_panels_in(const std::filesystem::path& folder) {
  using namespace cocoa;
  AutoreleasePool pool;
  Id defaults = send_selector<Id>(cls("NSUserDefaults"), sel_registerName("standardUserDefaults"));
  send_selector(defaults, sel_registerName("setObject:forKey:"), ns_string(folder.string()),
                ns_string("NSDefaultOpenDirectory"));
}

constexpr Point first_button{-44, -21};
constexpr Point second_button{-126, -21};

TEST(CocoaDesktop, MessageBoxReturnsTheButtonClicked) {
  auto& desktop = cocoa_loop().desktop();
  struct Case {
    MessageBox box;
    Point click;
    bool expected;
  };
  const auto question = [](bool default_yes) {
    return MessageBox{.title = "Question",
                      .text = "Open it?",
                      .buttons = Buttons::YesNo,
                      .icon = Icon::Warning,
                      .default_yes = default_yes};
  };
  const Case cases[] = {
      {{.title = "Error", .text = "Error: something failed.", .buttons = Buttons::Ok},
       first_button,
       true},
      {question(true), second_button, false},
      {question(true), first_button, true},
      // No as the default: it comes first, Yes second.
      {question(false), second_button, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.title + " " + std::to_string(c.click.x));
    Clicker clicker(alert_title(c.box.icon), {c.click});
    EXPECT_EQ(desktop.message_box(c.box), c.expected);
    clicker.answered();
  }
}

TEST(CocoaDesktop, OpenFileDialogOffersMatchingFilesAndReturnsTheChosenOne) {
  auto& desktop = cocoa_loop().desktop();
  test_support::TempDir folder;
  test_support::write_file(folder / "one.thor", "patch");
  test_support::write_file(folder / "notes.txt", "not a patch");
  open_panels_in(folder.path());
  // The folder is shown in the panel's second column: only one.thor is listed there,
  // first. Then the panel's OK button.
  std::optional<std::filesystem::path> chosen;
  {
    Clicker clicker("Select a file", {{262, 105}, {-47, -20}});
    chosen = desktop.open_file_dialog("Select a file", {"*.thor", "Patch Files (*.thor)"});
  }
  ASSERT_TRUE(chosen);
  EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(folder / "one.thor"));

  {
    Clicker clicker("Select a file", {{-125, -20}});  // Cancel
    EXPECT_EQ(desktop.open_file_dialog("Select a file", {"*.thor", "Patch Files (*.thor)"}),
              std::nullopt);
  }
}

}  // namespace
}  // namespace ormlyn::platform::testing
