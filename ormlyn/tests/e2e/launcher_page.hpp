#pragma once
// The launcher page of the end-to-end tests, served on loopback: it sends the
// messages the test queues (one per poll; "navigate:<address>" sends the window to
// that address instead, "frame:<address>" shows it in a frame) and reports every page call it
// receives, and its own loading, back to the server.

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/patcher_test_support.hpp"

namespace ormlyn::e2e {

inline constexpr const char* page_html = R"html(<!doctype html>
<html><head><title>Launcher test page</title>
<style>
  body { margin: 0; background: #1d6f42; font: 32px sans-serif; color: #fff; }
  #bar { height: 160px; background: #c8322b; }
  a, button { display: block; height: 80px; width: 100%; border: 0; font: inherit; }
</style>
<script>
  function report(name, args) {
    fetch('/report', { method: 'POST', body: JSON.stringify({ call: name, args: Array.from(args) }) });
  }
  ['patchingStatusReady', 'patchingStatusError', 'patchingStatusDownloading',
   'patchingStatusInstalling', 'patchingStatusPatchApplied', 'notificationInProgress',
   'setupLoaded', 'setupFailed', 'setupSaved'].forEach(function (name) {
    window[name] = function () { report(name, arguments); };
  });
  function poll() {
    fetch('/next').then(function (r) { return r.text(); }).then(function (message) {
      if (message.startsWith('navigate:')) { location.href = message.slice(9); return; }
      if (message.startsWith('frame:')) {
        var frame = document.createElement('iframe');
        frame.src = message.slice(6);
        document.body.appendChild(frame);
        setTimeout(poll, 0);
        return;
      }
      if (message.length) window.external.invoke(message);
      setTimeout(poll, message.length ? 0 : 50);
    }).catch(function () { setTimeout(poll, 200); });
  }
  report('loaded', [typeof window.external.invoke]);
  poll();
</script></head>
<body><div id="bar"></div>
<a id="blank" href="https://example.org/blank?token=1" target="_blank">a new tab</a>
<button id="popup" onclick="window.open('https://example.org/popup')">a popup</button>
<button id="file" onclick="window.open('file:///etc/passwd')">a file</button>
<h1>Launcher test page</h1></body></html>
)html";

class LauncherPage {
 public:
  // On an ephemeral port, or the given one (a page server that was down comes up).
  explicit LauncherPage(int port = 0) : server_(port) {
    server_->Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      referrers_.push_back(req.get_header_value("Referer"));
      if (page_status_ != 200) {
        res.status = page_status_;
        res.set_content("<h1>The service is down</h1>", "text/html");
        return;
      }
      res.set_content(page_html, "text/html; charset=utf-8");
    });
    server_->Get("/next", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      std::string next;
      if (!messages_.empty()) {
        next = std::move(messages_.front());
        messages_.pop_front();
      }
      res.set_content(next, "text/plain");
    });
    server_->Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      auto report = nlohmann::json::parse(req.body, nullptr, false);
      if (report.is_discarded()) return;
      std::string call = report["call"].get<std::string>() + "(";
      for (std::size_t i = 0; i < report["args"].size(); ++i) {
        call += (i ? ", " : "") + report["args"][i].dump();
      }
      std::lock_guard lock(mutex_);
      calls_.push_back(call + ")");
      changed_.notify_all();
    });
  }

  std::string url() const { return server_.url("/"); }

  // Queues a message for the page to send through window.external.invoke.
  void send(std::string message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }

  // Waits (at most 30 s) until the page has reported `call`; false on time-out.
  bool wait_for(const std::string& call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& seen : calls_) {
        if (seen == call) return true;
      }
      return false;
    });
  }

  // Forgets the calls reported so far, so that waiting for a call sees the next page's:
  // the last launcher's web process, still on its way out, may also take messages.
  void forget_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // The HTTP status the page is answered with from now on (200: the page).
  void answer_page_with(int status) {
    std::lock_guard lock(mutex_);
    page_status_ = status;
  }

  // The Referer of each request for the page, in order ("" when none came).
  std::vector<std::string> referrers() const {
    std::lock_guard lock(mutex_);
    return referrers_;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> messages_;
  std::vector<std::string> calls_;
  std::vector<std::string> referrers_;
  int page_status_ = 200;
  patcher::testing::TestServer server_;  // last: stops before what its handlers use
};

}  // namespace ormlyn::e2e
