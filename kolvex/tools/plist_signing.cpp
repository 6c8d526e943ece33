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

// A listed file beside the list; names that would leave its folder are refused.
std::expected<fs::path, std::string> patch_file_path(const fs::path& list,
                                                     const std::string& name) {
  const auto normal = fs::path(name).lexically_normal();
  if (fs::path(name).has_root_path() || normal.empty() || *normal.begin() == ".." ||
      !normal.has_filename()) {
    return std::unexpected("'" + name + "' does not name a file beside " + quoted(list));
  }
  return list.parent_path() / normal;
}

}  // namespace

fs::path signed_list_path(const fs::path& list) {
  fs::path out = list;
  out += std::string(signed_list_suffix);
  return out;
}

std::expected<std::string, std::string> make_signed_list(const fs::path& list,
                                                         std::string_view list_bytes,
                                                         const SecretKey& key,
                                                         const SigningOptions& options) {
  SignedPatchList signed_list;
  if (options.sequence) {
    signed_list.sequence = *options.sequence;
  } else {
    const auto previous_path = signed_list_path(list);
    auto previous = read_if_present(previous_path, max_signed_patch_list_size);
    if (!previous) return std::unexpected(previous.error());
    if (!*previous) {
      signed_list.sequence = 1;
    } else {
      // Starting again at 1 would make every launcher refuse the list: never guess.
      auto parsed = parse_signed_patch_list(**previous);
      if (!parsed) {
        return std::unexpected(quoted(previous_path) + " holds no sequence to follow (" +
                               parsed.error() + "): give --sequence");
      }
      if (parsed->list.sequence == UINT64_MAX) {
        return std::unexpected(quoted(previous_path) + ": its sequence leaves no next one");
      }
      signed_list.sequence = parsed->list.sequence + 1;
    }
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  signed_list.expires = now + std::chrono::days(options.expires_days);
  for (const auto& patch : read_patch_list(list_bytes)) {
    auto path = patch_file_path(list, patch.file_name);
    if (!path) return std::unexpected(path.error());
    auto digest = sha256_of_file(*path);
    if (!digest) return std::unexpected(quoted(*path) + ": " + digest.error().display());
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

int plist_keygen(const fs::path& secret_file) {
  auto key = SecretKey::generate();
  if (auto written = write_secret_key_file(secret_file, key); !written) {
    return report_failure(written.error());
  }
  std::cout << to_base64(key.public_key()) << '\n';
  return 0;
}

int plist_sign(const fs::path& key_file, const fs::path& list, const SigningOptions& options) {
  auto key = read_secret_key_file(key_file);
  if (!key) return report_failure(key.error());
  auto bytes = read_if_present(list, UINT64_MAX);
  if (!bytes) return report_failure(bytes.error());
  if (!*bytes) return report_failure(quoted(list) + ": no such patch list");
  auto document = make_signed_list(list, **bytes, *key, options);
  if (!document) return report_failure(document.error());
  if (auto written = write_signed_list(list, *document); !written) {
    return report_failure(written.error());
  }
  auto parsed = parse_signed_patch_list(*document);
  std::cout << signed_list_path(list).string() << ": sequence " << parsed->list.sequence << ", "
            << parsed->list.patches.size() << " patches, expires "
            << format_utc(parsed->list.expires) << '\n';
  return 0;
}

int plist_verify(std::string_view public_key, const fs::path& list) {
  auto key = public_key_from_base64(public_key);
  if (!key) return report_failure("--key: " + key.error());
  const auto path = signed_list_path(list);
  auto bytes = read_if_present(path, max_signed_patch_list_size);
  if (!bytes) return report_failure(bytes.error());
  if (!*bytes) return report_failure(quoted(path) + ": no signed list");
  auto document = parse_signed_patch_list(**bytes);
  if (!document) return report_failure(quoted(path) + ": " + document.error());

  std::vector<std::string> faults;
  const PublicKey keys[] = {*key};
  if (auto verified = verify_signed_patch_list(*document, keys); !verified) {
    faults.push_back(verified.error());
  }
  const auto& signed_list = document->list;
  if (auto expired = expiry_fault(signed_list, std::chrono::system_clock::now())) {
    faults.push_back(*expired);
  }
  // Launchers without keys read the list itself: both must name the same patches.
  auto list_bytes = read_if_present(list, UINT64_MAX);
  if (!list_bytes) {
    faults.push_back(list_bytes.error());
  } else if (*list_bytes) {
    std::vector<ThorPatchInfo> signed_records;
    for (const auto& patch : signed_list.patches) signed_records.push_back(patch.info());
    if (read_patch_list(**list_bytes) != signed_records) {
      faults.push_back(quoted(list) + " lists other patches than its signed list");
    }
  }
  for (const auto& patch : signed_list.patches) {
    auto file = patch_file_path(list, patch.file_name);
    if (!file) {
      faults.push_back(file.error());
      continue;
    }
    auto digest = sha256_of_file(*file);
    if (!digest) {
      faults.push_back(quoted(*file) + ": " + digest.error().display());
    } else if (digest->size != patch.size) {
      faults.push_back(quoted(*file) + ": " + std::to_string(digest->size) +
                       " bytes, the signed list says " + std::to_string(patch.size));
    } else if (digest->sha256 != patch.sha256) {
      faults.push_back(quoted(*file) + ": its SHA-256 differs from the signed list's");
    }
  }
  for (const auto& fault : faults) std::cout << fault << '\n';
  std::cout << path.string() << ": sequence " << signed_list.sequence << ", "
            << signed_list.patches.size() << " patches, expires " << format_utc(signed_list.expires)
            << ", key " << document->key_id << ": " << faults.size()
            << (faults.size() == 1 ? " fault" : " faults") << '\n';
  return faults.empty() ? 0 : 1;
}

}  // namespace kolvex::tool
