/*
 * Builds and checks the signed companion of a patch list. It picks the next sequence number from
 * the signed list already on disk and hashes each listed patch file inside the patch folder. The
 * signed document is then written beside the list through a work file. The keygen, pubkey, sign
 * and verify commands sit on these helpers and report through report_failure and standard output.
 * `plist add` calls make_signed_list before writing its list, so a signing failure there leaves
 * both files as they were.
 */
#include "plist_signing.hpp"

#include <chrono>
#include <iostream>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "kolvex/thor/signed_patch_list.hpp"
#include "output_file.hpp"
#include "report.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

// The whole file, or nullopt when there is none; a larger file than `cap` is an error.
std::expected<std::optional<std::string>, std::string> read_if_present(const fs::path& path,
                                                                       std::uint64_t cap) {
  std::error_code ec;
  // exists separates "no file" (nullopt) from a failed check (an error); the size is compared with
  // `cap` before any bytes are read.
  if (!fs::exists(path, ec)) {
    if (ec) return std::unexpected(quoted(path) + ": " + Error::io(ec).display());
    return std::nullopt;
  }
  auto file = File::open_read(path);
  auto size = file ? file->size() : fail(file.error());
  if (size && *size > cap) {
    return std::unexpected(quoted(path) + " exceeds " + std::to_string(cap) + " bytes");
  }
  auto content = size ? file->read_up_to(0, *size) : fail(size.error());
  if (!content) return std::unexpected(quoted(path) + ": " + content.error().display());
  return std::string(content->begin(), content->end());
}

// A listed file in the patch folder; names that would leave it are refused.
std::expected<fs::path, std::string> patch_file_path(const fs::path& folder,
                                                     const std::string& name) {
  // Refused: an absolute path, an empty name, one that normalizes to start with "..", or one
  // ending in a separator. Example: "a/../b" becomes "b" and is accepted; "a/../../b" becomes
  // "../b" and is refused.
  const auto normal = fs::path(name).lexically_normal();
  if (fs::path(name).has_root_path() || normal.empty() || *normal.begin() == ".." ||
      !normal.has_filename()) {
    return std::unexpected("'" + name + "' does not name a file in " + quoted(folder));
  }
  return folder / normal;
}

// The signed list beside `list` as it is now.
struct CurrentSignedList {
  // False, with no sequence, means there is no signed list at all.
  bool exists = false;
  std::optional<std::uint64_t> sequence;  // none when the document does not parse
  std::string damage;                     // why it does not
};

// Three outcomes: no file (the default object), a file that does not parse (exists, with damage
// and no sequence), or one that parses (its sequence). The file is only parsed here; its signature
// is not checked.
std::expected<CurrentSignedList, std::string> read_current_signed_list(const fs::path& list) {
  auto previous = read_if_present(signed_list_path(list), max_signed_patch_list_size);
  if (!previous) return std::unexpected(previous.error());
  if (!*previous) return CurrentSignedList{};
  auto parsed = parse_signed_patch_list(**previous);
  if (!parsed) return CurrentSignedList{.exists = true, .damage = parsed.error()};
  return CurrentSignedList{.exists = true, .sequence = parsed->list.sequence};
}

std::expected<std::uint64_t, std::string> next_sequence(const fs::path& list,
                                                        const SigningOptions& options) {
  const auto previous_path = signed_list_path(list);
  auto current = read_current_signed_list(list);
  if (!current) return std::unexpected(current.error());
  // An explicit --sequence wins, but one lower than the current signed list's is refused unless
  // --force; an equal one passes. Example: at current 7, --sequence 5 fails, while 7 or 9 is used
  // as given.
  if (options.sequence) {
    // A damaged signed list has no sequence to compare with: --sequence is the way out.
    if (current->sequence && *options.sequence < *current->sequence && !options.force) {
      return std::unexpected(
          quoted(previous_path) + " is at sequence " + std::to_string(*current->sequence) +
          ": every launcher that accepted it refuses sequence " +
          std::to_string(*options.sequence) + " (--force signs it all the same)");
    }
    return *options.sequence;
  }
  // Without a signed list the sequence starts at 1; otherwise it is the current one plus 1, e.g. 7
  // gives 8.
  if (!current->exists) return 1;
  // Starting again at 1 would make every launcher refuse the list: never guess.
  if (!current->sequence) {
    return std::unexpected(quoted(previous_path) + " holds no sequence to follow (" +
                           current->damage + "): give --sequence");
  }
  // The next one would wrap to 0, so the highest value is an error.
  if (*current->sequence == UINT64_MAX) {
    return std::unexpected(quoted(previous_path) + ": its sequence leaves no next one");
  }
  return *current->sequence + 1;
}

}  // namespace

// The suffix is appended to the whole file name, not put in place of its extension.
fs::path signed_list_path(const fs::path& list) {
  fs::path out = list;
  out += std::string(signed_list_suffix);
  return out;
}

// --patches wins; otherwise the list's own folder, or "." when the list path has no folder part.
fs::path patch_folder(const fs::path& list, const fs::path& patches) {
  if (!patches.empty()) return patches;
  return list.has_parent_path() ? list.parent_path() : fs::path(".");
}

std::expected<FileDigest, std::string> patch_file_digest(const fs::path& folder,
                                                         const std::string& name) {
  auto path = patch_file_path(folder, name);
  if (!path) return std::unexpected(path.error());
  auto digest = sha256_of_file(*path);
  if (digest) return *digest;
  // Existence is checked only after hashing fails. A plainly missing file gets the --patches hint;
  // any other failure, including a failed existence check, keeps its I/O error.
  std::error_code ec;
  if (!fs::exists(*path, ec) && !ec) {
    return std::unexpected("Patch file '" + name + "' not found in " + quoted(folder) +
                           " (--patches names the folder that holds the patch files)");
  }
  return std::unexpected(quoted(*path) + ": " + digest.error().display());
}

std::string key_name(const PublicKey& key) {
  return to_base64(key) + " (key id " + key_id(key) + ")";
}

std::expected<std::string, std::string> make_signed_list(const fs::path& list,
                                                         std::string_view list_bytes,
                                                         const fs::path& patches,
                                                         const SecretKey& key,
                                                         const SigningOptions& options) {
  SignedPatchList signed_list;
  // The sequence is settled before any file is hashed, so a sequence error costs no hashing.
  auto sequence = next_sequence(list, options);
  if (!sequence) return std::unexpected(sequence.error());
  signed_list.sequence = *sequence;
  // Expiry counts from the current whole second; e.g. --expires 30 puts it 30 days after that
  // second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  signed_list.expires = now + std::chrono::days(options.expires_days);
  // Records come from the bytes passed in, not from the file on disk, so `plist add` can sign the
  // list it is about to write. The first file that cannot be hashed aborts the whole document.
  for (const auto& patch : read_patch_list(list_bytes)) {
    auto digest = patch_file_digest(patches, patch.file_name);
    if (!digest) return std::unexpected(digest.error());
    signed_list.patches.push_back({patch.index, patch.file_name, digest->size, digest->sha256});
  }
  return write_signed_patch_list(signed_list, key);
}

std::expected<void, std::string> write_signed_list(const fs::path& list,
                                                   const std::string& document) {
  return write_through_work_file(
      signed_list_path(list), [&](const fs::path& work) -> std::expected<void, std::string> {
        auto file = File::open_read_write(work);
        auto data =
            std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
        auto written = file ? file->write_all_at(0, data) : fail(file.error());
        if (!written) return std::unexpected(quoted(work) + ": " + written.error().display());
        return {};
      });
}

// The key file is written first; the public key is printed only when that succeeded.
int plist_keygen(const fs::path& secret_file) {
  auto key = SecretKey::generate();
  if (auto written = write_secret_key_file(secret_file, key); !written) {
    return report_failure(written.error());
  }
  // Scripts read the public key from standard output; people read the rest.
  std::cout << to_base64(key.public_key()) << '\n';
  std::cerr << quoted(secret_file) << ": a new secret key, key id " << key_id(key.public_key())
            << "; its public key is the line above\n";
  return 0;
}

int plist_pubkey(const fs::path& secret_file) {
  auto key = read_secret_key_file(secret_file);
  if (!key) return report_failure(key.error());
  std::cout << to_base64(key->public_key()) << "\nkey id " << key_id(key->public_key()) << '\n';
  return 0;
}

int plist_sign(const fs::path& key_file, const fs::path& list, const fs::path& patches,
               const SigningOptions& options) {
  auto key = read_secret_key_file(key_file);
  if (!key) return report_failure(key.error());
  // The list itself is read with no size cap.
  auto bytes = read_if_present(list, UINT64_MAX);
  if (!bytes) return report_failure(bytes.error());
  if (!*bytes) return report_failure(quoted(list) + ": no such patch list");
  auto document = make_signed_list(list, **bytes, patch_folder(list, patches), *key, options);
  if (!document) return report_failure(document.error());
  if (auto written = write_signed_list(list, *document); !written) {
    return report_failure(written.error());
  }
  // The summary is read back from the document just written, so it shows the values as stored.
  auto parsed = parse_signed_patch_list(*document);
  std::cout << signed_list_path(list).string() << ": sequence " << parsed->list.sequence << ", "
            << count(parsed->list.patches.size(), "patch", "patches") << ", expires "
            << format_utc(parsed->list.expires) << ", signed with " << key_name(key->public_key())
            << '\n';
  return 0;
}

// Parses LIST.signed, then collects faults rather than stopping: a bad signature, expiry, a plain
// list that disagrees, and each patch file whose size or SHA-256 differs. Errors before parsing
// end the command at once. Returns 1 when any fault was found.
int plist_verify(std::string_view public_key, const fs::path& list, const fs::path& patches) {
  auto key = public_key_from_base64(public_key);
  if (!key) return report_failure("--public-key '" + std::string(public_key) + "': " + key.error());
  const auto path = signed_list_path(list);
  auto bytes = read_if_present(path, max_signed_patch_list_size);
  if (!bytes) return report_failure(bytes.error());
  if (!*bytes) return report_failure(quoted(path) + ": no signed list");
  auto document = parse_signed_patch_list(**bytes);
  if (!document) return report_failure(quoted(path) + ": " + document.error());

  std::vector<std::string> faults;
  const PublicKey keys[] = {*key};
  if (auto verified = verify_signed_patch_list(*document, keys); !verified) {
    // When the document names another key id, the fault adds both ids, so a wrong --public-key can
    // be told apart from a bad signature.
    faults.push_back(document->key_id == key_id(*key)
                         ? verified.error()
                         : verified.error() + ": key id " + document->key_id + ", not " +
                               key_name(*key));
  }
  const auto& signed_list = document->list;
  if (auto expired = expiry_fault(signed_list, std::chrono::system_clock::now())) {
    faults.push_back(*expired);
  }
  // Launchers without keys read the list itself: both must name the same patches.
  auto list_bytes = read_if_present(list, UINT64_MAX);
  // A failed read is a fault; a missing plain list is not. When present, its records must equal
  // the signed ones, in the same order.
  if (!list_bytes) {
    faults.push_back(list_bytes.error());
  } else if (*list_bytes) {
    std::vector<ThorPatchInfo> signed_records;
    for (const auto& patch : signed_list.patches) signed_records.push_back(patch.info());
    if (read_patch_list(**list_bytes) != signed_records) {
      faults.push_back(quoted(list) + " lists other patches than its signed list");
    }
  }
  const auto folder = patch_folder(list, patches);
  for (const auto& patch : signed_list.patches) {
    const auto file = folder / patch.file_name;
    // Sizes are compared before hashes, so a changed length reports both byte counts.
    auto digest = patch_file_digest(folder, patch.file_name);
    if (!digest) {
      faults.push_back(digest.error());
    } else if (digest->size != patch.size) {
      faults.push_back(quoted(file) + ": " + std::to_string(digest->size) +
                       " bytes, the signed list says " + std::to_string(patch.size));
    } else if (digest->sha256 != patch.sha256) {
      faults.push_back(quoted(file) + ": its SHA-256 differs from the signed list's");
    }
  }
  for (const auto& fault : faults) std::cout << fault << '\n';
  // The full key name is shown only when the given key's id matches the document's; otherwise only
  // the document's key id.
  const auto signer =
      document->key_id == key_id(*key) ? key_name(*key) : "key id " + document->key_id;
  std::cout << path.string() << ": sequence " << signed_list.sequence << ", "
            << count(signed_list.patches.size(), "patch", "patches") << ", expires "
            << format_utc(signed_list.expires) << ", signed with " << signer << ": "
            << count(faults.size(), "fault", "faults") << '\n';
  return faults.empty() ? 0 : 1;
}

}  // namespace kolvex::tool
