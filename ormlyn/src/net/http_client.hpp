#pragma once
// HTTP(S) requests on libcurl's multi interface, driven by the patching thread's Asio
// runtime: any number of transfers interleave on one thread without blocking it.
//
// libcurl reports the sockets it wants watched; they go into a level-triggered socket
// set of our own whose descriptor Asio watches. When that descriptor is readable,
// one round hands every ready socket to libcurl; while rounds keep finding sockets
// the next round is posted, so other work on the runtime (file-write completions,
// timers) takes turns with the network instead of waiting for it to go quiet.

#include <curl/curl.h>
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/completion.hpp"
#include "base/error.hpp"
#include "net/http_limits.hpp"
#include "net/proxy_choice.hpp"
#include "net/socket_set.hpp"
#include "net/url.hpp"

namespace ormlyn::patcher {

class HttpClient;

enum class HttpMethod { Get, Head };

// Whether an HTTP status is one of success (2xx).
inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// What a body sink did with a piece of the body.
enum class BodyAction {
  Consumed,
  // The bytes are taken, and the transfer stops reading until resume(). libcurl still
  // reads from the socket once more and copies that read aside; the sink gets it after
  // resume(). (Handing bytes back instead would make it copy those aside as well.)
  Pause,
  // End the transfer with CURLE_WRITE_ERROR; the sink keeps its own reason.
  Abort,
};

// One request with the settings every request of the patcher uses: redirects
// followed (at most 10, HTTP and HTTPS only), only HTTP and HTTPS URLs, the proxy
// choose_proxy names (the environment's, as curl reads it, or else the system's), the User-Agent
// "ormlyn/<version>", the given limits and no overall timeout. Lives on the runtime's thread; must
// outlive its run on a client.
class HttpTransfer {
 public:
  // The body sink runs inside libcurl on the runtime's thread and must not call into
  // the client. Without one the body is discarded.
  using BodySink = std::function<BodyAction(std::string_view chunk)>;

  [[nodiscard]] static Result<std::unique_ptr<HttpTransfer>> create(HttpMethod method,
                                                                    const Url& url,
                                                                    const HttpLimits& limits);
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer();

  void set_body_sink(BodySink sink) { sink_ = std::move(sink); }
  // Points the transfer at another URL, for reuse once it has ended: the handle keeps
  // its buffers, so a run of requests allocates them once.
  [[nodiscard]] Result<void> set_url(const Url& url);
  // A request header line such as "Accept: */*".
  [[nodiscard]] Result<void> add_header(const std::string& line);
  // Replaces every request header line added before.
  [[nodiscard]] Result<void> set_headers(const std::vector<std::string>& lines);
  // Asks for the body from byte `from` on ("Range: bytes=from-"); 0 asks for all.
  void set_range_from(std::uint64_t from);
  // Caps this transfer's receiving speed in bytes per second; 0 removes the cap.
  void set_max_receive_speed(std::uint64_t bytes_per_second);
  // Replaces the limits' minimum speed for this transfer; 0 removes it.
  void set_minimum_speed(long bytes_per_second);
  // How much libcurl reads from the socket at once (and hands to the sink).
  void set_receive_buffer_size(long bytes);

  // The status of the last response (after redirects), 0 before one arrived.
  long status() const;
  // The body length the last response announced, -1 when it did not.
  std::int64_t content_length() const;
  // The last response's Content-Type value, empty without one.
  std::string content_type() const;
  // A header of the last response (after redirects), by name in any case.
  std::optional<std::string> response_header(const char* name) const;
  // libcurl's explanation of a result, the detailed one when it gave one; a proxy
  // that could not be reached is named as such.
  std::string error_message(CURLcode code) const;

  // Continues after the sink asked for a pause. Not from inside a body sink; the
  // sink may be called before this returns.
  void resume();

  const std::string& url() const noexcept { return url_; }

 private:
  friend class HttpClient;
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  HttpTransfer(std::unique_ptr<CURL, EasyDeleter> easy, std::string url);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  // The proxy for the URL (choose_proxy), set where curl does not read it itself.
  void choose_proxy();

  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  std::string url_;
  std::optional<ProxyChoice> proxy_;  // the URL's
  BodySink sink_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  HttpClient* client_ = nullptr;  // set while running
  std::function<void(CURLcode)> on_done_;
};

class HttpClient {
 public:
  // A client whose transfers run on `executor` (a single-threaded runtime), keeping up
  // to `connections` idle connections for the requests that follow (0: libcurl's
  // default, four times the transfers running at the moment).
  [[nodiscard]] static Result<std::unique_ptr<HttpClient>> create(asio::any_io_executor executor,
                                                                  std::size_t connections = 0);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Every transfer must have ended or been stopped.
  ~HttpClient();

  const asio::any_io_executor& executor() const noexcept { return executor_; }

  // Runs the transfer. `on_done` is posted to the executor exactly once: with
  // libcurl's result, or with CURLE_ABORTED_BY_CALLBACK after stop().
  void start(HttpTransfer& transfer, std::function<void(CURLcode)> on_done);
  // Ends a running transfer at once, closing its connection. Safe from a body sink
  // (the removal then happens right after libcurl returns).
  void stop(HttpTransfer& transfer);

  // start() as an Asio operation. Signature: void(CURLcode). Cancellation through
  // the handler's slot stops the transfer, which then completes with
  // CURLE_ABORTED_BY_CALLBACK.
  template <class CompletionToken>
  auto async_perform(HttpTransfer& transfer, CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(CURLcode)>(
        [this, &transfer](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) {
            slot.assign([this, &transfer](asio::cancellation_type) { stop(transfer); });
          }
          start(transfer, completion_callback(std::move(handler), executor_));
        },
        token);
  }

 private:
  friend class HttpTransfer;
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  HttpClient(asio::any_io_executor executor, SocketSet sockets);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void watch_sockets();
  void run_round();
  void socket_action(curl_socket_t fd, int events);
  void finish_done_transfers();
  void finish(HttpTransfer& transfer, CURLcode code);

  asio::any_io_executor executor_;
  SocketSet sockets_;  // libcurl's sockets
  // Waits on the set's descriptor, which stays owned by the set.
  asio::posix::stream_descriptor sockets_ready_;
  asio::steady_timer timer_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  // Watching: the socket set's descriptor is awaited. RoundPosted: the next round is
  // queued and will wait again when it finds nothing ready.
  enum class SocketsState { Idle, Watching, RoundPosted } sockets_state_ = SocketsState::Idle;
  int in_curl_ = 0;  // depth of calls into libcurl that may run sinks
  // Expires with the client, so handlers still queued on the runtime can tell.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace ormlyn::patcher
