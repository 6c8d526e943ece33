// Driver of bench/grf_cipher.sh.
//
//   grf_cipher_bench keystream BYTES SECONDS
//       XORs one buffer of BYTES bytes again and again for about SECONDS seconds, with
//       the GRF cipher and with libsodium's ChaCha20; prints both rates in bytes per second.
//   grf_cipher_bench encipher PLAIN ARCHIVE
//       writes PLAIN enciphered to ARCHIVE.

#include <sodium.h>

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

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "keystream" && argc == 4)
    return keystream(std::stoull(argv[2]), std::stod(argv[3]));
  if (command == "encipher" && argc == 4) return encipher(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: grf_cipher_bench keystream BYTES SECONDS | encipher PLAIN ARCHIVE\n");
  return 2;
}
