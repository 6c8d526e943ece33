/*
 * Wraps one GTK top-level window for platform::Window. The constructor creates it, applies the
 * attributes, routes the close button to on_close_ without closing, and realises it; the
 * destructor tears it down. Sizes and positions cross this class in physical pixels while GTK
 * works in logical ones, so current_monitor and outer_size multiply by a scale factor and
 * move_outer_to divides by it.
 */
#include "platform/gtk/gtk_window.hpp"

namespace ormlyn::platform::gtk {

GtkLauncherWindow::GtkLauncherWindow(const WindowAttributes& attributes,
                                     std::function<void()> on_close)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), on_close_(std::move(on_close)) {
  // Adds this object's own reference, dropped in the destructor, so window_ stays a valid pointer
  // for the object's whole life.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), attributes.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), attributes.width, attributes.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), attributes.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), attributes.decorations);
  // The close button asks; whether the window goes is the handler's decision.
  delete_handler_ = g_signal_connect(
      window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<GtkLauncherWindow*>(self)->on_close_();
        // TRUE stops GTK's default handling, which would destroy the window.
        return TRUE;
      }),
      this);
  // Realised now so that its monitor and frame are known before it is shown.
  gtk_widget_realize(window_);
}

GtkLauncherWindow::~GtkLauncherWindow() {
  // Disconnected first, since the handler holds a pointer to this object.
  g_signal_handler_disconnect(window_, delete_handler_);
  // Destroy takes it off screen and out of GTK's top-level list; the unref after it drops the
  // reference taken in the constructor.
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void GtkLauncherWindow::show() {
  gtk_widget_show_all(window_);
}

void GtkLauncherWindow::hide() {
  gtk_widget_hide(window_);
}

void GtkLauncherWindow::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
}

bool GtkLauncherWindow::is_visible() const {
  return gtk_widget_get_visible(window_);
}

bool GtkLauncherWindow::is_minimized() const {
  GdkWindow* window = gtk_widget_get_window(window_);
  // Without a GdkWindow, before realisation, the window counts as not minimized.
  return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
}

void GtkLauncherWindow::bring_to_front() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkLauncherWindow::start_drag() {
  // The page's message carries no pointer event: the drag starts where the pointer is.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the primary button, and the position is the pointer's root-window position.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

int GtkLauncherWindow::scale() const {
  return gtk_widget_get_scale_factor(window_);
}

std::optional<Rect> GtkLauncherWindow::current_monitor() const {
  GdkWindow* window = gtk_widget_get_window(window_);
  if (!window) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), window);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  // For example, a 1920x1080 logical monitor at factor 2 yields 3840x2160.
  return Rect{{area.x * factor, area.y * factor}, {area.width * factor, area.height * factor}};
}

Size GtkLauncherWindow::outer_size() const {
  GdkWindow* window = gtk_widget_get_window(window_);
  GdkRectangle frame{};
  // Frame extents are read only while the window is visible.
  if (window && gtk_widget_get_visible(window_)) {
    gdk_window_get_frame_extents(window, &frame);
  } else {
    // Not mapped yet: no frame from the window manager, the client size it will get.
    gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
  }
  // For example, 800x600 at scale 2 returns 1600x1200.
  return {frame.width * scale(), frame.height * scale()};
}

void GtkLauncherWindow::move_outer_to(Point top_left) {
  // NORTH_WEST makes gtk_window_move place the frame's top-left corner, matching outer_size.
  gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_NORTH_WEST);
  // Integer division truncates: 101 physical at scale 2 becomes 50 logical, which is 100 physical.
  gtk_window_move(GTK_WINDOW(window_), top_left.x / scale(), top_left.y / scale());
}

}  // namespace ormlyn::platform::gtk
