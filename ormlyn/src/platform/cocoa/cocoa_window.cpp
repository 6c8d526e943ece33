/*
 * Implements platform::Window on an NSWindow. create makes the window from a run-time subclass of
 * NSWindow that can become key even when borderless, adds a delegate object whose carried pointer
 * leads back to this CocoaWindow, and so routes the close button to on_close_. Most methods are a
 * single AppKit send inside an autorelease pool. The geometry methods flip y against the first
 * screen's height and multiply by a backing scale factor, so callers see physical pixels measured
 * from the top left.
 */
#include "platform/cocoa/cocoa_window.hpp"

#include <cmath>

#include "platform/cocoa/appkit.hpp"

namespace ormlyn::platform::cocoa {
namespace {

// Borderless windows refuse the keyboard by default; the launcher's page needs it.
Id window_class() {
  // Built once per process by the function-local static. The type string is the BOOL code followed
  // by self and _cmd, for example "B@:" on arm64.
  static Id made = ClassBuilder("OrmlynWindow", "NSWindow")
                       .method(
                           "canBecomeKeyWindow", +[](Id, Sel) -> bool { return true; },
                           (std::string(bool_encoding()) + "@:").c_str())
                       .finish();
  return made;
}

// The close button asks; whether the window goes is the handler's decision.
Id window_delegate_class() {
  static Id made = ClassBuilder("OrmlynWindowDelegate", "NSObject")
                       .method(
                           "windowShouldClose:",
                           +[](Id self, Sel, Id) -> bool {
                             get_pointer<CocoaWindow>(self)->close_requested();
                             return false;
                           },
                           (std::string(bool_encoding()) + "@:@").c_str())
                       .protocol("NSWindowDelegate")
                       .finish();
  return made;
}

// The first screen's frame: AppKit's global coordinates start at its bottom left.
NSRect primary_screen_frame() {
  // With no screens this returns an all-zero rect, so a height of 0 enters the y flips below.
  Id screens = send<Id>(cls("NSScreen"), "screens");
  if (!screens || send<NSUInteger>(screens, "count") == 0) return {};
  return send<NSRect>(send<Id>(screens, "objectAtIndex:", NSUInteger{0}), "frame");
}

// Rounds to the nearest pixel, with halves going away from zero: 100.25 points at scale 2 is
// 200.5, which gives 201.
std::int32_t pixels(CGFloat points, double scale) {
  return static_cast<std::int32_t>(std::lround(points * scale));
}

}  // namespace

Result<std::unique_ptr<CocoaWindow>> CocoaWindow::create(const WindowAttributes& attributes,
                                                         std::function<void()> on_close) {
  AutoreleasePool pool;
  std::unique_ptr<CocoaWindow> self(new CocoaWindow(std::move(on_close)));
  // Borderless unless decorations are asked for; resizable only takes effect together with
  // decorations.
  NSUInteger style = window_style::borderless;
  if (attributes.decorations) {
    style = window_style::titled | window_style::closable | window_style::miniaturizable;
    if (attributes.resizable) style |= window_style::resizable;
  }
  const NSRect content{
      {0, 0}, {static_cast<CGFloat>(attributes.width), static_cast<CGFloat>(attributes.height)}};
  // alloc plus init returns a reference the caller owns, so it is adopted rather than retained.
  self->window_ = Retained::adopt(send<Id>(send<Id>(window_class(), "alloc"),
                                           "initWithContentRect:styleMask:backing:defer:", content,
                                           style, backing_store_buffered, false));
  if (!self->window_) return fail("AppKit did not create the window");
  Id window = self->window_.get();
  // Owned here: closing must not free it behind this object's back.
  send(window, "setReleasedWhenClosed:", false);
  send(window, "setTitle:", ns_string(attributes.title));
  // The pointer is stored before setDelegate:, so the first delegate call already finds this
  // object.
  self->delegate_ = Retained::adopt(send<Id>(window_delegate_class(), "new"));
  set_pointer(self->delegate_.get(), self.get());
  send(window, "setDelegate:", self->delegate_.get());
  return self;
}

// The delegate is detached before close, so nothing during teardown reaches close_requested on an
// object being destroyed.
CocoaWindow::~CocoaWindow() {
  AutoreleasePool pool;
  send(window_.get(), "setDelegate:", Id{nullptr});
  send(window_.get(), "orderOut:", Id{nullptr});
  send(window_.get(), "close");
}

void CocoaWindow::show() {
  AutoreleasePool pool;
  send(window_.get(), "makeKeyAndOrderFront:", Id{nullptr});
  send(application(), "activateIgnoringOtherApps:", true);
}

void CocoaWindow::hide() {
  AutoreleasePool pool;
  send(window_.get(), "orderOut:", Id{nullptr});
}

void CocoaWindow::minimize() {
  AutoreleasePool pool;
  send(window_.get(), "miniaturize:", Id{nullptr});
}

bool CocoaWindow::is_visible() const {
  return send<bool>(window_.get(), "isVisible");
}

bool CocoaWindow::is_minimized() const {
  return send<bool>(window_.get(), "isMiniaturized");
}

void CocoaWindow::bring_to_front() {
  AutoreleasePool pool;
  // A minimized window is restored first, then made key and brought forward with the application,
  // as in show.
  if (is_minimized()) send(window_.get(), "deminiaturize:", Id{nullptr});
  send(window_.get(), "makeKeyAndOrderFront:", Id{nullptr});
  send(application(), "activateIgnoringOtherApps:", true);
}

void CocoaWindow::start_drag() {
  // The page's message carries no pointer event: a mouse-down where the pointer is
  // now starts the drag, as a click on a title bar would. AppKit before 10.11 (and
  // GNUstep) cannot drag for an application: the window then stays.
  AutoreleasePool pool;
  Id window = window_.get();
  if (!send<bool>(window, "respondsToSelector:", Selector("performWindowDragWithEvent:").get())) {
    return;
  }
  // This is in window coordinates, which is the frame the event's location expects.
  const NSPoint at = send<NSPoint>(window, "mouseLocationOutsideOfEventStream");
  // send passes each argument with its exact C type, so the pressure is a float literal (1.0f) to
  // match the declared float; click count is 1 and there are no modifiers.
  Id event = send<Id>(cls("NSEvent"),
                      "mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                      "eventNumber:clickCount:pressure:",
                      event_left_mouse_down, at, NSUInteger{0}, 0.0,
                      send<NSInteger>(window, "windowNumber"), Id{nullptr}, NSInteger{0},
                      NSInteger{1}, 1.0f);
  if (event) send(window, "performWindowDragWithEvent:", event);
}

double CocoaWindow::scale() const {
  return send<CGFloat>(window_.get(), "backingScaleFactor");
}

std::optional<Rect> CocoaWindow::current_monitor() const {
  AutoreleasePool pool;
  // A window that was never shown is on no screen yet: it will open on the main one.
  Id screen = send<Id>(window_.get(), "screen");
  if (!screen) screen = send<Id>(cls("NSScreen"), "mainScreen");
  if (!screen) return std::nullopt;
  const NSRect frame = send<NSRect>(screen, "frame");
  const double factor = send<CGFloat>(screen, "backingScaleFactor");
  // Converts AppKit's bottom-up y to top-down. With a first screen 900 points high, a screen above
  // it with origin.y 900 and height 1080 gets top = 900 − 1980 = −1080. Each value is scaled by
  // that screen's own factor.
  const CGFloat top = primary_screen_frame().size.height - (frame.origin.y + frame.size.height);
  return Rect{{pixels(frame.origin.x, factor), pixels(top, factor)},
              {pixels(frame.size.width, factor), pixels(frame.size.height, factor)}};
}

Size CocoaWindow::outer_size() const {
  // The frame includes the title bar, so this is the outer size, scaled by the window's own
  // factor.
  const NSRect frame = send<NSRect>(window_.get(), "frame");
  return {pixels(frame.size.width, scale()), pixels(frame.size.height, scale())};
}

void CocoaWindow::move_outer_to(Point top_left) {
  AutoreleasePool pool;
  const NSRect frame = send<NSRect>(window_.get(), "frame");
  const double factor = scale();
  // This reverses current_monitor's flip and also subtracts the window's height, because AppKit
  // places the bottom-left corner. With factor 2, top_left.y 200 px (100 points), a window 300
  // points high and a primary height of 900, origin.y = 900 − 100 − 300 = 500.
  const NSPoint origin{top_left.x / factor, primary_screen_frame().size.height -
                                                top_left.y / factor - frame.size.height};
  send(window_.get(), "setFrameOrigin:", origin);
}

}  // namespace ormlyn::platform::cocoa
