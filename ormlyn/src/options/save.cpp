#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/inside_directory.hpp"
#include "options/file_io.hpp"
#include "options/game_options.hpp"
#include "options/hud_options.hpp"
#include "options/option_text.hpp"

namespace ormlyn::game_options {
namespace {

// The page's value when it is a JSON integer that fits 64 signed bits; fractions,
// texts and other kinds count as absent.
std::optional<std::int64_t> integer_parameter(const nlohmann::json::object_t& parameters,
                                              std::string_view name) {
  const auto found = parameters.find(name);
  if (found == parameters.end() || !found->second.is_number_integer()) return std::nullopt;
  if (found->second.is_number_unsigned()) {
    const auto value = found->second.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return found->second.get<std::int64_t>();
}

// The device lines: only a device the system offers is written by name; anything
// else becomes the default device.
void add_device_updates(const nlohmann::json::object_t& parameters, std::vector<Update>& updates) {
  const auto found = parameters.find("device");
  if (found == parameters.end() || !found->second.is_string()) return;
  const auto& wanted = found->second.get_ref<const std::string&>();
  GpuDevice chosen{std::string(zero_guid), ""};
  const auto devices = gpu_devices();
  if (auto known = std::ranges::find(devices, wanted, &GpuDevice::id); known != devices.end()) {
    chosen = *known;
  }
  if (chosen.id == zero_guid) chosen.name.clear();
  updates.push_back({device_id_key, '"' + lua_string(chosen.id) + '"'});
  updates.push_back({device_name_key, '"' + lua_string(chosen.name) + '"'});
}

std::vector<Update> updates_from(const nlohmann::json::object_t& parameters) {
  std::vector<Update> updates;
  for (const auto& entry : option_table) {
    const auto value = integer_parameter(parameters, entry.page_name);
    if (!value) continue;
    auto text = std::to_string(std::clamp(*value, entry.minimum, entry.maximum));
    updates.push_back({entry.file_key, text});
    if (entry.page_name == "width") updates.push_back({old_width_key, text});
    if (entry.page_name == "height") updates.push_back({old_height_key, text});
  }
  add_device_updates(parameters, updates);
  return updates;
}

Result<void> write_option_file(const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories("savedata", error);
  if (error) return fail(Error("Gagal membuat folder savedata", Error(error.message())));
  if (auto written = options::replace_file(std::string(option_file_path), text); !written) {
    return fail(Error("Gagal menulis savedata/OptionInfo.lua", std::move(written.error())));
  }
  return {};
}

}  // namespace

Result<void> save(const nlohmann::json::object_t& parameters) {
  const auto updates = updates_from(parameters);
  auto bytes = read_option_file();
  if (!bytes) return fail(std::move(bytes.error()));
  // The new file is made inside "savedata": where that folder is a link leading out
  // of the client directory, nothing is written, the HUD file neither.
  std::error_code no_directory;
  const auto client_directory = std::filesystem::current_path(no_directory);
  if (no_directory || !resolve_inside(client_directory, client_directory / "savedata")) {
    return fail(
        Error("Gagal menulis savedata/OptionInfo.lua",
              Error("savedata leads outside the client directory through a symbolic link")));
  }
  const auto text = rewrite_option_text(*bytes, updates);

  const hud_options::Changes hud{integer_parameter(parameters, "hud_show"),
                                 integer_parameter(parameters, "hud_alpha")};
  const bool hud_changed = hud.show || hud.alpha;
  if (hud_changed) {
    if (auto saved = hud_options::save(hud); !saved) return fail(std::move(saved.error()));
  }
  auto written = write_option_file(text);
  if (!written && hud_changed) {
    // The HUD file is already in place; the player must know that only half of the
    // settings took effect.
    return fail(std::move(written.error())
                    .context("Pengaturan HUD sudah disimpan, tetapi pengaturan game tidak"));
  }
  return written;
}

}  // namespace ormlyn::game_options
