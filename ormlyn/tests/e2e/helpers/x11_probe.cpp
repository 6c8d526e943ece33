// What the end-to-end tests ask of the X server, where no window manager runs:
//   x11_probe count TITLE   prints how many mapped top-level windows have that title
//   x11_probe close TITLE   asks each such window to close, as a close button does
//   x11_probe id TITLE      prints the first such window's id (for screenshots)
//   x11_probe click TITLE X Y  clicks the left button at (X, Y) inside the first such
//                           window, as a user would (XTest), so pages see a real gesture;
//                           a negative X or Y counts from the right or bottom edge
//   x11_probe geometry TITLE  prints the first such window's "x y width height" on the screen
//   x11_probe enter TITLE   gives the first such window the keyboard focus and presses
//                           Return (XTest), as a user accepting a dialog's default does
// Exit status 0, or 2 on a usage error or without a display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string title_of(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// GTK's top-level windows are children of the root when no window manager reparents them.
std::vector<Window> mapped_windows_titled(Display* display, const std::string& wanted) {
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    return found;
  }
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable) continue;
    if (title_of(display, children[i]) == wanted) found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

void click(Display* display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  if (x < 0) x += attributes.width;
  if (y < 0) y += attributes.height;
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                        &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void press_return(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  const KeyCode key = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const std::string command = argv[1];
  const auto windows = mapped_windows_titled(display, argv[2]);
  if (command == "count") {
    std::printf("%zu\n", windows.size());
  } else if (command == "close") {
    for (Window window : windows) request_close(display, window);
  } else if (command == "click" && argc == 5 && !windows.empty()) {
    click(display, windows.front(), std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (command == "geometry") {
    if (!windows.empty()) {
      XWindowAttributes attributes;
      int x = 0;
      int y = 0;
      Window child = 0;
      XGetWindowAttributes(display, windows.front(), &attributes);
      XTranslateCoordinates(display, windows.front(), DefaultRootWindow(display), 0, 0, &x, &y,
                            &child);
      std::printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
    }
  } else if (command == "enter" && !windows.empty()) {
    press_return(display, windows.front());
  } else if (command == "id") {
    if (!windows.empty()) std::printf("%lu\n", windows.front());
  } else {
    XCloseDisplay(display);
    return 2;
  }
  XCloseDisplay(display);
  return 0;
}
