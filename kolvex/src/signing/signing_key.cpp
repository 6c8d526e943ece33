/*
 * Handles Ed25519 keys through libsodium. Base64 is accepted only in its one canonical spelling,
 * and a loaded secret key must have a public half that matches its seed. Key files are written
 * exclusively with mode 0600 and read only when no group or other permission bit is set. Secret
 * bytes are zeroed on move, on destruction and in temporary strings.
 */
#include "kolvex/signing_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace kolvex {
namespace {

// Thread-safe and idempotent; picks the fastest implementations and opens the
// random source.
void initialise_sodium() {
  if (sodium_init() < 0) throw std::bad_alloc();
}

std::string system_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
  text.clear();
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes a terminating NUL, so the string is one character too long until
  // this line.
  out.pop_back();  // the terminating NUL
  return out;
}

bool bytes_from_base64(std::string_view text, std::span<std::uint8_t> out) {
  // The length must match before decoding: 64 bytes take 88 characters and 32 bytes take 44.
  if (text.size() != sodium_base64_encoded_len(out.size(), sodium_base64_VARIANT_ORIGINAL) - 1) {
    return false;
  }
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != out.size() || end != text.data() + text.size()) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  // Unused low bits of the last character make other spellings of the same bytes.
  std::string again = to_base64(out);
  const bool canonical = again == text;
  wipe(again);
  if (!canonical) sodium_memzero(out.data(), out.size());
  return canonical;
}

SecretKey SecretKey::generate() {
  initialise_sodium();
  SecretKey key;
  PublicKey public_key;
  // The public half is discarded here because the 64-byte secret key carries it. public_key()
  // recovers it later.
  crypto_sign_keypair(public_key.data(), key.bytes_.data());
  return key;
}

std::expected<SecretKey, std::string> SecretKey::from_base64(std::string_view text) {
  initialise_sodium();
  SecretKey key;
  if (!bytes_from_base64(text, key.bytes_)) {
    return std::unexpected("not the base64 of a 64-byte Ed25519 secret key");
  }
  // The public half must be the seed's, or every signature would fail to verify.
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> derived{};
  // Regenerates the key pair from the first 32 bytes as the seed. It must reproduce all 64 stored
  // bytes, which also checks the stored public half.
  crypto_sign_seed_keypair(public_key.data(), derived.data(), key.bytes_.data());
  const bool consistent = sodium_memcmp(derived.data(), key.bytes_.data(), derived.size()) == 0;
  sodium_memzero(derived.data(), derived.size());
  if (!consistent) return std::unexpected("its public half does not belong to its seed");
  return key;
}

// The source is zeroed after copying, so only one live copy of the secret remains.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SecretKey::~SecretKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

PublicKey SecretKey::public_key() const {
  PublicKey key;
  crypto_sign_ed25519_sk_to_pk(key.data(), bytes_.data());
  return key;
}

Signature SecretKey::sign(std::string_view message) const {
  initialise_sodium();
  Signature signature;
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       bytes_.data());
  return signature;
}

std::string SecretKey::to_base64() const {
  return kolvex::to_base64(bytes_);
}

std::expected<PublicKey, std::string> public_key_from_base64(std::string_view text) {
  PublicKey key;
  if (!bytes_from_base64(text, key)) {
    return std::unexpected("not the base64 of a 32-byte Ed25519 public key");
  }
  return key;
}

std::string key_id(const PublicKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The id is the hex of the first eight public-key bytes, giving the 16 lowercase hex digits the
  // manifest parser checks for.
  for (std::size_t i = 0; i < 8; ++i) {
    out += digits[key[i] >> 4];
    out += digits[key[i] & 0xF];
  }
  return out;
}

bool signature_matches(const PublicKey& key, std::string_view message, const Signature& signature) {
  initialise_sodium();
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::expected<void, std::string> write_secret_key_file(const std::filesystem::path& path,
                                                       const SecretKey& key) {
  // O_EXCL: never overwrite a key, and never follow a link planted at the path.
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    const int code = errno;
    if (code == EEXIST)
      return std::unexpected(quoted(path) + " exists: a key is never overwritten");
    return std::unexpected(quoted(path) + ": " + system_error_text(code));
  }
  std::string line = key.to_base64() + "\n";
  std::size_t done = 0;
  int code = 0;
  while (done < line.size()) {
    // Loops over short writes and retries on EINTR. A write of zero bytes is treated as EIO.
    const ssize_t written = ::write(file.fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      code = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  wipe(line);
  if (code == 0 && ::fsync(file.fd) != 0) code = errno;
  // exchange leaves -1 behind, so the Descriptor destructor does not close the descriptor a second
  // time.
  if (code == 0 && ::close(std::exchange(file.fd, -1)) != 0) code = errno;
  // On any failure the partly written file is removed, so no truncated key is left behind.
  if (code != 0) {
    ::unlink(path.c_str());
    return std::unexpected(quoted(path) + ": " + system_error_text(code));
  }
  return {};
}

std::expected<SecretKey, std::string> read_secret_key_file(const std::filesystem::path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(quoted(path) + ": " + system_error_text(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    return std::unexpected(quoted(path) + ": " + system_error_text(errno));
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(quoted(path) + " is not a regular file");
  // Any group or other bit is refused. Mode 0640, for example, is reported as 'permissions 0640'.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::unexpected("permissions " + std::string(mode) + " for " + quoted(path) +
                           " are too open: a secret key must be readable by its owner only "
                           "(chmod 600)");
  }
  // A key file is one line of 88 characters; anything much longer is not one.
  std::string text(256, '\0');
  std::size_t length = 0;
  // Reads at most 256 bytes. A longer file is cut short and then fails the base64 length check.
  while (length < text.size()) {
    const ssize_t got = ::read(file.fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      wipe(text);
      return std::unexpected(quoted(path) + ": " + system_error_text(code));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  std::string_view line(text.data(), length);
  // One trailing line feed is allowed. Any other extra character makes the decoding fail.
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto key = SecretKey::from_base64(line);
  wipe(text);
  if (!key) return std::unexpected(quoted(path) + " is not a secret key file: " + key.error());
  return key;
}

}  // namespace kolvex
