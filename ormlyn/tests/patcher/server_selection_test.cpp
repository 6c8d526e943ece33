#include "patcher/server_selection.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/patcher_test_support.hpp"

namespace ormlyn::patcher {
namespace {

using kolvex::ThorPatchInfo;
using testing::run_within;
using testing::TestServer;
using testing::unreachable_url;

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
                             std::optional<std::string> preferred = std::nullopt) {
    return run_within(context_, select_patch_server(servers, preferred, queue_.receiver));
  }

  asio::io_context context_;
  TestServer server_;
  CommandQueue queue_;
  std::atomic<int> heads_ = 0;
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
    auto list = run_within(context_, fetch_patch_list(*Url::parse(server_.url(path))));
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
      {server_.url("/broken"), "Patch list file not found on the remote server"},
      {server_.url("/cut"), "Invalid responde body"},
      {unreachable_url("/plist.txt"), "Failed to GET URL"},
      {"ftp://127.0.0.1/plist.txt", "Failed to GET URL"},
  };
  for (const auto& [url, message] : cases) {
    auto list = run_within(context_, fetch_patch_list(*Url::parse(url)));
    ASSERT_FALSE(list) << url;
    EXPECT_EQ(list.error().message(), message) << url << ": " << list.error().joined();
  }
}

TEST_F(PatchServerTest, ProbeHeadsTheFirstPatchUnlessTheListIsEmpty) {
  auto usable = serve("ok", "2 b.thor\n1 a.thor\n");
  auto empty = serve("empty", "# nothing yet\n", 404);
  auto no_patches = serve("gone", "1 a.thor\n", 404);

  auto source = run_within(context_, probe_patch_server(usable));
  ASSERT_TRUE(source) << source.error().joined();
  EXPECT_EQ(source->patch_list, (std::vector<ThorPatchInfo>{{1, "a.thor"}, {2, "b.thor"}}));
  EXPECT_EQ(source->patch_url.str(), usable.patch_url);
  EXPECT_EQ(heads_, 1);

  source = run_within(context_, probe_patch_server(empty));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->patch_list.empty());
  EXPECT_EQ(heads_, 1);  // no HEAD for an empty list

  EXPECT_FALSE(run_within(context_, probe_patch_server(no_patches)));
  EXPECT_EQ(heads_, 2);
}

TEST_F(PatchServerTest, ProbeRefusesBadUrls) {
  const std::pair<PatchServerInfo, std::string> cases[] = {
      {{"a", "not a url", "http://127.0.0.1/"}, "Failed to parse 'plist_url'"},
      {{"a", "http://127.0.0.1/", "/relative/"}, "Failed to parse 'patch_url'"},
      {{"a", unreachable_url(), "http://127.0.0.1/"}, "Failed to retrieve the patch list"},
  };
  for (const auto& [server, message] : cases) {
    auto source = run_within(context_, probe_patch_server(server));
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message(), message);
  }
  auto ftp_patches = serve("ftp", "1 a.thor\n");
  ftp_patches.patch_url = "ftp://127.0.0.1/patches/";
  auto source = run_within(context_, probe_patch_server(ftp_patches));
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

  // A failing preferred server is tried again at its place in the walk.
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
  EXPECT_EQ(probes, 2);
  EXPECT_TRUE(chosen->patch_list.empty());
}

TEST_F(PatchServerTest, SelectionEndsWithItsOwnMessages) {
  const std::vector<PatchServerInfo> down = {
      {"a", unreachable_url("/plist.txt"), "http://127.0.0.1/"},
      {"b", unreachable_url("/plist.txt"), "http://127.0.0.1/"},
  };
  EXPECT_EQ(select({}).error().joined(), "None of the patch servers are available at the moment");
  EXPECT_EQ(select(down).error().joined(), "None of the patch servers are available at the moment");

  // A StartUpdate is dropped by the check before a probe; a cancel ends the walk.
  ASSERT_TRUE(queue_.sender.try_send(StartUpdate{}));
  ASSERT_TRUE(queue_.sender.try_send(CancelUpdate{}));
  EXPECT_EQ(select(down).error().joined(), "Patching was canceled");
  EXPECT_EQ(queue_.receiver.try_receive(), std::unexpected(ReceiveError::Empty));

  { auto gone = std::move(queue_.sender); }
  EXPECT_EQ(select(down).error().joined(), "Channel was closed");
}

}  // namespace
}  // namespace ormlyn::patcher
