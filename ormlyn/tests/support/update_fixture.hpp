#pragma once
// A patch server for whole updates: a patch list and the patch files it names,
// served on loopback, and the THOR patches and configuration of a client directory.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.hpp"
#include "support/grf_patch_fixture.hpp"
#include "support/patcher_test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher::testing {

// What a patch request runs into instead of (or on the way to) its file.
struct Fault {
  enum class Kind {
    Status,  // answers `status` (with Retry-After when `retry_after` is set)
    Cut,     // sends the head and `after` body bytes, then closes the connection
    Freeze,  // sends the head and `after` body bytes, then nothing until the client leaves
    // Answers a range request with 416 "bytes */size" and the file's current ETag,
    // as a server that ignores If-Range does for a range past its file's end.
    Unsatisfiable,
  } kind = Kind::Status;
  int status = 503;
  std::size_t after = 0;
  std::string retry_after;
};

// A patch server on loopback: a patch list and the patch files it names, each with
// a strong ETag that changes with its content. Ranges are served as a careful server
// does: "Range: bytes=N-" gives 206 from N (416 "bytes */size" past the end), unless
// If-Range names another version, which gives the whole file (unless the host is
// told to ignore If-Range, as some CDNs do). Faults are queued per file, one taken by
// each GET, and for the lists; a host can also stop serving after some bytes
// (`stop_after`), send at a pace, or trickle the lists' or the patches' bodies a few
// bytes a second. Body bytes sent are counted, and the times and If-Range values of the
// requests for each patch kept.
class PatchHost {
 public:
  PatchHost() {
    server_->Get("/plist.txt", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++list_requests_;
      if (list_fault(res)) return;
      serve_document(res, plist_, plist_type_);
    });
    server_->Get("/plist.txt.signed", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (list_fault(res)) return;
      if (!signed_plist_) {
        res.status = 404;
        return;
      }
      serve_document(res, *signed_plist_, "text/plain");
    });
    server_->Get("/patches/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      serve_patch(req, res);
    });
  }

  // The patch list, one "index name" line each.
  void publish(const std::string& plist, const std::string& type = "text/plain") {
    std::lock_guard lock(mutex_);
    plist_ = plist;
    plist_type_ = type;
  }
  // The signed patch list beside it (404 until published).
  void publish_signed(std::string document) {
    std::lock_guard lock(mutex_);
    signed_plist_ = std::move(document);
  }
  void add(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    auto& file = files_[name];
    file.content = std::move(content);
    ++file.version;
  }
  // A patch whose body trickles until the client goes away.
  void add_slow(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_[name] = {};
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
  // Queues a fault for the next GET of `name`.
  void inject(const std::string& name, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[name].push_back(std::move(fault));
  }
  // Queues a Status fault for the next GET of a list (signed or not).
  void inject_list(Fault fault) {
    std::lock_guard lock(mutex_);
    list_faults_.push_back(std::move(fault));
  }
  // A patch whose body (chunked, with no length) never ends, while HEAD announces
  // `announced` bytes for it.
  void add_endless(const std::string& name, std::uint64_t announced) {
    std::lock_guard lock(mutex_);
    files_[name] = {};
    endless_.insert(name);
    announced_[name] = announced;
  }
  // Serves ranges whatever If-Range names.
  void ignore_if_range(bool ignore) { ignore_if_range_ = ignore; }
  // Sends the lists' bodies, or the patches', two bytes a second.
  void trickle(bool lists, bool patches) {
    trickle_lists_ = lists;
    trickle_ = patches;
  }
  // Answers HEAD, and a GET of the whole file, for `name` with `length` in place of
  // the file's.
  void announce(const std::string& name, std::uint64_t length) {
    std::lock_guard lock(mutex_);
    announced_[name] = length;
  }
  // Cuts every patch transfer once `bytes` body bytes have been sent in all.
  void stop_after(std::uint64_t bytes) { budget_ = bytes; }
  // Sends patch bodies in pieces of 16 KiB with `pause` after each.
  void pace(std::chrono::microseconds pause) { pause_ = pause; }

  int most_transfers() const { return most_transfers_; }
  int slow_started() const { return slow_started_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  int list_requests() const { return list_requests_; }
  int patch_requests() const { return patch_requests_; }
  std::string last_user_agent() const {
    std::lock_guard lock(mutex_);
    return last_user_agent_;
  }
  // When each GET of `name` came, and the If-Range values sent.
  std::vector<std::chrono::steady_clock::time_point> request_times(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = request_times_.find(name);
    return found == request_times_.end() ? std::vector<std::chrono::steady_clock::time_point>{}
                                         : found->second;
  }
  std::vector<std::string> if_ranges() const {
    std::lock_guard lock(mutex_);
    return if_ranges_;
  }
  // Every request header name seen on patch requests.
  std::set<std::string> header_names() const {
    std::lock_guard lock(mutex_);
    return header_names_;
  }

  PatchServerInfo server_info(const std::string& name = "local") const {
    return {name, server_.url("/plist.txt"), server_.url("/patches/")};
  }

 private:
  struct File {
    std::string content;
    int version = 0;
  };

  void serve_patch(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str();
    File file;
    bool slow = false;
    std::optional<Fault> fault;
    std::optional<std::uint64_t> announced;
    {
      std::lock_guard lock(mutex_);
      last_user_agent_ = req.get_header_value("User-Agent");
      auto found = files_.find(name);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      file = found->second;
      slow = slow_.contains(name);
      if (auto length = announced_.find(name); length != announced_.end()) {
        announced = length->second;
      }
      if (req.method != "HEAD" && !faults_[name].empty()) {
        fault = faults_[name].front();
        faults_[name].pop_front();
      }
      if (req.method != "HEAD") {
        request_times_[name].push_back(std::chrono::steady_clock::now());
        if (req.has_header("If-Range")) if_ranges_.push_back(req.get_header_value("If-Range"));
        for (const auto& [header, value] : req.headers) header_names_.insert(header);
      }
    }
    const std::string etag = "\"v" + std::to_string(file.version) + "\"";
    res.set_header("ETag", etag);
    if (req.method == "HEAD") {
      res.set_header("Content-Length", std::to_string(announced.value_or(file.content.size())));
      return;
    }
    if (slow) return serve_slowly(res);
    if (endless_.contains(name)) return serve_endlessly(res);
    ++patch_requests_;
    if (fault && fault->kind == Fault::Kind::Status) {
      res.status = fault->status;
      if (!fault->retry_after.empty()) res.set_header("Retry-After", fault->retry_after);
      res.set_content("<html>unavailable</html>", "text/html");
      return;
    }
    // The library would apply the range itself, and ignore If-Range.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::size_t from = 0;
    const auto range = req.get_header_value("Range");
    const bool same =
        ignore_if_range_ || !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
    if (range.starts_with("bytes=") && same) {
      from = std::stoull(range.substr(6));
      if (from >= file.content.size() || (fault && fault->kind == Fault::Kind::Unsatisfiable)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(file.content.size()));
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(file.content.size() - 1) + "/" +
                                          std::to_string(file.content.size()));
    }
    const int now = ++transfers_;
    for (int seen = most_transfers_;
         now > seen && !most_transfers_.compare_exchange_weak(seen, now);) {
    }
    // Held open a moment so that the client's transfers overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --transfers_;
    auto body = std::make_shared<std::string>(file.content.substr(from));
    // An announced length stands in for the body's own, which then ends early.
    const std::size_t length = from == 0 && announced ? *announced : body->size();
    res.set_content_provider(
        length, "application/octet-stream",
        [this, body, fault](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (trickle_) return trickle_out(*body, offset, sink);
          std::size_t length = std::min<std::size_t>(16 * 1024, body->size() - offset);
          const bool cut = fault && fault->kind != Fault::Kind::Unsatisfiable;
          if (cut) length = std::min(length, fault->after - std::min(fault->after, offset));
          const std::uint64_t sent = bytes_sent_, budget = budget_;
          length = sent >= budget ? 0 : std::min<std::uint64_t>(length, budget - sent);
          if (length > 0) {
            if (!sink.write(body->data() + offset, length)) return false;
            bytes_sent_ += length;
            if (const auto pause = pause_.load(); pause.count() > 0) {
              std::this_thread::sleep_for(pause);
            }
            return true;
          }
          if (fault && fault->kind == Fault::Kind::Freeze) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sink.is_writable() && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
          return false;  // the connection closes mid-body
        });
  }

  // Takes the next list fault, if any, and answers with it.
  bool list_fault(httplib::Response& res) {
    if (list_faults_.empty()) return false;
    res.status = list_faults_.front().status;
    list_faults_.pop_front();
    return true;
  }

  void serve_document(httplib::Response& res, const std::string& text, const std::string& type) {
    if (!trickle_lists_) return res.set_content(text, type.c_str());
    auto body = std::make_shared<std::string>(text);
    res.set_content_provider(
        body->size(), type.c_str(),
        [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return trickle_out(*body, offset, sink);
        });
  }

  // Two bytes, then half a second; false once the client left or 20 s passed.
  static bool trickle_out(const std::string& body, std::size_t offset, httplib::DataSink& sink) {
    if (offset >= body.size()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return sink.write(body.data() + offset, std::min<std::size_t>(2, body.size() - offset));
  }

  void serve_endlessly(httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
          const std::string piece(16 * 1024, 'e');
          // Bounded, so that a client that never stops cannot fill the test's disk.
          if (offset >= 64u << 20 || !sink.write(piece.data(), piece.size())) return false;
          bytes_sent_ += piece.size();
          return true;
        });
  }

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

  mutable std::mutex mutex_;
  std::string plist_;
  std::optional<std::string> signed_plist_;
  std::string plist_type_ = "text/plain";
  std::map<std::string, File> files_;
  std::map<std::string, std::deque<Fault>> faults_;
  std::deque<Fault> list_faults_;
  std::set<std::string> endless_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> request_times_;
  std::vector<std::string> if_ranges_;
  std::set<std::string> header_names_;
  std::atomic<bool> ignore_if_range_ = false;
  std::atomic<bool> trickle_ = false;
  std::atomic<bool> trickle_lists_ = false;
  std::map<std::string, std::uint64_t> announced_;
  std::set<std::string> slow_;
  std::string last_user_agent_;
  std::atomic<std::uint64_t> budget_ = UINT64_MAX;
  std::atomic<std::chrono::microseconds> pause_{std::chrono::microseconds(0)};
  std::atomic<std::uint64_t> bytes_sent_ = 0;
  std::atomic<int> list_requests_ = 0;
  std::atomic<int> patch_requests_ = 0;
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
