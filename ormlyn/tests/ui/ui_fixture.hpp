#pragma once
// The bridge over recorders: a window, web view, desktop and child processes that
// write down what they are asked to do, and a real command queue whose pending
// commands the tests read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/patcher.hpp"
#include "ui/event_handler.hpp"
#include "ui/user_event.hpp"

namespace ormlyn::ui::testing {

class RecordingWindow final : public platform::Window {
 public:
  void show() override { record("show"), visible = true; }
  void hide() override { record("hide"), visible = false; }
  void minimize() override { record("minimize"), minimized = true; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  void bring_to_front() override { record("bring_to_front"); }
  void start_drag() override { record("start_drag"); }
  std::optional<platform::Rect> current_monitor() const override { return std::nullopt; }
  platform::Size outer_size() const override { return {}; }
  void move_outer_to(platform::Point) override { record("move"); }

  std::vector<std::string> calls;
  bool visible = true;
  bool minimized = false;

 private:
  void record(const char* call) { calls.emplace_back(call); }
};

class RecordingWebView final : public platform::WebView {
 public:
  void evaluate_script(std::string_view script) override { scripts.emplace_back(script); }
  void load_address(std::string_view address) override { loads.emplace_back(address); }
  void show_document(std::string_view document, std::string_view address) override {
    documents.push_back({std::string(document), std::string(address)});
  }
  std::vector<std::string> scripts;
  std::vector<std::string> loads;
  struct Shown {
    std::string document;
    std::string address;
  };
  std::vector<Shown> documents;
};

class RecordingDesktop final : public platform::Desktop {
 public:
  bool message_box(const platform::MessageBox& box) override {
    boxes.push_back(box.text);
    return true;
  }
  std::optional<std::filesystem::path> open_file_dialog(
      std::string_view title, const platform::FileFilter& filter) override {
    dialogs.push_back(std::string(title) + "|" + filter.pattern + "|" + filter.description);
    return chosen_file;
  }
  Result<void> open_address(std::string_view address) override {
    opened.emplace_back(address);
    return {};
  }

  std::vector<std::string> boxes;
  std::vector<std::string> dialogs;
  std::vector<std::string> opened;
  std::optional<std::filesystem::path> chosen_file;  // what the user picks
};

struct Start {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const Start&) const = default;
};

class UiFixture : public ::testing::Test {
 protected:
  UiFixture() {
    configuration_.play = {.path = "./game", .arguments = {"-a", "b c"}, .exit_on_success = {}};
    configuration_.setup = {.path = "./setup", .arguments = {"--s"}, .exit_on_success = {}};
    configuration_.web.index_url = page_address;
  }

  // The configured page; messages come from its document unless a test says otherwise.
  static constexpr const char* page_address = "https://launcher.example/patcher/index.html";

  UiState& state() {
    if (!state_) {
      state_.emplace(UiState{
          .configuration = configuration_,
          .commands = std::move(queue_.sender),
          .window = window_,
          .web_view = web_view_,
          .desktop = desktop_,
          .children = {.start = [this](const std::string& program,
                                       const std::vector<std::string>& arguments) -> Result<void> {
                         if (!start_succeeds_) return fail("No such file");
                         starts_.push_back({program, arguments});
                         ++running_;
                         return {};
                       },
                       .running = [this] { return running_; }}});
    }
    return *state_;
  }

  platform::ControlFlow post(UserEvent event) {
    return handle_event(state(), platform::UserEvent{std::move(event)});
  }
  platform::ControlFlow message(std::string text, std::string document = page_address) {
    return post(user_event::PageMessage{std::move(text), std::move(document)});
  }

  // The commands sent so far, oldest first.
  std::vector<patcher::PatcherCommand> sent() {
    std::vector<patcher::PatcherCommand> commands;
    while (auto command = queue_.receiver.try_receive()) commands.push_back(*command);
    return commands;
  }

  PatcherConfiguration configuration_;
  patcher::CommandQueue queue_;
  RecordingWindow window_;
  RecordingWebView web_view_;
  RecordingDesktop desktop_;
  std::vector<Start> starts_;
  std::size_t running_ = 0;
  bool start_succeeds_ = true;
  std::optional<UiState> state_;
};

}  // namespace ormlyn::ui::testing
