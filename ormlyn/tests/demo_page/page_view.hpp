#pragma once
// The demo launcher page in the launcher's own web view (the platform layer's
// toolkit backend, with the launcher's initialisation script), under an Xvfb display
// of the tests' own. The toolkit's loop owns the process's main thread (see
// page_view_main.cpp); tests run on a second thread and reach the loop through its
// proxy. They hear the page as the launcher does, through window.external.invoke,
// and read it back the same way: a probe script invokes its answer as a JSON object
// with a "probe" key, which no page message has.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "test_support/eventually.hpp"
#include "test_support/run_program.hpp"
#include "ui/run.hpp"

namespace ormlyn::demo_page {

// Work for the loop's thread, and the request that ends the loop.
struct LoopWork {
  std::function<void()> work;
};
struct StopLoop {};

// Set by main before the tests start; the tests' thread only posts through it.
inline std::optional<platform::EventProxy> loop_proxy;
inline platform::EventLoop* event_loop = nullptr;

// Runs `work` on the loop's thread and waits for it to finish.
inline void on_loop(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  loop_proxy->post(LoopWork{[work = std::move(work), done] {
    work();
    done->set_value();
  }});
  finished.wait();
}

inline const std::string window_title = "Kavrenor page test";

// One page load in its own window, 900 x 560 and frameless as in the demo's configuration.
class PageView {
 public:
  explicit PageView(const std::string& url) : inbox_(std::make_shared<Inbox>()) {
    on_loop([&] {
      auto window = event_loop->create_window({.title = window_title,
                                               .width = 900,
                                               .height = 560,
                                               .resizable = false,
                                               .decorations = false});
      if (!window) return;
      window_ = std::move(*window);
      auto view = event_loop->create_web_view(
          *window_, {.url = url,
                     .initialization_script = std::string(ui::initialization_script),
                     .background = {7, 6, 13},
                     .on_message = [inbox = inbox_](std::string text, std::string) {
                       inbox->receive(text);
                     }});
      if (!view) {
        window_.reset();
        return;
      }
      view_ = std::move(*view);
      window_->show();
    });
    if (!view_) throw std::runtime_error("cannot open the page's window");
    // Loaded: the launcher's calls are defined and the page's own start-up has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (probe("document.readyState === 'complete' && typeof setupSaved === 'function'",
                 std::chrono::milliseconds(500)) != true) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("page not loaded");
    }
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView() {
    on_loop([&] {
      view_.reset();
      window_.reset();
    });
  }

  // Runs a script in the page exactly as the launcher does: fire and forget.
  void run(const std::string& script) {
    on_loop([&] { view_->evaluate_script(script); });
  }

  // The value of a JavaScript expression in the page, or the text of what it threw
  // as {"thrown": ...}; null when no answer came within the budget.
  nlohmann::json probe(const std::string& expression,
                       std::chrono::milliseconds budget = std::chrono::seconds(10)) {
    const int id = ++probes_;
    run("(function () { var answer = { probe: " + std::to_string(id) +
        " };\n try { answer.value = (" + expression +
        "); } catch (e) { answer.thrown = String(e); }\n"
        " window.external.invoke(JSON.stringify(answer)); })();");
    std::unique_lock lock(inbox_->mutex);
    if (!inbox_->changed.wait_for(lock, budget, [&] { return inbox_->answers.contains(id); })) {
      return nullptr;
    }
    const auto answer = inbox_->answers[id];
    if (answer.contains("thrown")) return {{"thrown", answer["thrown"]}};
    return answer.value("value", nlohmann::json());
  }

  // Waits (at most 20 s) until the expression is true, as after a real click, which
  // reaches the page on its own time.
  bool becomes(const std::string& expression) {
    return test_support::eventually([&] { return probe(expression) == true; });
  }

  std::string text(const std::string& id) {
    const auto value = probe("document.getElementById('" + id + "').textContent");
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // What the page sent through window.external.invoke, in order, probes left out.
  std::vector<std::string> messages() const {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->messages;
  }
  void clear_messages() {
    std::lock_guard lock(inbox_->mutex);
    inbox_->messages.clear();
  }
  bool wait_for_message(const std::string& message,
                        std::chrono::milliseconds budget = std::chrono::seconds(10)) {
    std::unique_lock lock(inbox_->mutex);
    return inbox_->changed.wait_for(lock, budget, [&] {
      return std::find(inbox_->messages.begin(), inbox_->messages.end(), message) !=
             inbox_->messages.end();
    });
  }

  // A real left click (XTest) at the middle of the element, as a player's; false when
  // the element does not become what a click there reaches within 20 s (on a loaded
  // machine the page may still be settling after the click before).
  bool click(const std::string& selector) {
    nlohmann::json centre;
    const bool reachable = test_support::eventually([&] {
      centre = probe(
          "(function (e) { var r = e.getBoundingClientRect();"
          " var x = Math.round(r.left + r.width / 2), y = Math.round(r.top + "
          "r.height / 2);"
          " return document.elementFromPoint(x, y).closest('" +
          selector + "') ? [x, y] : null; })(document.querySelector('" + selector + "'))");
      return centre.is_array();
    });
    if (!reachable) return false;
    const auto clicked = test_support::run_program({X11_PROBE, "click", window_title,
                                                    std::to_string(centre[0].get<int>()),
                                                    std::to_string(centre[1].get<int>())});
    return clicked.exit_status == 0;
  }

 private:
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::map<int, nlohmann::json> answers;

    void receive(const std::string& text) {
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      std::lock_guard lock(mutex);
      if (parsed.is_object() && parsed.contains("probe") && parsed["probe"].is_number_integer()) {
        const int id = parsed["probe"].get<int>();
        answers[id] = std::move(parsed);
      } else {
        messages.push_back(text);
      }
      changed.notify_all();
    }
  };

  std::shared_ptr<Inbox> inbox_;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<platform::WebView> view_;
  int probes_ = 0;
};

}  // namespace ormlyn::demo_page
