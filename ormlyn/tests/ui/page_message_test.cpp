// Page messages as tables: the text the page sends and what it makes the launcher do.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"
#include "ui/page_message.hpp"
#include "ui_fixture.hpp"

namespace ormlyn::ui::testing {
namespace {

using patcher::CancelUpdate;
using patcher::ManualPatch;
using patcher::PatcherCommand;
using patcher::StartUpdate;

struct Case {
  std::string text;
  bool update_in_progress = false;
  std::vector<std::string> window_calls = {};
  std::vector<std::string> scripts = {};
  std::vector<PatcherCommand> commands = {};
  std::vector<Start> starts = {};
  bool exits = false;
};

class PageMessageTest : public UiFixture {
 protected:
  // The settings calls read and write the game's files in the working directory.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(client_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void check(const Case& c) {
    SCOPED_TRACE(c.text);
    state().update_in_progress = c.update_in_progress;
    const auto flow = message(c.text);
    EXPECT_EQ(window_.calls, c.window_calls);
    EXPECT_EQ(web_view_.scripts, c.scripts);
    auto commands = sent();
    // Ending the loop offers Quit last.
    if (c.exits) {
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands.back(), PatcherCommand{patcher::Quit{}});
      commands.pop_back();
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(starts_, c.starts);
    EXPECT_EQ(flow == platform::ControlFlow::Exit, c.exits);
  }

  test_support::TempDir client_;
  std::filesystem::path previous_;
};

const std::string saved = "setupSaved(true, '')";

TEST_F(PageMessageTest, BareCommands) {
  const std::vector<Case> cases{
      {.text = "play", .starts = {{"./game", {"-a", "b c"}}}, .exits = true},
      {.text = "exit", .exits = true},
      {.text = "setup", .starts = {{"./setup", {"--s"}}}},
      {.text = "minimize", .window_calls = {"minimize"}},
      {.text = "drag_window", .window_calls = {"start_drag"}},
      {.text = "start_update", .commands = {StartUpdate{}}},
      {.text = "start_update", .update_in_progress = true, .scripts = {"notificationInProgress()"}},
      {.text = "manual_patch", .update_in_progress = true, .scripts = {"notificationInProgress()"}},
      {.text = "cancel_update", .commands = {CancelUpdate{}}},
      {.text = "cancel_update", .update_in_progress = true, .commands = {CancelUpdate{}}},
      // Compared byte for byte, nothing trimmed: these are JSON that fails to parse.
      {.text = "play "},
      {.text = "Play"},
      {.text = "login"},
      {.text = ""},
  };
  for (const auto& c : cases) {
    state_.reset();
    window_ = {};
    web_view_ = {};
    starts_.clear();
    running_ = 0;
    queue_ = patcher::CommandQueue();
    check(c);
  }
}

TEST_F(PageMessageTest, PlayStaysWhenTheGameMustNotEndTheLauncher) {
  configuration_.play.exit_on_success = false;
  EXPECT_EQ(message("play"), platform::ControlFlow::Wait);
  EXPECT_EQ(message("play"), platform::ControlFlow::Wait);
  EXPECT_EQ(starts_.size(), 2u);
  EXPECT_EQ(running_, 2u);
}

TEST_F(PageMessageTest, AProgramThatCannotStartChangesNothing) {
  start_succeeds_ = false;
  configuration_.setup.exit_on_success = true;
  EXPECT_EQ(message("play"), platform::ControlFlow::Wait);
  EXPECT_EQ(message("setup"), platform::ControlFlow::Wait);
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(PageMessageTest, SetupThatEndsTheLauncherHidesTheWindowUntilTheLastChildEnds) {
  configuration_.setup.exit_on_success = true;
  EXPECT_EQ(message("setup"), platform::ControlFlow::Wait);
  EXPECT_EQ(window_.calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(state().hidden_while_children_run);
  running_ = 0;
  EXPECT_EQ(post(user_event::ChildExited{}), platform::ControlFlow::Exit);
}

TEST_F(PageMessageTest, ManualPatchSendsTheChosenFileOnly) {
  EXPECT_EQ(message("manual_patch"), platform::ControlFlow::Wait);
  EXPECT_EQ(desktop_.dialogs,
            std::vector<std::string>{"Select a file|*.thor|Patch Files (*.thor)"});
  EXPECT_TRUE(sent().empty());  // cancelled

  desktop_.chosen_file = "/patches/one.thor";
  message("manual_patch");
  EXPECT_EQ(sent(), std::vector<PatcherCommand>{ManualPatch{"/patches/one.thor"}});
}

TEST_F(PageMessageTest, MinimizeLeavesAMinimisedWindowAlone) {
  window_.minimized = true;
  message("minimize");
  EXPECT_TRUE(window_.calls.empty());
}

TEST_F(PageMessageTest, JsonCalls) {
  const std::string password = "p a\"s's\\w";
  const std::vector<Start> login_start{{"./game", {"-t:" + password, "me", "server", "-a", "b c"}}};
  const nlohmann::json as_array = {{"function", "login"}, {"parameters", {"me", password}}};
  const nlohmann::json as_object = {
      {"function", "login"},
      {"parameters", {{"login", "me"}, {"password", password}, {"other", 1}}}};
  const std::vector<Case> cases{
      {.text = as_array.dump(), .starts = login_start, .exits = true},
      {.text = as_object.dump(), .starts = login_start, .exits = true},
      {.text = R"({"function": "login"})"},
      {.text = R"({"function": "login", "parameters": ["me"]})"},
      {.text = R"({"function": "login", "parameters": ["me", "pw", "x"]})"},
      {.text = R"({"function": "login", "parameters": {"login": "me", "password": 5}})"},
      {.text = "{\"function\": \"save_settings\", \"parameters\": {}}  \n\t\r", .scripts = {saved}},
      {.text = R"({"function": "save_settings", "parameters": {}};)"},
      {.text = R"({"function": "play"})"},
      {.text = R"({"function": "unknown"})"},
      {.text = R"({"function": 5})"},
      {.text = R"({"parameters": []})"},
      {.text = R"(["get_settings"])"},
      {.text = R"("get_settings")"},
      {.text = R"({"function": "get_settings")"},
  };
  for (const auto& c : cases) {
    state_.reset();
    web_view_ = {};
    starts_.clear();
    running_ = 0;
    queue_ = patcher::CommandQueue();
    check(c);
  }
}

// 128 arrays or objects deep are read; one more and the message is dropped.
TEST_F(PageMessageTest, NestingIsLimitedTo128) {
  auto nested = [](int arrays) {
    return R"({"function": "save_settings", "parameters": {}, "other": )" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  message(nested(127));  // the object counts as the first level
  EXPECT_EQ(web_view_.scripts, std::vector<std::string>{saved});
  message(nested(128));
  EXPECT_EQ(web_view_.scripts.size(), 1u);
}

TEST_F(PageMessageTest, SettingsCallsAnswerWithTheGameOptions) {
  message(R"({"function": "get_settings"})");
  ASSERT_EQ(web_view_.scripts.size(), 1u);
  const auto& loaded = web_view_.scripts[0];
  ASSERT_TRUE(loaded.starts_with("setupLoaded(") && loaded.ends_with(")")) << loaded;
  const auto state = nlohmann::json::parse(loaded.substr(12, loaded.size() - 13));
  EXPECT_TRUE(state.contains("options")) << loaded;

  message(R"({"function": "save_settings", "parameters": [1]})");
  ASSERT_EQ(web_view_.scripts.size(), 2u);
  EXPECT_TRUE(web_view_.scripts[1].starts_with("setupSaved(false, \"")) << web_view_.scripts[1];

  message(R"({"function": "save_settings", "parameters": {}})");
  EXPECT_EQ(web_view_.scripts.back(), saved);
  EXPECT_TRUE(std::filesystem::exists(client_ / "savedata/OptionInfo.lua"));

  // An options file that cannot be read.
  std::filesystem::remove(client_ / "savedata/OptionInfo.lua");
  std::filesystem::create_directories(client_ / "savedata/OptionInfo.lua");
  message(R"({"function": "get_settings"})");
  EXPECT_TRUE(web_view_.scripts.back().starts_with("setupFailed(\"")) << web_view_.scripts.back();
}

TEST_F(PageMessageTest, OpenUrlHandsOnlyWebAddressesToTheDesktop) {
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"function": "open_url", "parameters": {"url": "https://example.org/a?b=c"}})", true},
      {R"({"function": "open_url", "parameters": ["http://example.org"]})", true},
      {R"({"function": "open_url", "parameters": ["file:///etc/passwd"]})", false},
      {R"j({"function": "open_url", "parameters": ["javascript:alert(1)"]})j", false},
      {R"({"function": "open_url", "parameters": ["--help"]})", false},
      {R"({"function": "open_url", "parameters": ["relative/page"]})", false},
      {R"({"function": "open_url", "parameters": ["http://a", "b"]})", false},
      {R"({"function": "open_url", "parameters": {"address": "http://a"}})", false},
  };
  for (const auto& [text, opened] : cases) {
    SCOPED_TRACE(text);
    desktop_.opened.clear();
    message(text);
    EXPECT_EQ(desktop_.opened.size(), opened ? 1u : 0u);
  }
  message(R"({"function": "open_url", "parameters": ["https://example.org/a?b=c"]})");
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{"https://example.org/a?b=c"});
}

// Only documents of the configured page's origin are obeyed: a page it links to, or
// any address the main frame was sent to, cannot log in, play, save or open links.
TEST_F(PageMessageTest, MessagesFromOtherOriginsAreIgnored) {
  const std::string open_url = R"({"function": "open_url", "parameters": ["https://a.org"]})";
  const std::string save = R"({"function": "save_settings", "parameters": {"width": 1280}})";
  const std::string login = R"({"function": "login", "parameters": ["player", "secret"]})";
  const std::pair<std::string, bool> documents[] = {
      {page_address, true},
      {"HTTPS://Launcher.Example:443/other/page.html?x#y", true},
      {"https://launcher.example:8443/patcher/index.html", false},
      {"http://launcher.example/patcher/index.html", false},
      {"https://evil.example/patcher/index.html", false},
      {"https://launcher.example.evil.example/", false},
      {"https://evil.example\\@launcher.example/", false},
      {"about:blank", false},
      {"data:text/html,<script>", false},
      {"", false},
  };
  for (const auto& [document, obeyed] : documents) {
    SCOPED_TRACE(document);
    state_.reset();
    web_view_ = {};
    desktop_ = {};
    starts_.clear();
    queue_ = patcher::CommandQueue();
    for (const auto& text : {std::string("start_update"), open_url, save, login}) {
      message(text, document);
    }
    // The login started the game and ended the loop, which offered Quit.
    const std::vector<PatcherCommand> commands{StartUpdate{}, patcher::Quit{}};
    EXPECT_EQ(sent(), obeyed ? commands : std::vector<PatcherCommand>{});
    EXPECT_EQ(desktop_.opened.size(), obeyed ? 1u : 0u);
    EXPECT_EQ(web_view_.scripts,
              obeyed ? std::vector<std::string>{saved} : std::vector<std::string>{});
    EXPECT_EQ(starts_.size(), obeyed ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(client_ / "savedata/OptionInfo.lua"), obeyed);
    std::filesystem::remove_all(client_ / "savedata");
  }
}

// A message over 4 MiB is dropped before it is parsed; one just under passes.
TEST_F(PageMessageTest, HugeMessagesAreIgnoredUnparsed) {
  const auto save_with_padding = [](std::size_t size) {
    std::string text = R"({"function": "save_settings", "parameters": {"width": 1280, "pad": ")";
    const std::string end = "\"}}";
    text.append(size - text.size() - end.size(), 'x');
    return text + end;
  };
  message(save_with_padding(max_page_message_size + 1));
  EXPECT_TRUE(web_view_.scripts.empty());
  EXPECT_FALSE(std::filesystem::exists(client_ / "savedata/OptionInfo.lua"));
  message(save_with_padding(max_page_message_size));
  EXPECT_EQ(web_view_.scripts, std::vector<std::string>{saved});
}

}  // namespace
}  // namespace ormlyn::ui::testing
