// The offline page's handling over the recording web view: shown once in place of
// the configured page, as that page's document, then given news of each failure; the
// tries on wake-ups, their growing waits, and the way back once the page loads.

#include "ui/offline_page.hpp"

#include <chrono>

#include "test_support/temp_dir.hpp"
#include "ui_fixture.hpp"

namespace ormlyn::ui::testing {
namespace {

using namespace std::chrono_literals;
using platform::ControlFlow;
using platform::LoadFailure;
using Kind = LoadFailure::Kind;

class OfflinePageTest : public UiFixture {
 protected:
  OfflinePageTest() { configuration_.window.title = "Kavrenor <Launcher>"; }

  UiState& offline_state() {
    auto& ui = state();
    ui.wake_up_within = [this](std::chrono::milliseconds delay) { wake_ups_.push_back(delay); };
    return ui;
  }
  ControlFlow fail(Kind kind = Kind::NoConnection, int status = 0) {
    offline_state();
    return post(user_event::PageLoadFailed{{.address = page_address,
                                            .kind = kind,
                                            .http_status = status,
                                            .engine_message = "Connection refused"}});
  }
  ControlFlow wake_up() { return handle_event(offline_state(), platform::WokenUp{}); }

  std::vector<std::chrono::milliseconds> wake_ups_;
};

TEST_F(OfflinePageTest, ShowsOnceThenGivesNewsAndTriesAgainWithGrowingWaits) {
  EXPECT_EQ(fail(), ControlFlow::Wait);
  ASSERT_EQ(web_view_.documents.size(), 1u);
  const auto& shown = web_view_.documents[0];
  // The configured page's document, so that its messages are obeyed as that page's.
  EXPECT_EQ(shown.address, page_address);
  EXPECT_NE(shown.document.find(R"("address":"https://launcher.example/patcher/index.html")"),
            std::string::npos);
  EXPECT_NE(shown.document.find(R"("play":false)"), std::string::npos);
  EXPECT_NE(shown.document.find(R"("retry_seconds":5)"), std::string::npos);
  // The service's title cannot end the page's script early.
  EXPECT_NE(shown.document.find(R"("title":"Kavrenor \u003cLauncher>")"), std::string::npos);
  EXPECT_EQ(shown.document.find("/*OFFLINE_DETAILS*/"), std::string::npos);
  EXPECT_EQ(wake_ups_, (std::vector<std::chrono::milliseconds>{5s}));

  // A wake-up tries the page once; another before the next failure does nothing.
  wake_up();
  wake_up();
  EXPECT_EQ(web_view_.loads, std::vector<std::string>{page_address});

  // The try failed: news in the page shown, not a new page; a longer wait.
  fail(Kind::ServerError, 503);
  EXPECT_EQ(web_view_.documents.size(), 1u);
  ASSERT_EQ(web_view_.scripts.size(), 1u);
  EXPECT_TRUE(web_view_.scripts[0].starts_with("showOffline({")) << web_view_.scripts[0];
  EXPECT_NE(web_view_.scripts[0].find("HTTP error 503"), std::string::npos);
  EXPECT_NE(web_view_.scripts[0].find(R"("retry_seconds":10)"), std::string::npos);
  wake_up();
  fail();
  EXPECT_EQ(wake_ups_, (std::vector<std::chrono::milliseconds>{5s, 10s, 20s}));

  // The page loaded: no more tries; a later failure shows the offline page afresh.
  post(user_event::PageLoaded{page_address});
  wake_up();
  EXPECT_EQ(web_view_.loads.size(), 2u);
  fail();
  EXPECT_EQ(web_view_.documents.size(), 2u);
  EXPECT_EQ(wake_ups_.back(), 5s);
}

TEST_F(OfflinePageTest, OffersPlayWhenTheGameIsThereAndSpeaksThePagesProtocol) {
  test_support::TempDir dir;
  const auto game = dir / "game";
  test_support::write_file(game, "");
  configuration_.play.path = game.string();
  fail();
  ASSERT_EQ(web_view_.documents.size(), 1u);
  EXPECT_NE(web_view_.documents[0].document.find(R"("play":true)"), std::string::npos);
  // Its buttons send the service page's messages from the configured page's address.
  EXPECT_EQ(message("play"), ControlFlow::Exit);
  EXPECT_EQ(starts_, (std::vector<Start>{{game.string(), {"-a", "b c"}}}));
}

TEST(OfflinePage, WaitsGrowToAMinute) {
  const std::pair<int, std::chrono::seconds> cases[] = {{1, 5s},  {2, 10s}, {3, 20s},
                                                        {4, 40s}, {5, 60s}, {40, 60s}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(retry_delay(failures), delay) << failures;
}

TEST(OfflinePage, SaysWhatFailedInPlainWords) {
  const std::pair<LoadFailure, std::string> cases[] = {
      {{.kind = Kind::NoConnection}, "its server could not be reached"},
      {{.kind = Kind::NoSuchHost}, "its server's name was not found"},
      {{.kind = Kind::ServerError, .http_status = 502},
       "its server had a problem (HTTP error 502)"},
      {{.kind = Kind::Other, .engine_message = "TLS handshake failed"},
       "could not be loaded: TLS handshake failed"},
  };
  for (const auto& [failure, words] : cases) {
    EXPECT_NE(failure_in_words(failure).find(words), std::string::npos)
        << failure_in_words(failure);
  }
}

}  // namespace
}  // namespace ormlyn::ui::testing
