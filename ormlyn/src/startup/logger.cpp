#include "startup/logger.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/platform.hpp"

namespace ormlyn::startup {

Result<void> install_logger() {
  try {
    // Registering a second logger of this name throws: that is "already installed".
    auto logger = spdlog::stderr_logger_mt("ormlyn");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
  } catch (const spdlog::spdlog_ex& e) {
    return fail(Error("Failed to initalize the logger", Error(e.what())));
  }
  platform::silence_toolkit_logging();
  return {};
}

}  // namespace ormlyn::startup
