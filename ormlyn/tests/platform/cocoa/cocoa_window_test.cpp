// The NSWindow of the Cocoa backend on GNUstep under Xvfb, where no window manager
// runs: the frame is the content, and the X server shows what AppKit did.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/cocoa/cocoa_loop.hpp"

namespace ormlyn::platform::testing {
namespace {

const std::string title = "Cocoa test window";

// "x y width height" of the window on the screen, from the X server.
Rect on_screen() {
  std::istringstream in(probe({"geometry", title}));
  Rect rect;
  in >> rect.origin.x >> rect.origin.y >> rect.size.width >> rect.size.height;
  return rect;
}

TEST(CocoaWindow, OpensHiddenThenShowsHidesMovesAndAsksToClose) {
  auto& loop = cocoa_loop();
  auto made = loop.create_window(
      {.title = title, .width = 420, .height = 300, .resizable = true, .decorations = true});
  ASSERT_TRUE(made) << made.error().joined();
  auto& window = **made;

  EXPECT_FALSE(window.is_visible());
  ASSERT_TRUE(run_until(loop, [] { return true; }));  // one turn of the loop
  EXPECT_EQ(windows_titled(title), 0) << "created visible";
  EXPECT_EQ(window.outer_size(), (Size{420, 300}));
  EXPECT_EQ(window.current_monitor(), (Rect{{0, 0}, {1280, 800}}));

  window.move_outer_to({100, 60});
  window.show();
  EXPECT_TRUE(window.is_visible());
  ASSERT_TRUE(run_until(loop, [] { return windows_titled(title) == 1; }));
  EXPECT_EQ(on_screen(), (Rect{{100, 60}, {420, 300}}));
  window.move_outer_to({300, 400});
  ASSERT_TRUE(run_until(loop,
                        [] {
                          return on_screen().origin == Point{300, 400};
                        }))
      << on_screen().origin.x << " " << on_screen().origin.y;

  // The close button asks; the window stays until the handler decides.
  probe({"close", title});
  EXPECT_TRUE(run_until(
      loop, [](const LoopEvent& event) { return std::holds_alternative<CloseRequested>(event); }));
  EXPECT_TRUE(window.is_visible());
  EXPECT_EQ(windows_titled(title), 1);

  window.hide();
  EXPECT_FALSE(window.is_visible());
  EXPECT_TRUE(run_until(loop, [] { return windows_titled(title) == 0; }));

  window.show();
  window.minimize();
  EXPECT_TRUE(run_until(loop, [&] { return window.is_minimized(); }));
  EXPECT_TRUE(run_until(loop, [] { return windows_titled(title) == 0; }));
  window.bring_to_front();
  EXPECT_FALSE(window.is_minimized());
  EXPECT_TRUE(run_until(loop, [] { return windows_titled(title) == 1; }));
}

TEST(CocoaWindow, FramelessWindowKeepsItsSize) {
  auto& loop = cocoa_loop();
  auto made = loop.create_window(
      {.title = title, .width = 320, .height = 200, .resizable = false, .decorations = false});
  ASSERT_TRUE(made) << made.error().joined();
  (*made)->show();
  ASSERT_TRUE(run_until(loop, [] { return windows_titled(title) == 1; }));
  EXPECT_EQ((*made)->outer_size(), (Size{320, 200}));
  EXPECT_EQ(on_screen().size, (Size{320, 200}));
  made->reset();  // destroyed: gone from the screen
  EXPECT_TRUE(run_until(loop, [] { return windows_titled(title) == 0; }));
}

}  // namespace
}  // namespace ormlyn::platform::testing
