#pragma once
// AppKit's constants as its headers define them, and the small conversions the
// backend's files share.

#include "platform/cocoa/objc.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform::cocoa {

namespace window_style {
constexpr NSUInteger borderless = 0;
constexpr NSUInteger titled = 1 << 0;
constexpr NSUInteger closable = 1 << 1;
constexpr NSUInteger miniaturizable = 1 << 2;
constexpr NSUInteger resizable = 1 << 3;
}  // namespace window_style

constexpr NSUInteger backing_store_buffered = 2;
constexpr NSUInteger event_left_mouse_down = 1;
constexpr NSUInteger event_application_defined = 15;
constexpr NSUInteger any_event = ~NSUInteger{0};
constexpr NSUInteger view_width_sizable = 2;
constexpr NSUInteger view_height_sizable = 16;
constexpr NSInteger activation_policy_regular = 0;

// The run loop mode of the application's own loop, exported by Foundation on both
// platforms (its value differs).
extern "C" Id NSDefaultRunLoopMode;

inline Id application() {
  return send<Id>(cls("NSApplication"), "sharedApplication");
}

// Opaque, in the sRGB space the page's colours are given in. Autoreleased.
inline Id ns_color(Rgb colour) {
  return send<Id>(cls("NSColor"), "colorWithSRGBRed:green:blue:alpha:", colour.red / 255.0,
                  colour.green / 255.0, colour.blue / 255.0, 1.0);
}

}  // namespace ormlyn::platform::cocoa
