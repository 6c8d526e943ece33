/*
 * Checks a client folder against its manifest, with every read and hash done by pieces of work on
 * a shared asio thread pool. ClientCheck sizes one outcome slot per archive entry and per loose
 * file up front. run then posts one opening piece per archive, one piece per loose file and one
 * walk for extra files. Each opening piece reads the header, finds every entry through the
 * client's own table or the published offsets, and posts batches that hash neighbouring entries.
 * Pieces share only the atomic byte counter and their own outcome slots, which findings() folds
 * into ClientFindings after the wait; describe_findings turns those into text.
 */
#include "repair/verify_client.hpp"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "kolvex/file.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/sha256.hpp"

namespace ormlyn::repair {
namespace {

namespace fs = std::filesystem;
using kolvex::ManifestArchive;

// A piece of work reads about this much, so that both the pool's threads and the disk
// stay busy, yet an archive of small entries is not split into a task per entry.
constexpr std::uint64_t batch_bytes = 16 * 1024 * 1024;
// Whichever limit is hit first closes a batch: with 1 KiB entries a batch stops at 4096 entries, 4
// MiB, long before the byte limit.
constexpr std::size_t batch_entries = 4096;

// Pieces of work on the pool, and the caller waiting for all of them. A piece may post
// more pieces; the group is done when none is left.
class WorkGroup {
 public:
  WorkGroup(asio::thread_pool& workers, std::stop_token stop)
      : workers_(workers), stop_(std::move(stop)) {}

  // pending_ is raised before the piece is queued, so wait() cannot see zero while a piece is
  // still waiting on the pool.
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    asio::post(workers_, [this, work = std::move(work)] {
      // A skipped piece still runs the countdown below, so after a stop wait() returns once the
      // pieces already running end.
      if (stop_.stop_requested()) {
        stopped_ = true;
      } else {
        // An exception escaping one piece is only recorded, so the other pieces and the countdown
        // still run.
        try {
          work();
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex_);
          errors_.emplace_back(e.what());
        }
      }
      // The countdown comes after work(), so a piece that posts more pieces has already raised
      // pending_ for them and the count cannot reach zero early.
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    });
  }

  // Returns once every piece has ended, calling `tick` about ten times a second meanwhile.
  void wait(const std::function<void()>& tick) {
    // wait_for checks the predicate under the lock; it returns false only on timeout, and then
    // tick runs with the lock released so workers can finish meanwhile.
    std::unique_lock lock(mutex_);
    while (
        !done_.wait_for(lock, std::chrono::milliseconds(100), [this] { return pending_ == 0; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }

  // Atomic because workers set it without holding mutex_.
  bool stopped() const { return stopped_; }
  // Read after wait() only.
  std::vector<std::string> take_errors() { return std::move(errors_); }

 private:
  asio::thread_pool& workers_;
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable done_;
  // Guarded by mutex_; the group is done exactly when it returns to zero.
  std::size_t pending_ = 0;
  std::vector<std::string> errors_;
  std::atomic<bool> stopped_ = false;
};

// Where one entry's stored bytes lie in the client's archive.
struct Location {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct EntryOutcome {
  std::optional<Damage> damage;
  std::string detail;
  bool past_end = false;  // the entry's bytes would lie beyond the archive's end
};

// One archive's check. The opening piece fills everything but `outcomes`; each entry's
// outcome is written by the one piece that reads it; the caller reads all after wait().
struct ArchiveWork {
  // Points into the manifest, which must outlive the check.
  const ManifestArchive* listed = nullptr;
  ArchiveFindings findings;
  std::shared_ptr<const kolvex::File> file;
  std::uint64_t size = 0;
  std::vector<EntryOutcome> outcomes;
};

// Written this way so offset + length cannot overflow: size 100, offset 90, length 20 gives 90 <=
// 80, false, with no addition at all.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return length <= size && offset <= size - length;
}

struct HeaderState {
  bool published = false;  // byte for byte the published header
  // A version 2 header whose table lies inside the file, as installing a patch leaves
  // it when it rewrites the header.
  bool usable = false;
};

// Both flags are false when the file is shorter than a header or the read fails.
HeaderState read_header(const kolvex::File& file, std::uint64_t size,
                        const ManifestArchive& listed) {
  std::array<std::uint8_t, kolvex::grf_header_size> header{};
  if (size < header.size() || !file.read_exact_at(0, header)) return {};
  kolvex::Sha256 hasher;
  hasher.update(header);
  std::uint64_t table_offset = 0;
  // Bytes 30 to 33 read as a little-endian number: bytes 10 00 00 00 give 16.
  for (int i = 3; i >= 0; --i) table_offset = table_offset << 8 | header[30 + i];
  // usable needs the magic, version byte 2, and 8 bytes available at the stored offset plus the
  // header size.
  return {.published = hasher.finish() == listed.header_sha256,
          .usable =
              std::memcmp(header.data(), kolvex::grf_magic.data(), kolvex::grf_magic.size()) == 0 &&
              header[43] == 2 && fits(table_offset + kolvex::grf_header_size, 8, size)};
}

// Why the published table block is not where it was published, or nothing.
std::optional<std::string> published_table_fault(const kolvex::File& file, std::uint64_t size,
                                                 const ManifestArchive& listed) {
  // Bounds are checked first, so the hasher never reads past the end of the file.
  if (!fits(listed.table_offset, listed.table_size, size)) {
    return "the archive ends before its table";
  }
  kolvex::RangeHasher hasher;
  auto table = hasher.digest(file, listed.table_offset, listed.table_size);
  if (!table) return table.error().display();
  if (*table != listed.table_sha256) return "the table differs from the published one";
  return std::nullopt;
}

class ClientCheck {
 public:
  // Outcome vectors are sized once here and never resized, so pieces can keep references to their
  // slots and write them without locks. total_ adds the stored length of every entry and the size
  // of every file, which matches what the pieces later add to done_.
  ClientCheck(const fs::path& client_dir, const kolvex::ClientManifest& manifest,
              asio::thread_pool& workers, const VerifyOptions& options)
      : client_dir_(client_dir), manifest_(manifest), group_(workers, options.stop) {
    archives_.resize(manifest.archives.size());
    file_outcomes_.resize(manifest.files.size());
    for (std::size_t i = 0; i < archives_.size(); ++i) {
      auto& work = archives_[i];
      work.listed = &manifest.archives[i];
      work.findings.archive = i;
      work.outcomes.resize(work.listed->entries.size());
      for (const auto& entry : work.listed->entries) total_ += entry.stored_length();
    }
    for (const auto& file : manifest.files) total_ += file.size;
  }

  ClientFindings run(const std::function<void(const VerifyProgress&)>& progress) {
    // work is captured by reference, which stays valid because archives_ is never resized after
    // construction.
    for (auto& work : archives_) group_.post([this, &work] { open_archive(work); });
    for (std::size_t i = 0; i < manifest_.files.size(); ++i) {
      group_.post([this, i] { check_file(i); });
    }
    group_.post([this] { find_extra_files(); });
    auto report = [&] {
      if (progress) progress({.done = done_.load(), .total = total_});
    };
    group_.wait(report);
    // One last call after every piece has ended, so the final figure is reported even when the
    // wait took under 100 ms.
    report();
    return findings();
  }

 private:
  // File::open_read failures and size failures are merged into one result, so both are handled by
  // the same branches below.
  void open_archive(ArchiveWork& work) {
    const auto path = client_dir_ / work.listed->path;
    auto& findings = work.findings;
    auto file = kolvex::File::open_read(path);
    auto size = file ? file->size() : kolvex::fail(file.error());
    if (!size) {
      // A missing archive leaves its entry outcomes empty, so only "missing" is reported; any
      // other error marks every entry Unreadable with that text.
      if (size.error().io_code() == std::errc::no_such_file_or_directory) {
        findings.missing = true;
      } else {
        findings.table_unreadable = true;
        findings.table_error = size.error().display();
        for (auto& outcome : work.outcomes) outcome = {Damage::Unreadable, findings.table_error};
      }
      // Nothing of it is read: its part of the work is done.
      for (const auto& entry : work.listed->entries) done_ += entry.stored_length();
      return;
    }
    work.size = *size;
    work.file = std::make_shared<const kolvex::File>(std::move(*file));
    const auto& entries = work.listed->entries;
    std::vector<std::optional<Location>> locations(entries.size());
    const auto header = read_header(*work.file, work.size, *work.listed);
    std::string open_error;
    // The client's own table is tried whenever the header is either the published one or at least
    // usable; if GrfArchive::open still fails, its error is kept and the published table is used
    // instead.
    if (header.published || header.usable) {
      auto archive = kolvex::GrfArchive::open(path);
      if (archive) {
        locate_entries(*archive, work, locations);
        post_entry_batches(work, locations);
        return;
      }
      open_error = archive.error().display();
    }
    // Without a table of its own, the archive is judged by its published table: where
    // that is intact, the header alone is damaged.
    const auto table_fault = published_table_fault(*work.file, work.size, *work.listed);
    // Example: a header that is not the published one but is usable, GrfArchive::open failed, and
    // the published table differs; then header_damaged is false and table_unreadable is true with
    // the open error. If the published table is intact, any non-published header counts as
    // damaged.
    findings.header_damaged = !header.published && (!table_fault || !header.usable);
    if (table_fault) {
      findings.table_unreadable = true;
      // The open error is preferred, since it explains why the client's own table failed.
      findings.table_error = open_error.empty() ? *table_fault : open_error;
    }
    // With no usable table of its own, every entry is looked for at its published offset and
    // stored length.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      locations[i] = {entries[i].offset, entries[i].stored_length()};
    }
    post_entry_batches(work, locations);
  }

  // The entries where the client's own table puts them, and what it lists besides.
  static void locate_entries(const kolvex::GrfArchive& archive, ArchiveWork& work,
                             std::vector<std::optional<Location>>& locations) {
    const auto& entries = work.listed->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // An entry the client's table lacks keeps no location and becomes Missing in
      // post_entry_batches.
      if (auto found = archive.get_entry(entries[i].name)) {
        // An empty entry is read as zero bytes; otherwise the aligned compressed size must equal
        // the manifest's stored length, or the batch marks the entry WrongContent.
        locations[i] = {found->offset, found->size == 0 ? 0 : found->size_compressed_aligned};
      }
    }
    auto& extra = work.findings.extra_entries;
    for (const auto& entry : archive.entries()) {
      const std::string_view name = entry.relative_path;
      // binary_search assumes the manifest's entries are sorted by name.
      if (!std::ranges::binary_search(entries, name, {}, &kolvex::ManifestEntry::name)) {
        extra.emplace_back(name);
      }
    }
    std::ranges::sort(extra);
  }

  void post_entry_batches(ArchiveWork& work, const std::vector<std::optional<Location>>& found) {
    struct Read {
      std::size_t entry;
      Location at;
    };
    std::vector<Read> reads;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i]) {
        reads.push_back({i, *found[i]});
      } else {
        // Credited to done_ at once, because nothing of this entry will be read.
        work.outcomes[i].damage = Damage::Missing;
        done_ += work.listed->entries[i].stored_length();
      }
    }
    // In file order, so that each piece reads one stretch of the archive.
    std::ranges::sort(reads, {}, [](const Read& r) { return r.at.offset; });
    for (std::size_t begin = 0; begin < reads.size();) {
      std::size_t end = begin;
      std::uint64_t bytes = 0;
      // A batch always takes at least one entry. Lengths of 10, 10 and 1 MiB give batches of the
      // first two (20 MiB, once past 16 MiB) and then the last one.
      while (end < reads.size() && end - begin < batch_entries &&
             (end == begin || bytes < batch_bytes)) {
        bytes += reads[end++].at.length;
      }
      group_.post(
          [this, &work, batch = std::vector<Read>(reads.begin() + begin, reads.begin() + end)] {
            kolvex::RangeHasher hasher;
            for (const auto& read : batch) {
              const auto& listed = work.listed->entries[read.entry];
              auto& outcome = work.outcomes[read.entry];
              // Checked before any read, so a range beyond the end is never hashed and is flagged
              // for the truncation test in findings().
              if (!fits(read.at.offset, read.at.length, work.size)) {
                outcome.damage = Damage::WrongContent;
                outcome.past_end = true;
              } else if (read.at.length != listed.stored_length()) {
                outcome.damage = Damage::WrongContent;
              } else if (auto digest = hasher.digest(*work.file, read.at.offset, read.at.length);
                         !digest) {
                outcome = {Damage::Unreadable, digest.error().display()};
              } else if (*digest != listed.sha256) {
                outcome.damage = Damage::WrongContent;
              }
              // The listed length is credited whatever the outcome, so done_ reaches total_ once
              // all pieces have run.
              done_ += listed.stored_length();
            }
          });
      begin = end;
    }
  }

  // sha256_of_file yields both size and hash; a mismatch in either one means WrongContent.
  void check_file(std::size_t index) {
    const auto& listed = manifest_.files[index];
    auto digest = kolvex::sha256_of_file(client_dir_ / listed.path);
    auto& outcome = file_outcomes_[index];
    if (!digest) {
      if (digest.error().io_code() == std::errc::no_such_file_or_directory) {
        outcome.damage = Damage::Missing;
      } else {
        outcome = {Damage::Unreadable, digest.error().display()};
      }
    } else if (digest->size != listed.size || digest->sha256 != listed.sha256) {
      outcome.damage = Damage::WrongContent;
    }
    // Credited with the listed size, not the size read, to match total_.
    done_ += listed.size;
  }

  // A folder that cannot be read ends the walk there: extra files are only reported.
  void find_extra_files() {
    // The error_code overloads end the walk at the first error instead of throwing from a worker.
    std::error_code ec;
    fs::recursive_directory_iterator it(client_dir_, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file follows links, so symlinks are excluded by the second test.
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto path = it->path().lexically_relative(client_dir_).generic_string();
      // The manifest as it is published: a copy in the client is not the player's.
      if (path == kolvex::client_manifest_name) continue;
      // binary_search assumes the manifest's archives and files are each sorted by path.
      const bool listed =
          std::ranges::binary_search(manifest_.archives, path, {}, &ManifestArchive::path) ||
          std::ranges::binary_search(manifest_.files, path, {}, &kolvex::ManifestFile::path);
      if (!listed) extra_files_.push_back(std::move(path));
    }
    std::ranges::sort(extra_files_);
  }

  // Details and extra files are moved out, so this runs once, after wait().
  ClientFindings findings() {
    ClientFindings out;
    for (auto& work : archives_) {
      auto& findings = work.findings;
      bool cut_off = findings.header_damaged || findings.table_unreadable;
      for (std::size_t i = 0; i < work.outcomes.size(); ++i) {
        if (auto& outcome = work.outcomes[i]; outcome.damage) {
          findings.damaged_entries.push_back({i, *outcome.damage, std::move(outcome.detail)});
          // An entry whose range lies past the end counts as a cut-off end, just as an unreadable
          // header or table does.
          cut_off = cut_off || outcome.past_end;
        }
      }
      // A shorter archive whose table still reads may just have been rewritten by a patch.
      if (!findings.missing && cut_off && work.size < work.listed->size) {
        findings.truncated_size = work.size;
      }
      out.archives.push_back(std::move(findings));
    }
    for (std::size_t i = 0; i < file_outcomes_.size(); ++i) {
      if (auto& outcome = file_outcomes_[i]; outcome.damage) {
        out.damaged_files.push_back({i, *outcome.damage, std::move(outcome.detail)});
      }
    }
    out.extra_files = std::move(extra_files_);
    out.errors = group_.take_errors();
    out.stopped = group_.stopped();
    return out;
  }

  // Both references are to the caller's arguments, which outlive the check inside verify_client.
  const fs::path& client_dir_;
  const kolvex::ClientManifest& manifest_;
  WorkGroup group_;
  std::vector<ArchiveWork> archives_;
  std::vector<EntryOutcome> file_outcomes_;
  std::vector<std::string> extra_files_;
  std::uint64_t total_ = 0;
  // Atomic because every piece adds to it; progress reads it from the calling thread.
  std::atomic<std::uint64_t> done_ = 0;
};

std::string in_quotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

std::string damage_text(Damage damage, const std::string& detail, std::string_view missing) {
  switch (damage) {
    case Damage::WrongContent: return "wrong content";
    case Damage::Missing: return std::string(missing);
    case Damage::Unreadable: return "unreadable (" + detail + ")";
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

}  // namespace

// Stopped or failed checks make the client unsound, since some parts were never checked.
bool ClientFindings::sound() const {
  return !stopped && errors.empty() && damaged_files.empty() &&
         std::ranges::all_of(archives, &ArchiveFindings::sound);
}

// The check lives on this thread's stack and run() waits for every piece, so the references held
// by the pieces stay valid.
ClientFindings verify_client(const fs::path& client_dir, const kolvex::ClientManifest& manifest,
                             asio::thread_pool& workers, const VerifyOptions& options) {
  ClientCheck check(client_dir, manifest, workers, options);
  return check.run(options.progress);
}

// Faults come first (per archive, then files, errors and the stop note), and the extra entries and
// files, which are kept, come after them.
std::vector<std::string> describe_findings(const ClientFindings& findings,
                                           const kolvex::ClientManifest& manifest) {
  std::vector<std::string> lines;
  for (const auto& archive : findings.archives) {
    const auto& listed = manifest.archives[archive.archive];
    const auto name = in_quotes(listed.path);
    if (archive.missing) lines.push_back(name + ": missing archive");
    if (archive.truncated_size) {
      lines.push_back(name + ": truncated archive (" + std::to_string(*archive.truncated_size) +
                      " of " + std::to_string(listed.size) + " bytes)");
    }
    if (archive.header_damaged) lines.push_back(name + ": damaged header");
    if (archive.table_unreadable) {
      lines.push_back(name + ": unreadable table (" + archive.table_error + ")");
    }
    for (const auto& entry : archive.damaged_entries) {
      lines.push_back(name + ": entry " + in_quotes(listed.entries[entry.entry].name) + ": " +
                      damage_text(entry.damage, entry.detail, "missing from the table"));
    }
  }
  for (const auto& file : findings.damaged_files) {
    lines.push_back(in_quotes(manifest.files[file.file].path) + ": " +
                    damage_text(file.damage, file.detail, "missing file"));
  }
  for (const auto& error : findings.errors) lines.push_back("not checked: " + error);
  if (findings.stopped) lines.push_back("stopped before the end: not everything was checked");
  // A second pass over archives keeps the extra entries after all faults rather than mixed in with
  // them.
  for (const auto& archive : findings.archives) {
    for (const auto& extra : archive.extra_entries) {
      lines.push_back(in_quotes(manifest.archives[archive.archive].path) + ": extra entry " +
                      in_quotes(extra) + " (kept)");
    }
  }
  for (const auto& extra : findings.extra_files) {
    lines.push_back(in_quotes(extra) + ": extra file (kept)");
  }
  return lines;
}

}  // namespace ormlyn::repair
