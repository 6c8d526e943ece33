#pragma once
// Checking a client folder against the client manifest of its published release:
// every archive entry and loose file the manifest names is read once, on worker
// threads, and what differs is reported, together with what the player added. Nothing
// is written.

#include <asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kolvex/manifest/client_manifest.hpp"

namespace ormlyn::repair {

enum class Damage {
  WrongContent,  // other bytes than published (an entry's stored bytes, a file's content)
  Missing,       // an entry its archive's table lacks, a file or archive not there
  Unreadable,    // the system could not read it (the detail says why)
};

struct DamagedEntry {
  std::size_t entry = 0;  // in the manifest archive's entries
  Damage damage = Damage::WrongContent;
  std::string detail;  // why, for Unreadable; empty otherwise
};

// One archive of the manifest as the client holds it.
struct ArchiveFindings {
  std::size_t archive = 0;  // in the manifest's archives
  bool missing = false;     // no such file: nothing else is reported
  // The header is not a version 2 header pointing at a table inside the file. A header
  // that differs from the published one is no fault by itself: installing a patch
  // rewrites it.
  bool header_damaged = false;
  // The table could not be read (`table_error` says why); the entries were then checked
  // at their published places.
  bool table_unreadable = false;
  std::string table_error;
  // The archive's size when it is shorter than published and its end is missed: the
  // table is unreadable, or an entry lies past the end.
  std::optional<std::uint64_t> truncated_size;
  std::vector<DamagedEntry> damaged_entries;  // in manifest order
  std::vector<std::string> extra_entries;     // names the manifest lacks, by name; kept

  bool sound() const {
    return !missing && !header_damaged && !table_unreadable && damaged_entries.empty();
  }
};

struct DamagedFile {
  std::size_t file = 0;  // in the manifest's files
  Damage damage = Damage::WrongContent;
  std::string detail;
};

struct ClientFindings {
  std::vector<ArchiveFindings> archives;   // one per manifest archive, in its order
  std::vector<DamagedFile> damaged_files;  // in manifest order
  // Regular files under the client folder that the manifest does not name, by path
  // ('/'-separated, relative); kept. Links are not followed.
  std::vector<std::string> extra_files;
  // Checks that could not run at all (memory ran out); the findings are incomplete.
  std::vector<std::string> errors;
  bool stopped = false;  // the stop token was triggered: the findings are incomplete

  bool sound() const;
};

struct VerifyProgress {
  std::uint64_t done = 0;   // bytes read so far
  std::uint64_t total = 0;  // the stored bytes of every entry and every file's size
};

struct VerifyOptions {
  // Called on the calling thread, about ten times a second and once at the end.
  std::function<void(const VerifyProgress&)> progress;
  // Once requested, no further piece of work starts; the call returns when the ones
  // started have ended, with `stopped` set.
  std::stop_token stop;
};

// Checks the client in `client_dir` against `manifest`, its pieces of work in parallel
// on `workers`, and waits for them. Call it from a thread that is not one of the
// workers, or from one of them while the pool has others. Each archive is opened once
// (header and table); its entries, in groups of neighbouring ones, and each loose file
// are read and hashed on the workers. A damaged header or table only changes where the
// archive's entries are looked for: their published places.
ClientFindings verify_client(const std::filesystem::path& client_dir,
                             const kolvex::ClientManifest& manifest, asio::thread_pool& workers,
                             const VerifyOptions& options = {});

// The findings as lines for a person, paths relative to the client folder: each fault,
// then each extra entry and file ("kept").
std::vector<std::string> describe_findings(const ClientFindings& findings,
                                           const kolvex::ClientManifest& manifest);

}  // namespace ormlyn::repair
