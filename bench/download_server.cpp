// A loopback HTTP server for the download benchmark: serves every file of a
// directory from memory, so the disk stays out of the server's side of the
// measurement. Prints its port, then serves until standard input closes.
//
//   bench_download_server DIRECTORY

#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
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
  server.Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = files.find(req.path);
    if (it == files.end()) {
      res.status = 404;
      return;
    }
    const std::string& body = it->second;
    res.set_content_provider(
        body.size(), "application/octet-stream",
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, length);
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
