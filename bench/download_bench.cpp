// The downloader of an update, alone: fetches every name listed in LIST_FILE from
// BASE_URL into a fresh folder under $TMPDIR (removed at the end), 32 at a time,
// exactly as an update's download step does. Prints the patch count, the bytes, and
// the download phase's wall seconds, CPU seconds of the process and busy CPU seconds
// of the whole machine (the removal of the directory after it is not part of the
// phase, as the baseline's clean-up is not).
//
//   bench_download [--signed FILES_DIR] BASE_URL LIST_FILE
//
// --signed: each file is checked against the size and SHA-256 of its copy in FILES_DIR
// while it is written, as an update from a signed patch list checks it (the copies are
// hashed before the phase starts).

#include <sys/resource.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kolvex/sha256.hpp"
#include "patcher/blocking.hpp"
#include "patcher/download.hpp"

namespace {

using namespace ormlyn::patcher;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel's flusher threads write back what a file-system flush asks for, so the
// process's own CPU time leaves that work out; the machine's counts it.
double machine_busy_seconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
  return (user + nice + system + irq + softirq) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class NoStatus : public StatusSink {
 public:
  void dispatch_patching_status(const PatchingStatus&) override {}
  void update_in_progress(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> signed_files;
  if (argc == 5 && std::string_view(argv[1]) == "--signed") {
    signed_files = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--signed FILES_DIR] BASE_URL LIST_FILE\n", argv[0]);
    return 2;
  }
  auto base = Url::parse(argv[1]);
  if (!base) {
    std::fprintf(stderr, "bad URL: %s\n", base.error().joined().c_str());
    return 2;
  }
  std::vector<kolvex::ThorPatchInfo> patches;
  std::ifstream list(argv[2]);
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) patches.push_back({patches.size(), name});
  }
  DownloadSettings settings;
  const double hash_start = cpu_seconds();
  if (signed_files) {
    for (const auto& patch : patches) {
      auto digest = kolvex::sha256_of_file(*signed_files / patch.file_name);
      if (!digest) {
        std::fprintf(stderr, "%s: %s\n", patch.file_name.c_str(), digest.error().display().c_str());
        return 1;
      }
      settings.expected_contents.push_back({digest->size, digest->sha256});
    }
  }
  // Reading and hashing the copies, which sit in the page cache: about what hashing
  // the same bytes costs, the least the check can add to the phase.
  const double hash_cpu = cpu_seconds() - hash_start;
  // A fresh download folder under $TMPDIR, removed at the end.
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-download-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path directory(pattern);
  struct Removal {
    const std::filesystem::path& path;
    ~Removal() { std::filesystem::remove_all(path); }
  } removal{directory};

  asio::io_context context(1);
  asio::thread_pool workers(blocking_worker_threads);
  NoStatus status;
  ormlyn::Result<std::vector<PendingPatch>> outcome = std::vector<PendingPatch>{};
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // A named step: g++ 12 destroys braced temporaries in a co_await twice.
        DownloadStep step{
            std::move(patches), {{"bench", *base, std::nullopt}}, directory, workers, status,
            std::move(settings)};
        outcome = co_await download_patches_concurrent_inner(std::move(step));
      },
      asio::detached);
  const double cpu_start = cpu_seconds();
  const double machine_start = machine_busy_seconds();
  const auto start = std::chrono::steady_clock::now();
  context.run();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const double cpu = cpu_seconds() - cpu_start;
  const double machine = machine_busy_seconds() - machine_start;
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().joined().c_str());
    return 1;
  }
  std::uintmax_t bytes = 0;
  for (const auto& patch : *outcome) bytes += std::filesystem::file_size(patch.local_file);
  std::printf("%zu files, %ju bytes\nphase %.3f %.3f %.3f\n", outcome->size(), bytes, wall.count(),
              cpu, machine);
  if (signed_files) std::printf("hash %.3f\n", hash_cpu);
  return 0;
}
