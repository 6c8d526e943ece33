#pragma once
// The NSWindow behind platform::Window. Frames are in AppKit's points with the origin
// at the bottom left of the first screen; the interface speaks physical pixels from
// the top left, converted here with the screen's backing scale factor.

#include <functional>

#include "platform/cocoa/objc.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform::cocoa {

class CocoaWindow final : public Window {
 public:
  // `on_close` runs for the close button; the window stays until destroyed.
  static Result<std::unique_ptr<CocoaWindow>> create(const WindowAttributes& attributes,
                                                     std::function<void()> on_close);
  ~CocoaWindow() override;

  void show() override;
  void hide() override;
  void minimize() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  void bring_to_front() override;
  void start_drag() override;
  std::optional<Rect> current_monitor() const override;
  Size outer_size() const override;
  void move_outer_to(Point top_left) override;

  // The NSWindow, which the web view fills.
  Id ns_window() const { return window_.get(); }
  // Asks as the close button does (for the delegate).
  void close_requested() { on_close_(); }

 private:
  explicit CocoaWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
  double scale() const;

  Retained window_;
  Retained delegate_;  // the window keeps only a weak reference
  std::function<void()> on_close_;
};

}  // namespace ormlyn::platform::cocoa
