#include <gtest/gtest.h>

#include "ui/window_centring.hpp"

namespace ormlyn::ui {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;

TEST(WindowCentringTest, CentresInPhysicalPixelsAndKeepsTheTopOnTheMonitor) {
  struct Case {
    Rect monitor;
    Size outer;
    Point expected;
  };
  const std::vector<Case> cases{
      {{{0, 0}, {1920, 1080}}, {800, 600}, {560, 240}},
      {{{1920, 0}, {2560, 1440}}, {1600, 1200}, {2400, 120}},  // a second monitor, scale 2
      {{{0, 0}, {1280, 800}}, {801, 601}, {239, 99}},          // truncated toward zero
      {{{0, 0}, {1280, 800}}, {1000, 900}, {140, 0}},          // taller: top edge kept
      {{{0, 100}, {1280, 800}}, {1000, 800}, {140, 100}},      // exactly as tall
      {{{0, 0}, {1280, 800}}, {1401, 600}, {-60, 100}},        // wider: x not clamped
      {{{-1280, -200}, {1280, 800}}, {800, 600}, {-1040, -100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centred_position(c.monitor, c.outer), c.expected)
        << c.monitor.size.width << "x" << c.monitor.size.height << " " << c.outer.width;
  }
}

}  // namespace
}  // namespace ormlyn::ui
