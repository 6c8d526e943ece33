// A loopback HTTP server for the download benchmarks: serves every file of a
// directory from memory, so the disk stays out of the server's side of the
// measurement, with a strong ETag and single ranges (If-Range honoured) as a
// careful server does. GET /.bytes answers the body bytes served so far. With
// DIE_AFTER (0 for never), every transfer is cut once that many body bytes have been
// served in all: a mirror that dies. With RATE, each transfer sends at most that many
// bytes a second: a slow link. Prints its port, then serves until standard input
// closes.
//
//   bench_download_server DIRECTORY [DIE_AFTER [RATE]]

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIRECTORY [DIE_AFTER [RATE]]\n", argv[0]);
    return 2;
  }
  const std::uint64_t die_after =
      argc >= 3 && std::stoull(argv[2]) > 0 ? std::stoull(argv[2]) : UINT64_MAX;
  const std::uint64_t rate = argc == 4 ? std::stoull(argv[3]) : 0;
  std::atomic<std::uint64_t> served = 0;
  std::unordered_map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_keep_alive_max_count(1'000'000);
  // Without it, a response written as header then body waits for delayed ACKs.
  server.set_tcp_nodelay(true);
  server.Get("/\\.bytes", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(served.load()), "text/plain");
  });
  server.Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = files.find(req.path);
    if (it == files.end()) {
      res.status = 404;
      return;
    }
    const std::string& body = it->second;
    const std::string etag = "\"" + std::to_string(body.size()) + "\"";
    res.set_header("ETag", etag);
    // Ranges are served here: the library would ignore If-Range.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::size_t from = 0;
    const auto range = req.get_header_value("Range");
    if (range.starts_with("bytes=") &&
        (!req.has_header("If-Range") || req.get_header_value("If-Range") == etag)) {
      from = std::stoull(range.substr(6));
      if (from >= body.size()) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(body.size() - 1) + "/" +
                                          std::to_string(body.size()));
    }
    res.set_content_provider(
        body.size() - from, "application/octet-stream",
        [&body, &served, die_after, rate, from](std::size_t offset, std::size_t length,
                                                httplib::DataSink& sink) {
          if (served >= die_after) return false;  // dead: the connection drops
          length = std::min<std::size_t>(length, 64 * 1024);
          if (!sink.write(body.data() + from + offset, length)) return false;
          served += length;
          if (rate > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(length * 1'000'000 / rate));
          return true;
        });
  });
  // The library listens with a backlog of 5: 32 connections opened at once would
  // overflow it and wait a second for a retried handshake. Listening again on the
  // same socket raises the backlog.
  int listener = -1;
  server.set_socket_options([&](int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listener = fd;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0 || ::listen(listener, 1024) != 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::thread stopper([&] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  return 0;
}
