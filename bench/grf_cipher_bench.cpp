// Driver of bench/grf_cipher.sh.
//
//   grf_cipher_bench keystream BYTES SECONDS
//       XORs one buffer of BYTES bytes again and again for about SECONDS seconds, with
//       the GRF cipher and with libsodium's ChaCha20; prints both rates in bytes per second.
//   grf_cipher_bench encipher PLAIN ARCHIVE
//       writes PLAIN enciphered to ARCHIVE.
//   grf_cipher_bench update ARCHIVE
//       updates the enciphered ARCHIVE through a work copy with a step that appends 1 MiB;
//       prints the seconds taken and the process's peak resident memory in KiB.

#include <sodium.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/enciphered_grf.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace patcher = ormlyn::patcher;

template <class Xor>
double rate(std::vector<std::uint8_t>& buffer, double seconds, Xor xor_buffer) {
  xor_buffer();  // warm-up: page faults, cipher selection
  std::uint64_t bytes = 0;
  auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    xor_buffer();
    bytes += buffer.size();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return static_cast<double>(bytes) / elapsed;
}

int keystream(std::size_t size, double seconds) {
  if (sodium_init() < 0) return 1;
  std::vector<std::uint8_t> buffer(size, 0x5a);
  double ours = rate(buffer, seconds, [&] { patcher::xor_whole_file(buffer); });
  std::array<std::uint8_t, 32> key{1};
  std::array<std::uint8_t, 12> nonce{2};
  double sodium = rate(buffer, seconds, [&] {
    crypto_stream_chacha20_ietf_xor_ic(buffer.data(), buffer.data(), buffer.size(), nonce.data(), 0,
                                       key.data());
  });
  std::printf("%.0f %.0f\n", ours, sodium);
  return 0;
}

int encipher(const char* plain, const char* archive) {
  auto source = kolvex::File::open_read(plain);
  auto destination = kolvex::File::create(archive);
  if (!source || !destination) return 1;
  return patcher::copy_through_keystream(*source, *destination) ? 0 : 1;
}

// The stand-in for an archive update: grows the work copy by 1 MiB.
ormlyn::Result<void> append_one_mib(const std::filesystem::path& work) {
  auto file = kolvex::File::open_read_write(work);
  if (!file) return ormlyn::fail(ormlyn::Error::from(file.error()));
  auto size = file->size();
  if (!size) return ormlyn::fail(ormlyn::Error::from(size.error()));
  std::vector<std::uint8_t> tail(1 << 20, 0x77);
  if (auto written = file->write_all_at(*size, tail); !written) {
    return ormlyn::fail(ormlyn::Error::from(written.error()));
  }
  return {};
}

int update(const char* archive) {
  auto start = Clock::now();
  auto result = patcher::apply_patch_to_encrypted_grf(archive, append_one_mib);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().joined().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "keystream" && argc == 4)
    return keystream(std::stoull(argv[2]), std::stod(argv[3]));
  if (command == "encipher" && argc == 4) return encipher(argv[2], argv[3]);
  if (command == "update" && argc == 3) return update(argv[2]);
  std::fprintf(stderr,
               "usage: grf_cipher_bench keystream BYTES SECONDS | encipher PLAIN ARCHIVE | update "
               "ARCHIVE\n");
  return 2;
}
