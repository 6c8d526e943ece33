#pragma once
// The launcher's entry in the client folder (launcher_link_linux.cpp,
// launcher_link_mac.cpp). A patch replaces the running launcher when it writes the
// client file that leads to it; an installed launcher lives outside the client, so
// a link there, named as the launcher, keeps that path open.

#include <filesystem>

namespace ormlyn::first_run {

// Makes `client`/<executable's file name> a link to `executable`, unless a file that
// is not a link has that name. Failures are logged and otherwise ignored: without the
// link only self-update is lost.
void link_launcher_into_client(const std::filesystem::path& client,
                               const std::filesystem::path& executable);

}  // namespace ormlyn::first_run
