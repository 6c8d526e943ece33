// `kolvex plist FILE`: a patch list as the launcher reads it.
// `kolvex plist add LIST PATCH_FILE`: the list with the next patch appended, and with
// --secret-key its signed list written anew.
// `kolvex plist keygen`, `plist pubkey`, `plist sign`, `plist verify`: the signed list
// (plist_signing).

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.hpp"
#include "kolvex/file.hpp"
#include "kolvex/text_encoding.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "kolvex/utf8.hpp"
#include "output_file.hpp"
#include "plist_signing.hpp"
#include "report.hpp"
#include "text/plain_text.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

Result<std::string> read_bytes(const fs::path& path) {
  auto file = File::open_read(path);
  auto content = file ? file->read_up_to(0, UINT64_MAX) : fail(file.error());
  if (!content) return fail(content.error());
  return std::string(content->begin(), content->end());
}

int plist(const std::string& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return report_failure(quoted(path) + ": " + bytes.error().display());
  const auto patches = read_patch_list(*bytes);
  // The launcher refuses such an answer from a server in the same words' sense.
  if (patches.empty() && patch_list_holds_text(decode_text(*bytes).text)) {
    return report_failure(quoted(path) +
                          " holds no patch record (a web page in place of the patch list?)");
  }
  auto out = nlohmann::ordered_json::array();
  for (const auto& patch : patches) {
    out.push_back({{"index", patch.index}, {"file_name", patch.file_name}});
  }
  std::cout << out.dump(2) << '\n';
  return 0;
}

std::size_t byte_order_mark_size(const DecodedText& decoded) {
  if (!decoded.byte_order_mark) return 0;
  return decoded.encoding == TextEncoding::Utf8 ? 3 : 2;
}

// Why the list cannot take a line in its own encoding, or nothing when it can: its
// bytes must be exactly what its text is in the encoding it was read in, so that the
// line appended is read as the rest is, by the tool and by the launcher.
std::optional<std::string> unwritable(const std::string& bytes, const DecodedText& decoded) {
  if (decoded.text.find('\0') != std::string::npos) {
    return "holds NUL characters (UTF-16 without a byte-order mark?): save it as UTF-8, or as "
           "UTF-16 with a byte-order mark";
  }
  if (encode_text(decoded.text, decoded.encoding) ==
      std::string_view(bytes).substr(byte_order_mark_size(decoded))) {
    return std::nullopt;
  }
  if (decoded.encoding == TextEncoding::Utf8 && !decoded.byte_order_mark) {
    return "is not UTF-8 (a list without a byte-order mark is read as UTF-8): save it as UTF-8, "
           "or as UTF-16 with a byte-order mark";
  }
  return decoded.encoding == TextEncoding::Utf8 ? "is not UTF-8 after its byte-order mark"
                                                : "is not UTF-16 after its byte-order mark";
}

bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // C0, DEL, and C1 (U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8).
    const bool c1 =
        byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) return true;
  }
  return false;
}

// Why `name` cannot be a patch list's line, or nothing when it can. Launchers fetch
// the name relative to the patch address and keep it in their download folder, so it
// is one file name, as it is on the server.
std::optional<std::string> unlistable(const std::string& name) {
  // The list separates its words by white space, so a name holding any would be cut.
  bool has_white_space = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    has_white_space = has_white_space || text::white_space_at(name, i) != 0;
  }
  if (name.empty() || has_white_space || !is_utf8(name)) {
    return "a patch list's file names are UTF-8 and hold no white space";
  }
  if (has_control_character(name)) return "it holds a control character";
  if (name.find('/') != std::string::npos) {
    return "it names a folder: list the file's name alone, and give its folder with --patches";
  }
  if (name.find('\\') != std::string::npos) return "it holds a backslash";
  if (name == "." || name == "..") return "it names a folder, not a file";
  return std::nullopt;
}

// `key_file` set: the signed list is made from the new list before either is written.
int plist_add(const fs::path& list, const std::string& patch_file, const fs::path& patch_dir,
              const std::optional<fs::path>& key_file, const SigningOptions& signing) {
  std::optional<SecretKey> key;
  if (key_file) {
    auto read = read_secret_key_file(*key_file);
    if (!read) return report_failure(read.error());
    key.emplace(std::move(*read));
  }
  if (auto reason = unlistable(patch_file)) {
    return report_failure("'" + patch_file + "' cannot be listed: " + *reason);
  }
  std::string bytes;
  std::error_code ec;
  if (fs::exists(list, ec)) {
    auto read = read_bytes(list);
    if (!read) return report_failure(list.string() + ": " + read.error().display());
    bytes = std::move(*read);
  } else if (ec) {
    return report_failure(list.string() + ": " + Error::io(ec).display());
  }
  auto decoded = decode_text(bytes);
  if (auto reason = unwritable(bytes, decoded)) {
    return report_failure("'" + list.string() + "' " + *reason);
  }
  auto patches = patch_list_from_string(decoded.text);
  if (std::ranges::any_of(patches, [&](const auto& p) { return p.file_name == patch_file; })) {
    return report_failure("'" + patch_file + "' is already listed in " + list.string());
  }
  const auto folder = patch_folder(list, patch_dir);
  if (!fs::is_regular_file(folder / patch_file, ec)) {
    return report_failure(ec && ec != std::errc::no_such_file_or_directory
                              ? quoted(folder / patch_file) + ": " + Error::io(ec).display()
                              : "Patch file '" + patch_file + "' not found in " + quoted(folder) +
                                    " (--patches names the folder that holds the patch files)");
  }
  std::uint64_t index = patches.empty() ? 1 : patches.back().index + 1;
  if (!patches.empty() && index == 0) {
    return report_failure(list.string() + ": the highest index leaves no next one");
  }
  // A list edited on Windows keeps its line ends.
  std::string_view line_end = decoded.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string line;
  if (!decoded.text.empty() && !decoded.text.ends_with('\n')) line += line_end;
  line += std::to_string(index) + " " + patch_file;
  line += line_end;
  // The list's own bytes stay as they are; the line follows in the list's encoding.
  bytes += *encode_text(line, decoded.encoding);
  std::string signed_document;
  if (key) {
    auto made = make_signed_list(list, bytes, folder, *key, signing);
    if (!made) return report_failure(made.error());
    signed_document = std::move(*made);
  }
  auto replaced =
      write_through_work_file(list, [&](const fs::path& work) -> std::expected<void, std::string> {
        auto file = File::open_read_write(work);
        auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto written = file ? file->write_all_at(0, data) : fail(file.error());
        if (!written)
          return std::unexpected("'" + work.string() + "': " + written.error().display());
        return {};
      });
  if (!replaced) return report_failure(replaced.error());
  if (key) {
    if (auto written = write_signed_list(list, signed_document); !written) {
      return report_failure(written.error());
    }
  }
  std::cout << index << ' ' << patch_file << '\n';
  return 0;
}

struct PlistOptions {
  std::string path;
  std::string list;
  std::string patch_file;
  std::string patches;          // --patches: the patch files' folder
  std::string public_key;       // verify
  std::string secret_key_file;  // sign, pubkey; add's optional one below
  std::optional<std::string> add_secret_key_file;
  std::string new_secret_file;  // keygen
  SigningOptions signing;
};

// The one spelling of each key option: --secret-key FILE where a key signs,
// --public-key KEY where one checks. The older spellings stay as aliases.
constexpr const char* secret_key_names = "--secret-key,--key";
constexpr const char* add_secret_key_names = "--secret-key,--sign";
constexpr const char* public_key_names = "--public-key,--key";

void add_expiry_option(command_line::Command& cmd, PlistOptions& options) {
  cmd.add_option("--expires", options.signing.expires_days,
                 "Days until launchers refuse the signed list (default 30)")
      .range(1, 36500);
}

void add_patches_option(command_line::Command& cmd, PlistOptions& options) {
  cmd.add_option("--patches", options.patches,
                 "Folder that holds the listed patch files (default: the list's folder)");
}

}  // namespace

void add_plist_command(command_line::Command& program) {
  auto& cmd = program.add_subcommand(
      "plist", "Print a patch list as the launcher parses it, or append to, sign or check it");
  auto options = std::make_shared<PlistOptions>();
  cmd.add_option("FILE", options->path, "Patch list text file").required();
  cmd.set_action([options] { return plist(options->path); });

  auto& add = cmd.add_subcommand("add", "Append the next patch to a patch list, atomically");
  add.add_option(add_secret_key_names, options->add_secret_key_file,
                 "Secret key file: write LIST.signed too, from the listed patch files");
  add_patches_option(add, *options);
  add_expiry_option(add, *options);
  add.add_option("LIST", options->list, "Patch list text file (created when missing)").required();
  add.add_option("PATCH_FILE", options->patch_file,
                 "The patch's file name, as listed: a file in the patch folder")
      .required();
  add.set_action([options] {
    std::optional<fs::path> key_file;
    if (options->add_secret_key_file) key_file = *options->add_secret_key_file;
    return plist_add(options->list, options->patch_file, options->patches, key_file,
                     options->signing);
  });

  auto& keygen = cmd.add_subcommand(
      "keygen", "Write a new secret signing key (mode 0600) and print its public key");
  keygen
      .add_option("SECRET_KEY_FILE", options->new_secret_file,
                  "The new key file (never overwritten)")
      .required();
  keygen.set_action([options] { return plist_keygen(options->new_secret_file); });

  auto& pubkey =
      cmd.add_subcommand("pubkey", "Print a secret key file's public key and its key id");
  pubkey.add_option("SECRET_KEY_FILE", options->secret_key_file, "Secret key file").required();
  pubkey.set_action([options] { return plist_pubkey(options->secret_key_file); });

  auto& sign = cmd.add_subcommand(
      "sign", "Write LIST.signed anew: every listed file's size and SHA-256, signed");
  sign.add_option(secret_key_names, options->secret_key_file, "Secret key file").required();
  add_patches_option(sign, *options);
  add_expiry_option(sign, *options);
  sign.add_option("--sequence", options->signing.sequence,
                  "Sequence number (default: one more than LIST.signed's, else 1)");
  sign.add_flag("--force", options->signing.force,
                "Sign a sequence lower than LIST.signed's (launchers that took it refuse it)");
  sign.add_option("LIST", options->list, "Patch list text file").required();
  sign.set_action([options] {
    return plist_sign(options->secret_key_file, options->list, options->patches, options->signing);
  });

  auto& verify = cmd.add_subcommand(
      "verify", "Check LIST.signed: signature, expiry and every file's size and SHA-256");
  verify.add_option(public_key_names, options->public_key, "Public key (the line keygen printed)")
      .required();
  add_patches_option(verify, *options);
  verify.add_option("LIST", options->list, "Patch list text file").required();
  verify.set_action(
      [options] { return plist_verify(options->public_key, options->list, options->patches); });
}

}  // namespace kolvex::tool
