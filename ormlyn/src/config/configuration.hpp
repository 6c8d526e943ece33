#pragma once
// The configuration record of one game service: the launcher window, the page it
// shows, the programs it starts, the patch servers and how patches are merged.
// Read once at start-up and never changed; every holder keeps its own copy, so no
// instance is shared between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "kolvex/signing_key.hpp"

namespace ormlyn {

struct WindowConfiguration {
  std::string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool resizable = false;
  bool frameless = false;  // true: no title bar or border
};

struct PlayConfiguration {
  std::string path;
  std::vector<std::string> arguments;
  // Absent counts as true: the launcher quits once the game has started.
  std::optional<bool> exit_on_success;
};

struct SetupConfiguration {
  std::string path;
  std::vector<std::string> arguments;
  // Only an explicit true hides the launcher once the setup program has started;
  // absent means stay, unlike the same key of `play`.
  std::optional<bool> exit_on_success;
};

struct PatchServerInfo {
  std::string name;
  std::string plist_url;
  std::string patch_url;
};

struct WebConfiguration {
  std::string index_url;
  // `name` of the server tried first, compared byte for byte.
  std::optional<std::string> preferred_patch_server;
  std::vector<PatchServerInfo> patch_servers;  // tried in this order after the preferred one
};

struct ClientConfiguration {
  std::string default_grf_name;
};

struct PatchingConfiguration {
  bool in_place = false;
  bool check_integrity = false;
  bool create_grf = false;
  // Bytes per second the downloads of an update may take together; 0 (or absent)
  // for no limit.
  std::uint64_t max_download_rate = 0;
  // Ed25519 keys of the signed patch list, one or two (two while the key changes).
  // Empty: patch lists are taken unsigned. Written as the standard base64 of each key.
  std::vector<kolvex::PublicKey> signing_keys;
};

struct PatcherConfiguration {
  WindowConfiguration window;
  PlayConfiguration play;
  SetupConfiguration setup;
  WebConfiguration web;
  ClientConfiguration client;
  PatchingConfiguration patching;
};

// Where a value stands in a document, counted from 1.
struct DocumentPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// One fault of a configuration document.
struct ConfigurationFault {
  std::string path;     // "web.patch_servers[0].plist_url"; empty for the whole document
  std::string message;  // "missing field `width`"
  std::optional<DocumentPosition> position;

  // "path: message at line L column C", the reader's description.
  [[nodiscard]] std::string text() const;
};

// Reads the YAML form of the configuration from decrypted bytes, as the launcher
// does. The bytes must be UTF-8 holding one YAML document. Every failure is "Invalid
// configuration" caused by the description of the first fault, which names the
// offending key and its position. Keys that no record declares are skipped; when
// `ignored_keys` is given it receives one fault for each, so that they can be
// reported.
[[nodiscard]] Result<PatcherConfiguration> parse_configuration(
    std::string_view text, std::vector<ConfigurationFault>* ignored_keys = nullptr);

// Every fault that keeps the operator's sealing tool from sealing the text, ordered
// by position; empty when it may be sealed. Beyond what parse_configuration refuses:
// keys that no record declares (with the nearest declared key when one is close), an
// `index_url`, `plist_url` or `patch_url` that is not an http or https address with a
// host, a `patch_url` not ending in "/", and a `preferred_patch_server` that names none
// of the servers. Past the first hundred, one last fault without a path says how many
// more there are.
[[nodiscard]] std::vector<ConfigurationFault> check_configuration(std::string_view text);

}  // namespace ormlyn
