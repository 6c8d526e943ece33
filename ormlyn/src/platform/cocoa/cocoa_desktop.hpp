/*
 * Declares the backend's desktop, whose overrides run a modal alert, let the user pick one file,
 * and hand an address to the system's open command.
 */
#pragma once
// NSAlert, NSOpenPanel and /usr/bin/open behind platform::Desktop.

#include "platform/platform.hpp"

namespace ormlyn::platform::cocoa {

class CocoaDesktop final : public Desktop {
 public:
  // True for OK, or when Yes is chosen; the default button answers Return.
  bool message_box(const MessageBox& box) override;
  std::optional<std::filesystem::path> open_file_dialog(std::string_view title,
                                                        const FileFilter& filter) override;
  Result<void> open_address(std::string_view address) override;
};

}  // namespace ormlyn::platform::cocoa
