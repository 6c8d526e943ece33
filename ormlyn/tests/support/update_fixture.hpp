#pragma once
// A patch server for whole updates: a patch list and the patch files it names,
// served on loopback, and the THOR patches and configuration of a client directory.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "config/configuration.hpp"
#include "support/grf_patch_fixture.hpp"
#include "support/patcher_test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher::testing {

class PatchHost {
 public:
  PatchHost() {
    server_->Get("/plist.txt", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(plist_, "text/plain");
    });
    server_->Get("/plist.txt.signed", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (!signed_plist_) {
        res.status = 404;
        return;
      }
      res.set_content(*signed_plist_, "text/plain");
    });
    server_->Get("/patches/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string content;
      bool slow = false;
      {
        std::lock_guard lock(mutex_);
        auto found = files_.find(req.matches[1].str());
        if (found == files_.end()) {
          res.status = 404;
          return;
        }
        content = found->second;
        slow = slow_.contains(req.matches[1].str());
      }
      if (req.method == "HEAD") {
        res.set_header("Content-Length", std::to_string(content.size()));
        return;
      }
      if (slow) return serve_slowly(res);
      const int now = ++transfers_;
      for (int seen = most_transfers_;
           now > seen && !most_transfers_.compare_exchange_weak(seen, now);) {
      }
      // Held open a moment so that the client's transfers overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --transfers_;
      res.set_content(content, "application/octet-stream");
    });
  }

  // The patch list, one "index name" line each.
  void publish(const std::string& plist) {
    std::lock_guard lock(mutex_);
    plist_ = plist;
  }
  // The signed patch list beside it (404 until published).
  void publish_signed(std::string document) {
    std::lock_guard lock(mutex_);
    signed_plist_ = std::move(document);
  }
  void add(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(content);
  }
  // A patch whose body trickles until the client goes away.
  void add_slow(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_[name] = "";
    slow_.insert(name);
  }
  // A patch built from `patch`; returns its bytes.
  std::string add_patch(const std::string& name, const grf_patch_fixture::Patch& patch) {
    test_support::TempDir dir;
    grf_patch_fixture::write_patch(dir / "patch.thor", patch);
    auto bytes = test_support::read_file(dir / "patch.thor");
    add(name, bytes);
    return bytes;
  }

  int most_transfers() const { return most_transfers_; }
  int slow_started() const { return slow_started_; }

  PatchServerInfo server_info() const {
    return {"local", server_.url("/plist.txt"), server_.url("/patches/")};
  }

 private:
  void serve_slowly(httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          ++slow_started_;
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (std::chrono::steady_clock::now() < deadline) {
            if (!sink.write("x", 1)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          return false;
        });
  }

  std::mutex mutex_;
  std::string plist_;
  std::optional<std::string> signed_plist_;
  std::map<std::string, std::string> files_;
  std::set<std::string> slow_;
  std::atomic<int> transfers_ = 0;
  std::atomic<int> most_transfers_ = 0;
  std::atomic<int> slow_started_ = 0;
  TestServer server_;  // last, so it stops before what its handlers use goes away
};

// The configuration the tests' client directories use.
inline PatcherConfiguration client_configuration(const PatchServerInfo& server,
                                                 bool check_integrity = false) {
  PatcherConfiguration configuration;
  configuration.web.patch_servers = {server};
  configuration.client.default_grf_name = "data.grf";
  configuration.patching = {
      .in_place = true, .check_integrity = check_integrity, .create_grf = false};
  return configuration;
}

}  // namespace ormlyn::patcher::testing
