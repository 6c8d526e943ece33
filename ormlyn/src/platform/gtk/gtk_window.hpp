#pragma once
// The GTK window behind platform::Window, shared by the loop (close requests) and
// the web view (its child widget).

#include <gtk/gtk.h>

#include <functional>

#include "platform/platform.hpp"

namespace ormlyn::platform::gtk {

class GtkLauncherWindow final : public Window {
 public:
  // `on_close` runs for the close button; the window stays until destroyed.
  GtkLauncherWindow(const WindowAttributes& attributes, std::function<void()> on_close);
  ~GtkLauncherWindow() override;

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

  GtkWidget* widget() const { return window_; }

 private:
  int scale() const;

  GtkWidget* window_;
  gulong delete_handler_ = 0;
  std::function<void()> on_close_;
};

}  // namespace ormlyn::platform::gtk
