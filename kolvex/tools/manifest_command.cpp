// `kolvex manifest make RELEASE_DIR MANIFEST`: the client manifest of a published client
// folder, signed with --secret-key. `kolvex manifest verify --public-key KEY MANIFEST
// [RELEASE_DIR]`:
// its signature and, given the folder, the folder against it byte for byte.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "kolvex/file.hpp"
#include "kolvex/manifest/client_manifest.hpp"
#include "kolvex/manifest/published_client.hpp"
#include "output_file.hpp"
#include "report.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

// What the folder holds besides the client: the manifest where it is published, and
// the one named on the command line when it lies inside the folder.
std::vector<std::string> left_out_of(const fs::path& folder, const fs::path& manifest) {
  // The published manifest's own name always heads the list, so a manifest already in the folder
  // is never taken for a loose client file.
  std::vector<std::string> out{std::string(client_manifest_name)};
  std::error_code ec;
  const auto relative =
      fs::weakly_canonical(manifest, ec).lexically_relative(fs::weakly_canonical(folder, ec));
  // Both paths are made absolute first; a relative path starting with ".." means the manifest lies
  // outside the folder and needs no exclusion. Example: folder /srv/rel and manifest
  // /srv/rel/meta/m add "meta/m", while manifest /srv/m gives "../m" and adds nothing.
  // generic_string gives forward slashes.
  if (!ec && !relative.empty() && *relative.begin() != "..") {
    out.push_back(relative.generic_string());
  }
  return out;
}

// Reads the key before any hashing, so a bad key file fails at once. It then describes the folder
// without the excluded names and renders the manifest, signed only when a key was read and passed
// as a null pointer otherwise. MANIFEST is replaced through a work file, and one summary line is
// printed.
int manifest_make(const fs::path& folder, const fs::path& manifest_path, std::uint64_t index,
                  const std::optional<std::string>& key_file) {
  std::optional<SecretKey> key;
  if (key_file) {
    auto read = read_secret_key_file(*key_file);
    if (!read) return report_failure(read.error());
    key.emplace(std::move(*read));
  }
  const auto left_out = left_out_of(folder, manifest_path);
  auto manifest = describe_published_client(folder, index, left_out);
  if (!manifest) return report_failure(manifest.error());
  auto document = write_client_manifest(*manifest, key ? &*key : nullptr);
  if (!document) return report_failure(document.error());
  auto written = write_through_work_file(
      manifest_path, [&](const fs::path& work) -> std::expected<void, std::string> {
        // The work file is opened by the name it was given, and the whole document is written from
        // offset 0.
        auto file = File::open_read_write(work);
        auto data =
            std::span(reinterpret_cast<const std::uint8_t*>(document->data()), document->size());
        // fail turns the open error into the same result type, so the one check below covers both
        // the open and the write.
        auto done = file ? file->write_all_at(0, data) : fail(file.error());
        if (!done) return std::unexpected(tool::quoted(work) + ": " + done.error().display());
        return {};
      });
  if (!written) return report_failure(written.error());
  std::size_t entries = 0;
  // The entry count is summed over all archives; e.g. archives of 100 and 40 entries print "2
  // archives (140 entries)".
  for (const auto& archive : manifest->archives) entries += archive.entries.size();
  std::cout << manifest_path.string() << ": index " << index << ", " << manifest->archives.size()
            << " archives (" << entries << " entries), " << manifest->files.size() << " files"
            << (key ? ", signed by key " + key_id(key->public_key()) : ", not signed") << '\n';
  return 0;
}

// Joins an entry's five layout numbers with spaces, for comparing two entries and for printing
// them. Two strings are equal only when all five numbers are; e.g. "0 12 16 40 1" and "0 12 16 44
// 1" differ in size.
std::string entry_fields(const ManifestEntry& e) {
  return std::to_string(e.offset) + " " + std::to_string(e.size_compressed) + " " +
         std::to_string(e.size_compressed_aligned) + " " + std::to_string(e.size) + " " +
         std::to_string(e.flags);
}

// What differs between the archive as listed and as the folder holds it.
void compare_archive(const ManifestArchive& listed, const ManifestArchive& found,
                     const std::string& name, std::vector<std::string>& faults) {
  if (found.size != listed.size) {
    faults.push_back(name + ": " + std::to_string(found.size) + " bytes, the manifest says " +
                     std::to_string(listed.size));
  }
  if (found.header_sha256 != listed.header_sha256) faults.push_back(name + ": the header differs");
  if (found.table_offset != listed.table_offset || found.table_size != listed.table_size ||
      found.table_sha256 != listed.table_sha256) {
    faults.push_back(name + ": the table differs");
  }
  // Merges the two entry lists, so each must be sorted by name. The smaller name is reported as
  // missing or extra and only its side advances; equal names compare their fields. Example: listed
  // {a, c} and found {a, b}. a matches, then b < c gives "b is not in the manifest", then found
  // runs out and c is reported missing.
  auto a = listed.entries.begin(), b = found.entries.begin();
  while (a != listed.entries.end() || b != found.entries.end()) {
    if (b == found.entries.end() || (a != listed.entries.end() && a->name < b->name)) {
      faults.push_back(name + ": entry " + tool::quoted(std::string_view(a->name)) + " is missing");
      ++a;
    } else if (a == listed.entries.end() || b->name < a->name) {
      faults.push_back(name + ": entry " + tool::quoted(std::string_view(b->name)) +
                       " is not in the manifest");
      ++b;
    } else {
      // Layout fields are compared before the hash, so an entry whose size changed gets one fault,
      // not a second one for its bytes.
      if (entry_fields(*a) != entry_fields(*b)) {
        faults.push_back(name + ": entry " + tool::quoted(std::string_view(a->name)) +
                         " is listed as " + entry_fields(*b) + ", the manifest says " +
                         entry_fields(*a));
      } else if (a->sha256 != b->sha256) {
        faults.push_back(name + ": entry " + tool::quoted(std::string_view(a->name)) +
                         ": its stored bytes differ");
      }
      ++a, ++b;
    }
  }
  // The gaps are compared as a whole and give at most one fault, naming no entry.
  if (found.gaps != listed.gaps) {
    faults.push_back(name + ": the bytes between the entries differ");
  }
}

// Appends a fault for each listed archive that cannot be described or differs, and for each listed
// file whose size or SHA-256 differs. It also flags each file present but listed nowhere; no fault
// stops the walk.
void compare_folder(const ClientManifest& manifest, const fs::path& folder,
                    const std::vector<std::string>& left_out, std::vector<std::string>& faults) {
  for (const auto& listed : manifest.archives) {
    auto found = describe_published_archive(folder / listed.path, listed.path);
    if (!found) {
      faults.push_back(found.error());
    } else {
      compare_archive(listed, *found, tool::quoted(folder / listed.path), faults);
    }
  }
  for (const auto& listed : manifest.files) {
    const auto path = folder / listed.path;
    auto digest = sha256_of_file(path);
    if (!digest) {
      faults.push_back(tool::quoted(path) + ": " + digest.error().display());
    } else if (digest->size != listed.size) {
      faults.push_back(tool::quoted(path) + ": " + std::to_string(digest->size) +
                       " bytes, the manifest says " + std::to_string(listed.size));
    } else if (digest->sha256 != listed.sha256) {
      faults.push_back(tool::quoted(path) + ": its SHA-256 differs from the manifest's");
    }
  }
  // The other direction: every file on disk, minus the excluded manifest names, must appear among
  // the archives or the loose files.
  auto present = list_published_files(folder, left_out);
  if (!present) {
    faults.push_back(present.error());
    // Without a listing the extra-file check cannot run, so the listing error is the only fault it
    // adds.
    return;
  }
  for (const auto& path : *present) {
    // binary_search needs manifest.archives and manifest.files sorted by path, in the same string
    // order the listing's paths compare in.
    const bool listed =
        std::ranges::binary_search(manifest.archives, path, {}, &ManifestArchive::path) ||
        std::ranges::binary_search(manifest.files, path, {}, &ManifestFile::path);
    if (!listed) faults.push_back(tool::quoted(folder / path) + " is not in the manifest");
  }
}

// Checks the key, the size cap, parsing, the signature and then the folder, in that order. Errors
// up to parsing end the command at once. A bad signature is only recorded, so the folder
// comparison still runs and every fault prints before the summary. Returns 1 when any fault was
// found.
int manifest_verify(const std::string& public_key, const fs::path& manifest_path,
                    const std::optional<std::string>& folder) {
  auto key = public_key_from_base64(public_key);
  if (!key) return report_failure("--public-key: " + key.error());
  auto file = File::open_read(manifest_path);
  auto size = file ? file->size() : fail(file.error());
  // The size is checked before reading, so a file over max_client_manifest_size is refused without
  // being loaded.
  if (size && *size > max_client_manifest_size) {
    return report_failure(tool::quoted(manifest_path) + " exceeds " +
                          std::to_string(max_client_manifest_size) + " bytes");
  }
  auto bytes = size ? file->read_up_to(0, *size) : fail(size.error());
  if (!bytes) return report_failure(tool::quoted(manifest_path) + ": " + bytes.error().display());
  auto document = parse_client_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document) return report_failure(tool::quoted(manifest_path) + ": " + document.error());

  std::vector<std::string> faults;
  const PublicKey keys[] = {*key};
  if (auto verified = verify_client_manifest(*document, keys); !verified) {
    faults.push_back(tool::quoted(manifest_path) + ": " + verified.error());
  }
  const auto& manifest = document->manifest;
  if (folder) compare_folder(manifest, *folder, left_out_of(*folder, manifest_path), faults);
  for (const auto& fault : faults) std::cout << fault << '\n';
  std::size_t entries = 0;
  for (const auto& archive : manifest.archives) entries += archive.entries.size();
  std::cout << manifest_path.string() << ": index " << manifest.patch_index << ", "
            << manifest.archives.size() << " archives (" << entries << " entries), "
            << manifest.files.size() << " files"
            << (document->signature ? ", key " + document->signature->key_id : "") << ": "
            << faults.size() << (faults.size() == 1 ? " fault" : " faults") << '\n';
  return faults.empty() ? 0 : 1;
}

// One object serves both subcommands: make fills folder, index and secret_key_file, verify fills
// public_key and verified_folder, and both fill manifest.
struct ManifestOptions {
  std::string folder;
  std::string manifest;
  std::uint64_t index = 0;
  std::optional<std::string> secret_key_file;
  std::string public_key;
  std::optional<std::string> verified_folder;
};

}  // namespace

void add_manifest_command(command_line::Command& program) {
  auto& cmd = program.add_subcommand("manifest", "The client manifest of a published client");
  cmd.require_subcommand();
  // Shared, because each action lambda keeps a copy of the pointer and runs after this function
  // has returned.
  auto options = std::make_shared<ManifestOptions>();

  auto& make = cmd.add_subcommand(
      "make", "Write the manifest of a client folder: every GRF entry and loose file, hashed");
  make.add_option("RELEASE_DIR", options->folder, "The published client folder")
      .required()
      .must_exist(command_line::Existing::Directory);
  make.add_option("MANIFEST", options->manifest, "The manifest to write (client.manifest)")
      .required();
  make.add_option("--index", options->index, "The patch index the client is at (default 0)");
  make.add_option("--secret-key,--sign", options->secret_key_file,
                  "Secret key file: sign the manifest");
  make.set_action([options] {
    return manifest_make(options->folder, options->manifest, options->index,
                         options->secret_key_file);
  });

  auto& verify = cmd.add_subcommand(
      "verify", "Check a manifest's signature and, given the folder, the folder against it");
  verify
      .add_option("--public-key,--key", options->public_key, "Public key (the line keygen printed)")
      .required();
  verify.add_option("MANIFEST", options->manifest, "The manifest").required();
  // RELEASE_DIR is optional here; without it only the signature is checked.
  verify
      .add_option("RELEASE_DIR", options->verified_folder,
                  "The published client folder to compare byte for byte")
      .must_exist(command_line::Existing::Directory);
  verify.set_action([options] {
    return manifest_verify(options->public_key, options->manifest, options->verified_folder);
  });
}

}  // namespace kolvex::tool
