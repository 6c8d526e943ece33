#pragma once
// The options the settings screen shows, as the game names them in
// "savedata/OptionInfo.lua". The order of the rows is the order in which missing
// lines are appended to the file.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ormlyn::game_options {

struct Entry {
  std::string_view page_name;  // the key in the page's JSON
  std::string_view file_key;   // the exact text at the start of the file's line
  std::int64_t default_value;
  std::int64_t minimum;
  std::int64_t maximum;
};

inline constexpr std::array<Entry, 31> option_table{{
    {"render", R"(OptionInfoList["RENDERSYSTEM"])", 0, 0, 1},
    {"width", R"(OptionInfoList["WIDTH"])", 1024, 640, 7680},
    {"height", R"(OptionInfoList["HEIGHT"])", 768, 640, 7680},
    {"fullscreen", R"(OptionInfoList["ISFULLSCREENMODE"])", 0, 0, 1},
    {"texture", R"(OptionInfoList["TEXTUREMODE"])", 2, 0, 2},
    {"sprite", R"(OptionInfoList["SPRITEMODE"])", 2, 0, 2},
    {"trilinear", R"(OptionInfoList["Trilinear"])", 0, 0, 1},
    {"mouse_lock", R"(OptionInfoList["MouseExclusive"])", 0, 0, 1},
    {"lightmap", R"(CmdOnOffList["/lightmap"])", 1, 0, 1},
    {"fog", R"(CmdOnOffList["/fog"])", 1, 0, 1},
    {"effect", R"(CmdOnOffList["/effect"])", 1, 0, 1},
    {"mineffect", R"(CmdOnOffList["/mineffect"])", 0, 0, 1},
    {"aura", R"(CmdOnOffList["/aura"])", 1, 0, 1},
    {"quake", R"(CmdOnOffList["/quake"])", 1, 0, 1},
    {"bgm", R"(CmdOnOffList["/bgm"])", 1, 0, 1},
    {"sound", R"(CmdOnOffList["/sound"])", 1, 0, 1},
    {"bgm_volume", R"(OptionInfoList["Bgm_Volume"])", 100, 0, 127},
    {"effect_volume", R"(OptionInfoList["Effect_Volume"])", 100, 0, 127},
    {"pm_sound", R"(OptionInfoList["PlaySound_Open1to1Window"])", 1, 0, 1},
    {"noctrl", R"(CmdOnOffList["/noctrl"])", 0, 0, 1},
    {"noshift", R"(CmdOnOffList["/noshift"])", 0, 0, 1},
    {"snap", R"(CmdOnOffList["/snap"])", 0, 0, 1},
    {"skillsnap", R"(CmdOnOffList["/skillsnap"])", 1, 0, 1},
    {"itemsnap", R"(CmdOnOffList["/itemsnap"])", 0, 0, 1},
    {"monsterhp", R"(CmdOnOffList["/monsterhp"])", 1, 0, 1},
    {"miss", R"(CmdOnOffList["/miss"])", 1, 0, 1},
    {"skillfail", R"(CmdOnOffList["/skillfail"])", 1, 0, 1},
    {"loginout", R"(CmdOnOffList["/loginout"])", 1, 0, 1},
    {"emblem", R"(CmdOnOffList["/emblem"])", 1, 0, 1},
    {"notrade", R"(CmdOnOffList["/notrade"])", 0, 0, 1},
    {"auto_pm", R"(OptionInfoList["AutoOpen1to1Window"])", 1, 0, 1},
}};

// Written with the same value as WIDTH and HEIGHT: the game restores its window
// from them.
inline constexpr std::string_view old_width_key = R"(OptionInfoList["OLD_WIDTH"])";
inline constexpr std::string_view old_height_key = R"(OptionInfoList["OLD_HEIGHT"])";
inline constexpr std::string_view device_id_key = R"(OptionInfoList["DX9DEVICEID"])";
inline constexpr std::string_view device_name_key = R"(OptionInfoList["DX9DEVICENAME"])";

// The id that stands for the default graphics device.
inline constexpr std::string_view zero_guid = "{00000000-0000-0000-0000-000000000000}";

// The window sizes always offered, ascending.
inline constexpr std::array<std::pair<std::int64_t, std::int64_t>, 4> fixed_resolutions{{
    {1024, 768},
    {1280, 720},
    {1366, 768},
    {1920, 1080},
}};

}  // namespace ormlyn::game_options
