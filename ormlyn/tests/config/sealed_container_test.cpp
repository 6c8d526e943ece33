/*
 * Tests the sealed configuration container, laid out as the magic "DRCF", a version byte of 1, a
 * 12-byte nonce, then the encrypted YAML followed by 16 bytes that authenticate it. Opening checks
 * the magic first, then the version, then authenticity, and only then parses the YAML, so each
 * kind of failure has its own message. A Python reference implementation must produce and accept
 * the same bytes. The file-reading entry points report the path together with the system error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_keys.hpp"
#include "config/sealed_container.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string yaml =
    "window: {title: Kavrenor, width: 800, height: 600, resizable: false}\n"
    "play: {path: ./thornvale, arguments: []}\n"
    "setup: {path: ./setup, arguments: []}\n"
    "web: {index_url: 'https://kavrenor.test/', patch_servers: []}\n"
    "client: {default_grf_name: data.grf}\n"
    "patching: {in_place: true, check_integrity: false, create_grf: true}\n";

// The key built into the program; open_configuration takes no key, so it opens only what was
// sealed with this one.
const ContainerKey key = build_keys::config_key;
// A fixed nonce makes sealing deterministic, so output can be compared byte for byte with the
// reference implementation.
const ContainerNonce nonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const std::string not_encrypted = "Not an encrypted configuration file";
const std::string unsupported = "Unsupported configuration file version";
const std::string corrupted = "Configuration file is corrupted or was encrypted with another key";

// Throws instead of returning an error, so a seal that fails while a case table is being built
// stops the test.
Bytes seal(std::string_view text, const ContainerKey& with = key) {
  auto sealed = seal_configuration(text, with, nonce);
  if (!sealed) throw std::runtime_error(sealed.error().joined());
  return *sealed;
}

// Success maps to "(opened)", which matches no expected message, so a container that opens fails
// the comparison.
std::string error_of(const Bytes& container) {
  auto opened = open_configuration(container);
  return opened ? "(opened)" : opened.error().joined();
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

const std::string reference = ORMLYN_TESTS_DIR "/config/reference_container.py";

TEST(ConfigContainer, OpensWhatItSealed) {
  auto container = seal(yaml);
  // 33 bytes of overhead: 4 of magic, 1 of version, 12 of nonce and 16 trailing authentication
  // bytes; the ciphertext is as long as the YAML.
  ASSERT_EQ(container.size(), 33 + yaml.size());
  EXPECT_EQ(std::string(container.begin(), container.begin() + 5), "DRCF\x01");
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), container.begin() + 5));
  EXPECT_EQ(unseal_configuration(container, key), yaml);
  auto opened = open_configuration(container);
  ASSERT_TRUE(opened) << opened.error().joined();
  EXPECT_EQ(opened->window.title, "Kavrenor");
  EXPECT_TRUE(opened->patching.create_grf);
}

TEST(ConfigContainer, EachFailureHasItsMessage) {
  auto valid = seal(yaml);
  auto with_byte = [&](std::size_t at, std::uint8_t value) {
    auto copy = valid;
    copy[at] = value;
    return copy;
  };
  auto prefix = [&](std::size_t size) { return Bytes(valid.begin(), valid.begin() + size); };
  ContainerKey other_key = key;
  // Flipping the low bit of the last byte gives a key that differs from the built-in one.
  other_key[31] ^= 1;
  // Together the cases fix the boundaries: 17 bytes or fewer is not a container, 18 bytes with
  // valid magic and version fails authentication, and a wrong magic is reported before a bad
  // version.
  const struct {
    const char* name;
    Bytes container;
    std::string error;
  } cases[] = {
      {"empty file", {}, not_encrypted},
      {"plain YAML", Bytes(yaml.begin(), yaml.end()), not_encrypted},
      {"magic, version and nonce only (17 bytes)", prefix(17), not_encrypted},
      {"wrong magic", with_byte(3, 'G'), not_encrypted},
      {"version 2, the rest valid", with_byte(4, 2), unsupported},
      {"version 0", with_byte(4, 0), unsupported},
      {"short wrong magic before version",
       Bytes{'D', 'R', 'C', 'X', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, not_encrypted},
      {"18 bytes", prefix(18), corrupted},
      {"32 bytes", prefix(32), corrupted},
      {"tag cut off", prefix(valid.size() - 1), corrupted},
      {"sealed with another key", seal(yaml, other_key), corrupted},
      {"33 bytes, empty plaintext", seal(""), "Invalid configuration: missing field `window`"},
      {"authentic but not a configuration", seal("window: [\n"),
       "Invalid configuration: end of sequence flow not found at line 2 column 1"},
      {"authentic but not UTF-8", seal("\xFF"), "Invalid configuration: invalid UTF-8 at byte 0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(error_of(test.container), test.error);
  }
}

TEST(ConfigContainer, AnySingleBitFlipIsRefusedBeforeDecryption) {
  auto valid = seal(yaml);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      auto copy = valid;
      copy[at] ^= static_cast<std::uint8_t>(1 << bit);
      // For example, a flip in byte 4 changes version 1 into some other version; any flip from
      // byte 5 on, in the nonce, the ciphertext or the trailing bytes, fails authentication and
      // never reaches the YAML parser.
      const auto& expected = at < 4 ? not_encrypted : at == 4 ? unsupported : corrupted;
      ASSERT_EQ(error_of(copy), expected) << "byte " << at << " bit " << bit;
    }
  }
}

TEST(ConfigContainer, AgreesWithAnIndependentImplementation) {
  test_support::TempDir dir;
  test_support::write_file(dir / "config.yaml", yaml);
  // The reference seals the same YAML with the same key and nonce, both passed as hex on its
  // command line.
  auto made =
      test_support::run_program({"python3", reference, "seal", hex(key), hex(nonce),
                                 (dir / "config.yaml").string(), (dir / "reference.cfg").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  auto file = test_support::read_file(dir / "reference.cfg");
  // Equal only because the nonce is fixed on both sides.
  EXPECT_EQ(Bytes(file.begin(), file.end()), seal(yaml));
  auto opened = read_configuration_file(dir / "reference.cfg");
  ASSERT_TRUE(opened) << opened.error().joined();
  EXPECT_EQ(opened->web.index_url, "https://kavrenor.test/");

  // And the other way: a container sealed here under a random nonce opens there.
  auto sealed = seal_configuration(yaml);
  ASSERT_TRUE(sealed);
  test_support::write_file(dir / "ours.cfg", std::string(sealed->begin(), sealed->end()));
  auto read_back =
      test_support::run_program({"python3", reference, "open", hex(key),
                                 (dir / "ours.cfg").string(), (dir / "plain.yaml").string()});
  ASSERT_EQ(read_back.exit_status, 0) << read_back.err;
  EXPECT_EQ(test_support::read_file(dir / "plain.yaml"), yaml);
}

TEST(ConfigContainer, UnreadableFileNamesThePathAndTheSystemError) {
  test_support::TempDir dir;
  auto missing = dir / "missing.cfg";
  auto opened = read_configuration_file(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().joined(),
            "Cannot read " + missing.string() + ": No such file or directory");
  // A directory is refused with the system's message as well.
  auto directory = read_configuration_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().joined(), "Cannot read " + dir.path().string() + ": Is a directory");
}

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  // The current directory is captured before the change so that the destructor can restore it.
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(ConfigContainer, RetrievesTheFileNamedAfterTheExecutable) {
  test_support::TempDir dir;
  // Declared after dir, so it is destroyed first and the working directory is restored before the
  // temporary directory is removed.
  WorkingDirectory inside(dir.path());
  auto missing = retrieve_configuration();
  ASSERT_FALSE(missing);
  // retrieve_configuration looks for the test binary's name plus ".cfg" in the current working
  // directory.
  const auto path = std::filesystem::current_path() / "ormlyn_tests.cfg";
  EXPECT_EQ(missing.error().joined(),
            "Cannot read " + path.string() + ": No such file or directory");

  // Once a valid container exists under that name, the same call succeeds.
  auto container = seal(yaml);
  test_support::write_file(dir / "ormlyn_tests.cfg",
                           std::string(container.begin(), container.end()));
  auto retrieved = retrieve_configuration();
  ASSERT_TRUE(retrieved) << retrieved.error().joined();
  EXPECT_EQ(retrieved->client.default_grf_name, "data.grf");
}

}  // namespace
}  // namespace ormlyn
