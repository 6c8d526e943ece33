// The toolkit wants its loop on the process's main thread, so this program gives it
// that thread and runs the tests on a second one.

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "demo_page/page_view.hpp"
#include "e2e/x_display.hpp"

int main(int argc, char** argv) {
  using namespace ormlyn;
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  try {
    e2e::XDisplay display;
    platform::silence_toolkit_logging();
    auto loop = platform::create_event_loop();
    if (!loop) {
      std::fprintf(stderr, "%s\n", loop.error().joined().c_str());
      return 1;
    }
    demo_page::event_loop = loop->get();
    demo_page::loop_proxy = (*loop)->proxy();
    int status = 1;
    std::thread tests([&status] {
      status = RUN_ALL_TESTS();
      demo_page::loop_proxy->post(demo_page::StopLoop{});
    });
    (*loop)->run([](platform::LoopEvent event) {
      if (auto* user = std::get_if<platform::UserEvent>(&event)) {
        if (auto* work = std::any_cast<demo_page::LoopWork>(&user->payload)) work->work();
        if (std::any_cast<demo_page::StopLoop>(&user->payload)) return platform::ControlFlow::Exit;
      }
      return platform::ControlFlow::Wait;
    });
    tests.join();
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
