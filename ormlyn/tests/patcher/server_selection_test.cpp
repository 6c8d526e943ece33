#include "patcher/server_selection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/patcher_test_support.hpp"

namespace ormlyn::patcher {
namespace {

using kolvex::ThorPatchInfo;
using testing::run_within;
using testing::TestServer;
using testing::unreachable_url;

// One request each: the retries of transient failures are the update's.
const UpdateTimings once{.retry = single_attempt};

class PatchServerTest : public ::testing::Test {
 protected:
  // Serves `body` at /<name>/plist.txt and answers HEAD /<name>/patches/* with
  // `head_status`; counts the HEAD requests.
  PatchServerInfo serve(const std::string& name, std::string body, int head_status = 200) {
    server_->Get("/" + name + "/plist.txt",
                 [body](const httplib::Request&, httplib::Response& res) {
                   res.set_content(body, "text/plain");
                 });
    server_->Get("/" + name + "/patches/(.*)",
                 [head_status, this](const httplib::Request& req, httplib::Response& res) {
                   if (req.method == "HEAD") ++heads_;
                   res.status = head_status;
                 });
    return {name, server_.url("/" + name + "/plist.txt"), server_.url("/" + name + "/patches/")};
  }

  Result<PatchSource> select(const std::vector<PatchServerInfo>& servers,
                             std::optional<std::string> preferred = std::nullopt,
                             const HttpLimits& limits = {}) {
    const UpdateTimings timings{.retry = single_attempt, .http_limits = limits};
    return run_within(context_, select_patch_server(servers, preferred, queue_.receiver, timings),
                      std::chrono::seconds(10));
  }

  // Holds a handler until the test ends (or 20 s pass): a server that stopped answering.
  void stall() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!released_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PatchServerTest() override { released_ = true; }

  asio::io_context context_;
  std::atomic<bool> released_ = false;
  TestServer server_;
  CommandQueue queue_;
  std::atomic<int> heads_ = 0;
  std::atomic<int> requests_ = 0;
};

TEST_F(PatchServerTest, FetchesTheListWithAnyAcceptAndDecodesItsCharset) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string file_name;
  };
  const Case cases[] = {
      {"1 caf\xC3\xA9.thor\n", "text/plain", "caf\xC3\xA9.thor"},
      {"1 caf\xE9.thor\n", "text/plain; charset=windows-1252", "caf\xC3\xA9.thor"},
      {"1 caf\xE9.thor\n", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9.thor"},
      {"\xEF\xBB\xBF"
       "1 caf\xC3\xA9.thor\n",
       "text/plain; charset=windows-1252", "caf\xC3\xA9.thor"},
      {std::string("\xFF\xFE"
                   "1\0 \0\xE9\0.\0t\0\n\0",
                   14),
       "text/plain", "\xC3\xA9.t"},
      {std::string("\0"
                   "1\0 \0\xE9\0.\0t\0\n",
                   12),
       "text/plain; charset=utf-16be", "\xC3\xA9.t"},
  };
  std::string accept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string path = "/list" + std::to_string(i);
    server_->Get(path, [&](const httplib::Request& req, httplib::Response& res) {
      accept = req.get_header_value("Accept");
      res.set_content(c.body, c.content_type.c_str());
    });
    auto list = run_within(context_, fetch_patch_list(*Url::parse(server_.url(path)), {}));
    ASSERT_TRUE(list) << list.error().joined();
    EXPECT_EQ(*list, (std::vector<ThorPatchInfo>{{1, c.file_name}})) << c.content_type;
    EXPECT_EQ(accept, "*/*");
  }
}

TEST_F(PatchServerTest, ListFailuresCarryTheirMessages) {
  server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("1 a.thor\n", "text/plain");  // a list in an error page does not count
  });
  server_->Get("/broken",
               [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server_->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("1 a.thor\n", 9);
                               return false;  // drops the connection mid-body
                             });
  });
  const std::pair<std::string, std::string> cases[] = {
      {server_.url("/missing"), "Patch list file not found on the remote server"},
      {server_.url("/broken"), "HTTP 500 from " + server_.url("/broken")},
      {server_.url("/cut"), "Invalid response body"},
      {unreachable_url("/plist.txt"), "Failed to GET URL"},
      {"ftp://127.0.0.1/plist.txt", "Failed to GET URL"},
  };
  for (const auto& [url, message] : cases) {
    auto list = run_within(context_, fetch_patch_list(*Url::parse(url), {}));
    ASSERT_FALSE(list) << url;
    EXPECT_EQ(list.error().message(), message) << url << ": " << list.error().joined();
  }
}

TEST_F(PatchServerTest, ProbeHeadsTheFirstPatchUnlessTheListIsEmpty) {
  auto usable = serve("ok", "2 b.thor\n1 a.thor\n");
  auto empty = serve("empty", "# nothing yet\n", 404);
  auto no_patches = serve("gone", "1 a.thor\n", 404);

  auto source = run_within(context_, probe_patch_server(usable, once));
  ASSERT_TRUE(source) << source.error().joined();
  EXPECT_EQ(source->patch_list, (std::vector<ThorPatchInfo>{{1, "a.thor"}, {2, "b.thor"}}));
  EXPECT_EQ(source->patch_url.str(), usable.patch_url);
  EXPECT_EQ(heads_, 1);

  source = run_within(context_, probe_patch_server(empty, once));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->patch_list.empty());
  EXPECT_EQ(heads_, 1);  // no HEAD for an empty list

  EXPECT_FALSE(run_within(context_, probe_patch_server(no_patches, once)));
  EXPECT_EQ(heads_, 2);
}

TEST_F(PatchServerTest, ProbeRefusesBadUrls) {
  const std::pair<PatchServerInfo, std::string> cases[] = {
      {{"a", "not a url", "http://127.0.0.1/"}, "Failed to parse 'plist_url'"},
      {{"a", "http://127.0.0.1/", "/relative/"}, "Failed to parse 'patch_url'"},
      {{"a", unreachable_url(), "http://127.0.0.1/"}, "Failed to retrieve the patch list"},
  };
  for (const auto& [server, message] : cases) {
    auto source = run_within(context_, probe_patch_server(server, once));
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message(), message);
  }
  auto ftp_patches = serve("ftp", "1 a.thor\n");
  ftp_patches.patch_url = "ftp://127.0.0.1/patches/";
  auto source = run_within(context_, probe_patch_server(ftp_patches, once));
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(), "Failed to HEAD URL");
}

TEST_F(PatchServerTest, SelectionTriesThePreferredServerThenEveryServerInOrder) {
  std::vector<PatchServerInfo> servers = {
      {"down", unreachable_url("/plist.txt"), "http://127.0.0.1/"},
      serve("first", "1 first.thor\n"),
      serve("second", "1 second.thor\n"),
  };
  auto chosen = select(servers);
  ASSERT_TRUE(chosen) << chosen.error().joined();
  EXPECT_EQ(chosen->patch_list.front().file_name, "first.thor");

  chosen = select(servers, "second");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->patch_list.front().file_name, "second.thor");

  chosen = select(servers, "nonexistent");  // as if none were preferred
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->patch_list.front().file_name, "first.thor");

  // A failing preferred server is not asked again in the same selection.
  int probes = 0;
  server_->Get("/flaky/plist.txt", [&](const httplib::Request&, httplib::Response& res) {
    if (++probes == 1) {
      res.status = 503;
    } else {
      res.set_content("", "text/plain");
    }
  });
  servers.insert(servers.begin(), {"flaky", server_.url("/flaky/plist.txt"), server_.url("/")});
  chosen = select(servers, "flaky");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(chosen->patch_list.front().file_name, "first.thor");
}

// A preferred server that accepts the request and never answers holds up the next
// one only for the stagger: with the default limits it would take 30 s to give up,
// far beyond this test's budget. The one that answered is chosen, the silent one
// stays a mirror.
TEST_F(PatchServerTest, ASilentServerHoldsUpTheNextOnlyBriefly) {
  server_->Get("/silent/plist.txt",
               [this](const httplib::Request&, httplib::Response&) { stall(); });
  const std::vector<PatchServerInfo> servers = {
      {"silent", server_.url("/silent/plist.txt"), server_.url("/silent/patches/")},
      serve("answering", "1 a.thor\n"),
  };
  auto chosen = run_within(context_,
                           select_patch_server(servers, "silent", queue_.receiver,
                                               {.server_stagger = std::chrono::milliseconds(100)}),
                           std::chrono::seconds(10));
  ASSERT_TRUE(chosen) << chosen.error().joined();
  EXPECT_EQ(chosen->patch_url.str(), servers[1].patch_url);
  ASSERT_EQ(chosen->mirrors.size(), 2u);
  EXPECT_EQ(chosen->mirrors[0].name, "answering");
  EXPECT_EQ(chosen->mirrors[1].name, "silent");
  EXPECT_FALSE(chosen->mirrors[1].patch_list) << "its list is not known";
}

TEST_F(PatchServerTest, SelectionEndsWithItsOwnMessages) {
  const std::vector<PatchServerInfo> down = {
      {"a", unreachable_url("/plist.txt"), "http://127.0.0.1/"},
      {"b", unreachable_url("/plist.txt"), "http://127.0.0.1/"},
  };
  EXPECT_EQ(select({}).error().joined(),
            "None of the patch servers are available at the moment: no patch server is configured");
  EXPECT_EQ(select(down).error().message(),
            "None of the patch servers are available at the moment");

  // A StartUpdate is dropped by the check before a probe; a cancel ends the walk.
  ASSERT_TRUE(queue_.sender.try_send(StartUpdate{}));
  ASSERT_TRUE(queue_.sender.try_send(CancelUpdate{}));
  EXPECT_EQ(select(down).error().joined(), "Patching was canceled");
  EXPECT_EQ(queue_.receiver.try_receive(), std::unexpected(ReceiveError::Empty));

  { auto gone = std::move(queue_.sender); }
  EXPECT_EQ(select(down).error().joined(), "Channel was closed");
}

// The final error keeps its text and names each server with the reason it was
// passed over, as the player and the operator need to see it.
TEST_F(PatchServerTest, SelectionNamesEachServersReason) {
  server_->Get("/unavailable/plist.txt",
               [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server_->Get("/loop/plist.txt", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/loop/plist.txt"));
  });
  server_->Get("/header/plist.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Large", std::string(1 << 20, 'a'));
    res.set_content("1 a.thor\n", "text/plain");
  });
  std::vector<PatchServerInfo> servers;
  for (const char* name : {"unavailable", "loop", "header"}) {
    servers.push_back({name, server_.url(fmt::format("/{}/plist.txt", name)), server_.url("/")});
  }
  const auto failed = select(servers);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "None of the patch servers are available at the moment");
  const std::string retrieve = "Failed to retrieve the patch list: ";
  EXPECT_EQ(failed.error().joined(),
            "None of the patch servers are available at the moment: 'unavailable': " + retrieve +
                "HTTP 503 from " + server_.url("/unavailable/plist.txt") + "; 'loop': " + retrieve +
                "Failed to GET URL: " + server_.url("/loop/plist.txt") +
                ": Maximum (10) redirects followed; 'header': " + retrieve +
                "Invalid response body: " + server_.url("/header/plist.txt") +
                ": a header line of the response is larger than the 100 KiB "
                "accepted (or memory ran out)");
}

// Servers that answer their lists but not the first listed patch: the patch is missing,
// not the servers, and the message says so.
TEST_F(PatchServerTest, APatchNoServerHasIsNamed) {
  const std::vector<PatchServerInfo> servers = {serve("first", "1 a.thor\n", 404),
                                                serve("second", "1 a.thor\n", 410)};
  const auto failed = select(servers);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No patch server has the patch 'a.thor'");
  EXPECT_NE(failed.error().joined().find("'second': HTTP status 410"), std::string::npos)
      << failed.error().joined();
  // One server down among them: that may be where the patch is.
  const auto down = select({serve("third", "1 a.thor\n", 404),
                            {"down", unreachable_url("/plist.txt"), server_.url("/")}});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "None of the patch servers are available at the moment");
}

// Addresses with a user name and password keep them out of every message.
TEST_F(PatchServerTest, MessagesNeverShowAPassword) {
  server_->Get("/unavailable/plist.txt",
               [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  const auto with_password = [](std::string url) {
    return url.replace(url.find("://"), 3, "://player:secret@");
  };
  auto gone = serve("gone", "1 a.thor\n", 404);
  gone.plist_url = with_password(gone.plist_url);
  gone.patch_url = with_password(gone.patch_url);
  const std::vector<PatchServerInfo> servers = {
      {"missing", with_password(server_.url("/missing/plist.txt")), server_.url("/")},
      {"unavailable", with_password(server_.url("/unavailable/plist.txt")), server_.url("/")},
      {"unreachable", with_password(unreachable_url("/plist.txt")), server_.url("/")},
      gone,
  };
  const auto failed = select(servers);
  ASSERT_FALSE(failed);
  const auto text = failed.error().joined();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find(server_.url("/unavailable/plist.txt")), std::string::npos) << text;
}

// Limits short enough for a test; the defaults would take 30 s per case.
const HttpLimits short_limits{.connect_timeout = std::chrono::milliseconds(500),
                              .minimum_speed = 1,
                              .stall_time = std::chrono::seconds(1)};

// A loopback URL whose listener never accepts and whose backlog is full, so a new
// connection stays in its handshake. The descriptors stay open for the test.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A backlog of 0 holds one connection; the next handshakes are left unanswered.
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~UnansweredListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  int port_ = 0;
};

TEST_F(PatchServerTest, StalledRequestsFailWithinTheLimits) {
  server_->Get("/silent/plist.txt",
               [this](const httplib::Request&, httplib::Response&) { stall(); });
  server_->Get("/headers/plist.txt", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink&) {
      stall();
      return false;
    });
  });
  server_->Get("/half/plist.txt", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain",
                             [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("1 a.thor\n", 9);
                               stall();
                               return false;
                             });
  });
  // Ahead of serve()'s own route for the directory, which would answer first.
  server_->Get("/head/patches/a.thor",
               [this](const httplib::Request&, httplib::Response&) { stall(); });
  auto silent_head = serve("head", "1 a.thor\n");
  const UnansweredListener unanswered;

  struct Case {
    PatchServerInfo server;
    std::string message;
  };
  const Case cases[] = {
      {{"no head", server_.url("/silent/plist.txt"), server_.url("/")}, "Failed to GET URL"},
      {{"no body", server_.url("/headers/plist.txt"), server_.url("/")}, "Invalid response body"},
      {{"half a list", server_.url("/half/plist.txt"), server_.url("/")}, "Invalid response body"},
      {{"no connection", unanswered.url("/plist.txt"), server_.url("/")}, "Failed to GET URL"},
      {silent_head, "Failed to HEAD URL"},
  };
  for (const auto& c : cases) {
    auto source = run_within(
        context_,
        probe_patch_server(c.server, {.retry = single_attempt, .http_limits = short_limits}),
        std::chrono::seconds(10));
    ASSERT_FALSE(source) << c.server.name;
    const Error* inner = &source.error();
    if (inner->message() == "Failed to retrieve the patch list") inner = inner->cause();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->message(), c.message) << c.server.name << ": " << source.error().joined();
  }
  // The selection goes on to the next server, and ends. (A stall after some data is
  // noticed a few seconds late: libcurl averages the speed over several seconds.)
  std::vector<PatchServerInfo> servers;
  for (const auto& c : cases) {
    if (c.server.name != "half a list") servers.push_back(c.server);
  }
  EXPECT_EQ(select(servers, "no head", short_limits).error().message(),
            "None of the patch servers are available at the moment");
}

TEST_F(PatchServerTest, ACommandDuringAStalledProbeIsSeenAtOnce) {
  struct Case {
    PatcherCommand command;
    std::string message;
  };
  // With the default limits a stalled probe would outlast the test's budget: only
  // the command can end these selections in time. A StartUpdate is dropped, and the
  // stalls then end the walk within the short limits.
  const Case cases[] = {
      {CancelUpdate{}, "Patching was canceled"},
      {Quit{}, "Patching was canceled"},
      {StartUpdate{}, "None of the patch servers are available at the moment"},
  };
  for (const auto& c : cases) {
    const std::string path = "/stall" + std::to_string(c.command.index()) + "/plist.txt";
    requests_ = 0;
    server_->Get(path, [this, command = c.command](const httplib::Request&, httplib::Response&) {
      if (requests_++ == 0) (void)queue_.sender.try_send(command);
      stall();
    });
    const std::vector<PatchServerInfo> servers = {{"stalled", server_.url(path), server_.url("/")}};
    const bool dropped = std::holds_alternative<StartUpdate>(c.command);
    // The preferred probe runs before any check between probes: the race covers it.
    EXPECT_EQ(select(servers, "stalled", dropped ? short_limits : HttpLimits{}).error().message(),
              c.message);
    EXPECT_EQ(queue_.receiver.try_receive(), std::unexpected(ReceiveError::Empty));
  }
}

}  // namespace
}  // namespace ormlyn::patcher
