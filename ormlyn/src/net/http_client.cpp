/*
 * Runs HTTP requests on libcurl's multi interface from an Asio executor. HttpTransfer wraps one
 * easy handle with its options, header list, body sink and completion callback. HttpClient::start
 * adds it to the multi handle. libcurl's socket and timer callbacks lead, through the socket set's
 * descriptor or the steady timer, to socket_action, which drives libcurl and then finishes each
 * transfer libcurl reports done. Finishing removes the handle, clears client_ and posts on_done,
 * so completions never run inside libcurl. The shared lifetime_ pointer lets handlers still queued
 * after the client is gone return without touching it.
 */
#include "net/http_client.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include <asio/post.hpp>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>

namespace ormlyn::patcher {
namespace {

// The version macro is pasted onto the literal at compile time, so it has to expand to a string
// literal.
constexpr const char* user_agent = "ormlyn/" ORMLYN_VERSION;

// Both create functions call this before making a handle, and the once_flag keeps curl_global_init
// to a single run per process however many are made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---- HttpTransfer ----

HttpTransfer::HttpTransfer(std::unique_ptr<CURL, EasyDeleter> easy, std::string url)
    : easy_(std::move(easy)), url_(std::move(url)) {}

// The transfer's address is given to libcurl twice: as CURLOPT_PRIVATE, which
// finish_done_transfers reads back, and as the write data for on_body. Both stay valid because the
// transfer lives on the heap for as long as its handle.
Result<std::unique_ptr<HttpTransfer>> HttpTransfer::create(HttpMethod method, const Url& url,
                                                           const HttpLimits& limits) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("Failed to create an HTTP request");
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(std::move(easy), url.str()));
  CURL* e = transfer->easy_.get();
  CURLcode rc = CURLE_OK;
  // Once an option fails, the later ones are skipped and the first failing code is kept, so the
  // single check at the end reports it.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, transfer->url_.c_str());
  set(CURLOPT_PRIVATE, transfer.get());
  set(CURLOPT_ERRORBUFFER, transfer->error_buffer_);
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  set(CURLOPT_WRITEDATA, transfer.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_USERAGENT, user_agent);
  // This runs after url_ is stored because the choice depends on the URL's scheme and host.
  transfer->choose_proxy();
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, limits.minimum_speed);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  // A zero deadline leaves CURLOPT_TIMEOUT_MS unset, so the transfer has no overall timeout and
  // only the speed and connect limits apply.
  if (limits.deadline.count() > 0)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  // GET is the handle's default, so only HEAD needs an option.
  if (method == HttpMethod::Head) set(CURLOPT_NOBODY, 1L);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return transfer;
}

// A transfer destroyed while running is first taken out of the multi handle, and its on_done is
// still posted with CURLE_ABORTED_BY_CALLBACK.
HttpTransfer::~HttpTransfer() {
  if (client_) client_->stop(*this);
}

// The option is set again after each append so that it points at the current head of the list.
Result<void> HttpTransfer::add_header(const std::string& line) {
  curl_slist* list = curl_slist_append(headers_.get(), line.c_str());
  if (!list) return fail("Out of memory");
  (void)headers_.release();
  headers_.reset(list);
  if (auto rc = curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, list); rc != CURLE_OK) {
    return fail(curl_easy_strerror(rc));
  }
  return {};
}

Result<void> HttpTransfer::set_headers(const std::vector<std::string>& lines) {
  // The handle stops pointing at the list before the list is freed. If a later line fails, the
  // lines before it stay set.
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, nullptr);
  headers_.reset();
  for (const auto& line : lines) {
    if (auto added = add_header(line); !added) return added;
  }
  return {};
}

void HttpTransfer::set_range_from(std::uint64_t from) {
  // For example, 1024 gives "1024-", which libcurl sends as "bytes=1024-". 0 passes null, which
  // removes a range set for an earlier request.
  const std::string range = from == 0 ? std::string() : fmt::format("{}-", from);
  // libcurl copies the text.
  curl_easy_setopt(easy_.get(), CURLOPT_RANGE, from == 0 ? nullptr : range.c_str());
}

void HttpTransfer::set_minimum_speed(long bytes_per_second) {
  curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, bytes_per_second);
}

void HttpTransfer::set_max_receive_speed(std::uint64_t bytes_per_second) {
  curl_easy_setopt(easy_.get(), CURLOPT_MAX_RECV_SPEED_LARGE,
                   static_cast<curl_off_t>(bytes_per_second));
}

// Index 0 takes the first header of that name, and request -1 takes the last response after
// redirects. The value is copied out before the handle is used again.
std::optional<std::string> HttpTransfer::response_header(const char* name) const {
  curl_header* header = nullptr;
  if (curl_easy_header(easy_.get(), name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return std::nullopt;
  }
  return std::string(header->value);
}

Result<void> HttpTransfer::set_url(const Url& url) {
  // The URL may only change while the handle is outside the multi handle.
  assert(!client_);
  url_ = url.str();
  if (auto rc = curl_easy_setopt(easy_.get(), CURLOPT_URL, url_.c_str()); rc != CURLE_OK) {
    return fail(curl_easy_strerror(rc));
  }
  // The proxy is chosen again because the new URL may have another scheme or host.
  choose_proxy();
  return {};
}

void HttpTransfer::choose_proxy() {
  proxy_ = patcher::choose_proxy(url_);
  // The environment's is left to curl, which reads it itself: a proxy set here, even
  // an empty one, would take its place.
  if (proxy_ && proxy_->from_environment) return;
  // A null proxy clears one set for an earlier URL.
  curl_easy_setopt(easy_.get(), CURLOPT_PROXY, proxy_ ? proxy_->proxy.c_str() : nullptr);
}

void HttpTransfer::set_receive_buffer_size(long bytes) {
  curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, bytes);
}

long HttpTransfer::status() const {
  // This stays 0 when no response has arrived or getinfo fails.
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::int64_t HttpTransfer::content_length() const {
  // This stays -1 when the length is unknown.
  curl_off_t length = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

std::string HttpTransfer::content_type() const {
  const char* type = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type);
  // A missing Content-Type comes back as null and becomes an empty string.
  return type ? type : "";
}

std::string HttpTransfer::error_message(CURLcode code) const {
  long tunnel_status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
  // A tunnel status of 0 means the proxy never answered a CONNECT. Combined with a connect or
  // proxy-resolution failure, that shows the proxy itself was out of reach. shown_proxy keeps the
  // credentials out of the message.
  if (proxy_ && tunnel_status == 0 &&
      (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)) {
    // The connection that failed was the one to the proxy, not to the server.
    return fmt::format("cannot reach the proxy {}: {}", shown_proxy(proxy_->proxy),
                       error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code));
  }
  // start clears the buffer, so only a message from this run is shown.
  if (error_buffer_[0]) return error_buffer_;
  // libcurl reports a response header line beyond its limit as running out of memory,
  // which would send the reader looking at the wrong machine.
  if (code == CURLE_OUT_OF_MEMORY) {
    // The division is in whole KiB, so a limit of 102400 bytes reads as 100.
    return fmt::format(
        "a header line of the response is larger than the {} KiB accepted (or memory ran out)",
        CURL_MAX_HTTP_HEADER / 1024);
  }
  return curl_easy_strerror(code);
}

// curl_easy_pause can call the sink with the buffered bytes before it returns, so in_curl_ is
// raised around it, and the assert catches a call made from inside a sink. A transfer that is not
// running has nothing to resume.
void HttpTransfer::resume() {
  assert(!client_ || client_->in_curl_ == 0);
  if (!client_) return;
  ++client_->in_curl_;
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  --client_->in_curl_;
}

// Returning length tells libcurl that every byte was taken. Any other count, here 0, ends the
// transfer with CURLE_WRITE_ERROR. Without a sink the bytes are counted as taken and dropped.
std::size_t HttpTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  const std::size_t length = size * count;
  if (!transfer->sink_) return length;
  switch (transfer->sink_(std::string_view(data, length))) {
    case BodyAction::Consumed: return length;
    // The chunk counts as taken even though the transfer pauses, so libcurl does not set it aside
    // a second time.
    case BodyAction::Pause: curl_easy_pause(transfer->easy_.get(), CURLPAUSE_RECV); return length;
    case BodyAction::Abort: return 0;
  }
  // An action value outside the enum aborts the transfer.
  return 0;
}

// ---- HttpClient ----

HttpClient::HttpClient(asio::any_io_executor executor, SocketSet sockets)
    : executor_(executor),
      sockets_(std::move(sockets)),
      sockets_ready_(executor, sockets_.descriptor()),
      timer_(executor) {}

Result<std::unique_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor,
                                                       std::size_t connections) {
  global_init();
  auto sockets = SocketSet::create();
  if (!sockets) return fail(std::move(sockets.error()).context("Failed to create an HTTP client"));
  std::unique_ptr<HttpClient> client;
  // Constructing the descriptor wrapper or the timer may throw system_error, which is turned into
  // a Result here.
  try {
    client.reset(new HttpClient(std::move(executor), std::move(*sockets)));
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("Failed to create an HTTP client"));
  }
  client->multi_.reset(curl_multi_init());
  if (!client->multi_) return fail("Failed to create an HTTP client");
  CURLM* m = client->multi_.get();
  // Both callbacks receive the client's heap address, which stays fixed for the client's life.
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &HttpClient::on_socket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, client.get());
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &HttpClient::on_timer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, client.get());
  // 0 leaves libcurl's own connection-cache limit in place.
  if (connections > 0) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, static_cast<long>(connections));
  return client;
}

HttpClient::~HttpClient() {
  // libcurl closes its cached connections here and reports their sockets gone;
  // the socket set and the timer go after it. The set closes its own descriptor.
  multi_.reset();
  // Handlers still queued hold weak copies of this pointer; once it is reset they see it expired
  // and return.
  lifetime_.reset();
  // The descriptor is released rather than closed because the socket set owns and closes it.
  // Releasing cancels the pending wait, whose handler then finds the lifetime expired.
  sockets_ready_.release();
}

void HttpClient::start(HttpTransfer& transfer, std::function<void(CURLcode)> on_done) {
  assert(!transfer.client_);
  // A detail message left from an earlier run would otherwise be reported for this one.
  transfer.error_buffer_[0] = '\0';
  transfer.on_done_ = std::move(on_done);
  transfer.client_ = this;
  // If the handle cannot be added, client_ is cleared and the failure is posted instead, so
  // on_done is still called once.
  if (curl_multi_add_handle(multi_.get(), transfer.easy_.get()) != CURLM_OK) {
    transfer.client_ = nullptr;
    asio::post(executor_, [done = std::move(transfer.on_done_)] { done(CURLE_FAILED_INIT); });
  }
}

void HttpClient::stop(HttpTransfer& transfer) {
  assert(in_curl_ == 0);
  // A transfer that has already finished, or is running on another client, is left alone, so a
  // second stop posts nothing.
  if (transfer.client_ != this) return;
  finish(transfer, CURLE_ABORTED_BY_CALLBACK);
}

void HttpClient::finish(HttpTransfer& transfer, CURLcode code) {
  // The handle is removed first so that libcurl no longer uses it. Clearing client_ lets the
  // transfer be started or destroyed again. on_done is moved into the posted call, so the transfer
  // no longer holds it and it runs only once.
  curl_multi_remove_handle(multi_.get(), transfer.easy_.get());
  transfer.client_ = nullptr;
  asio::post(executor_, [done = std::move(transfer.on_done_), code] { done(code); });
}

int HttpClient::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* client = static_cast<HttpClient*>(self);
  // libcurl reports removal before it closes the socket, so the set drops the descriptor while it
  // is still open.
  if (what == CURL_POLL_REMOVE) {
    client->sockets_.forget(fd);
    return 0;
  }
  // Both directions are given each time because watch replaces the earlier ones. A failure is
  // reported back to libcurl as -1.
  if (!client->sockets_.watch(fd, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0)) {
    return -1;
  }
  client->watch_sockets();
  return 0;
}

int HttpClient::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* client = static_cast<HttpClient*>(self);
  // A negative timeout means libcurl wants no timer.
  if (timeout_ms < 0) {
    client->timer_.cancel();
    return 0;
  }
  if (timeout_ms == 0) {
    // Due now: a posted call is cheaper than arming the timer. A timer still armed
    // for later only makes libcurl check its timeouts once more.
    asio::post(client->executor_, [client, alive = std::weak_ptr<int>(client->lifetime_)] {
      if (!alive.expired()) client->socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  // libcurl must not be called from its own callback: every timeout waits for the
  // runtime.
  client->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  client->timer_.async_wait(
      [client, alive = std::weak_ptr<int>(client->lifetime_)](const asio::error_code& ec) {
        if (ec || alive.expired()) return;
        client->socket_action(CURL_SOCKET_TIMEOUT, 0);
      });
  return 0;
}

void HttpClient::watch_sockets() {
  // Only one wait or posted round is pending at a time. A socket added meanwhile is found by it
  // because the set reports all watched sockets.
  if (sockets_state_ != SocketsState::Idle) return;
  sockets_state_ = SocketsState::Watching;
  sockets_ready_.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [this, alive = std::weak_ptr<int>(lifetime_)](const asio::error_code& ec) {
        if (alive.expired()) return;
        // State goes back to Idle before the round so that the round can start a new wait. After
        // an error, such as the cancel from release, no round runs.
        sockets_state_ = SocketsState::Idle;
        if (!ec) run_round();
      });
}

void HttpClient::run_round() {
  // At most 64 sockets are handled per round; the rest stay ready in the level-triggered set and
  // come up in later rounds.
  SocketEvent events[64];
  const std::size_t count = sockets_.ready(events);
  for (const auto& event : std::span(events).first(count)) {
    int flags = 0;
    if (event.readable) flags |= CURL_CSELECT_IN;
    if (event.writable) flags |= CURL_CSELECT_OUT;
    if (event.failed) flags |= CURL_CSELECT_ERR;
    socket_action(event.fd, flags);
  }
  // Once a round finds nothing, the client goes back to waiting on the descriptor. For example, a
  // socket ready for three rounds causes three posted rounds and then a wait.
  if (count == 0) {
    watch_sockets();
    return;
  }
  // The set is level-triggered: what is still ready shows up in the next round.
  sockets_state_ = SocketsState::RoundPosted;
  asio::post(executor_, [this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.expired()) return;
    sockets_state_ = SocketsState::Idle;
    run_round();
  });
}

void HttpClient::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  // in_curl_ marks that sinks may run, which resume and stop assert against.
  ++in_curl_;
  curl_multi_socket_action(multi_.get(), fd, events, &running);
  --in_curl_;
  // Transfers are finished here, after libcurl has returned, so that no handle is removed from
  // inside libcurl.
  finish_done_transfers();
}

void HttpClient::finish_done_transfers() {
  int left = 0;
  // Every pending message is read, so several transfers ending in one call are all finished.
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    HttpTransfer* transfer = nullptr;
    // CURLINFO_PRIVATE returns the HttpTransfer that create stored on the handle.
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    const CURLcode code = message->data.result;
    finish(*transfer, code);
  }
}

}  // namespace ormlyn::patcher
