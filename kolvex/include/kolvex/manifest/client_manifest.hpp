#pragma once
// The client manifest: what a published client folder holds, down to every GRF entry's
// stored bytes, so that a client can find what is damaged in its own copy and a repair
// can fetch exactly those bytes and check them before use. UTF-8 text, LF line ends,
// optionally signed as the signed patch list is:
//
//   ormlyn client manifest 1
//   index 42
//   archive data.grf 734003246 733986470 16776 <header sha256> <table sha256>
//   entry data\sprite\a%20b.spr 46 1024 1024 4096 1 <stored bytes' sha256>
//   ...
//   gap 733986400 70 <sha256>
//   ...
//   file BGM/01.mp3 4194304 <sha256>
//   ...
//   signature <key id: 16 lowercase hex digits> <standard base64 of 64 bytes>
//
// - index: the patch index the published client is at (0 before any patch).
// - archive PATH SIZE TABLE_OFFSET TABLE_SIZE HEADER_SHA256 TABLE_SHA256: a GRF archive
//   of SIZE bytes. Its 46-byte header hashes to HEADER_SHA256; its table block (the two
//   u32 sizes and the zlib stream) lies at TABLE_OFFSET (from the archive's first byte)
//   and is TABLE_SIZE bytes long. With both, an archive whose header or table is gone can
//   be rebuilt from ranges of the published one, each checked before use.
// - entry NAME OFFSET SIZE_COMPRESSED SIZE_COMPRESSED_ALIGNED SIZE FLAGS SHA256: one
//   entry of the archive whose line comes before it, with the values of its table record
//   (OFFSET from the archive's first byte) and the SHA-256 of its stored bytes: the
//   SIZE_COMPRESSED_ALIGNED bytes at OFFSET, none when SIZE is 0 (what the GRF reader's
//   read_stored_content gives). The stored bytes, not the inflated content: a client
//   checks an entry by hashing what its archive holds without inflating it, a repair
//   checks a ranged download of exactly those bytes before anything is written, and the
//   entry is reinstalled byte for byte as published, never recompressed.
// - gap OFFSET SIZE SHA256: bytes of the archive that neither the header, the table nor
//   an entry holds (free space, an old table), so that a rebuilt archive equals the
//   published one byte for byte.
// - file PATH SIZE SHA256: a loose file of the client folder.
// - signature: Ed25519 over every byte before its line, with the patch list's keys;
//   optional, and the last line when present.
//
// Canonical form, anything else makes the document invalid: the lines in the order
// above; archives by path, each followed by its entries by name and then its gaps by
// offset (not overlapping); the files by path; every path and name at most once (an
// archive and a file never share a path). Words are separated by one space; numbers are
// decimal without leading zeros; hashes 64 lowercase hex digits. Paths are relative,
// '/'-separated, without empty, "." or ".." parts. Paths and names are UTF-8 and written
// escaped: a byte from '!' to '~' other than '%' stands for itself, every other byte is
// "%" and two uppercase hex digits (a space is "%20", "é" is "%C3%A9"). Bytes are
// ordered as unsigned, on the unescaped text. Every region (entry, table, gap) lies
// within its archive, at or after its 46-byte header; the table record's fields fit
// their 32 bits.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/sha256.hpp"
#include "kolvex/signing_key.hpp"

namespace kolvex {

// About 1.5 million entries at typical name lengths.
inline constexpr std::size_t max_client_manifest_size = 256 * 1024 * 1024;
// The file name it is published under, in the client folder.
inline constexpr std::string_view client_manifest_name = "client.manifest";

struct ManifestEntry {
  std::string name;  // as the GRF reader gives it: UTF-8, backslash-separated
  std::uint64_t offset = 0;
  std::uint32_t size_compressed = 0;
  std::uint32_t size_compressed_aligned = 0;
  std::uint32_t size = 0;
  std::uint8_t flags = 0;
  Sha256Digest sha256{};  // of the stored bytes

  // The stored bytes' length: size_compressed_aligned, or 0 when size is 0.
  std::uint64_t stored_length() const { return size == 0 ? 0 : size_compressed_aligned; }
  bool operator==(const ManifestEntry&) const = default;
};

struct ManifestGap {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  bool operator==(const ManifestGap&) const = default;
};

struct ManifestArchive {
  std::string path;  // relative to the client folder, '/'-separated
  std::uint64_t size = 0;
  std::uint64_t table_offset = 0;  // from the archive's first byte
  std::uint64_t table_size = 0;    // the whole table block: 8 bytes of sizes and the stream
  Sha256Digest header_sha256{};
  Sha256Digest table_sha256{};
  std::vector<ManifestEntry> entries;  // by name
  std::vector<ManifestGap> gaps;       // by offset
  bool operator==(const ManifestArchive&) const = default;
};

struct ManifestFile {
  std::string path;  // relative to the client folder, '/'-separated
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  bool operator==(const ManifestFile&) const = default;
};

struct ClientManifest {
  std::uint64_t patch_index = 0;
  std::vector<ManifestArchive> archives;  // by path
  std::vector<ManifestFile> files;        // by path
  bool operator==(const ClientManifest&) const = default;
};

// The signature line of a signed document.
struct ManifestSignature {
  std::string key_id;
  Signature signature{};
};

// A document as read, before any key is consulted.
struct ClientManifestDocument {
  ClientManifest manifest;
  std::optional<ManifestSignature> signature;
  std::string signed_bytes;  // every byte before the signature line (all of them if none)
};

// The document's grammar only; the error says what is wrong and on which line.
[[nodiscard]] std::expected<ClientManifestDocument, std::string> parse_client_manifest(
    std::string_view document);

// The whole document, signed with `key` when there is one. Sorts nothing: fails, naming
// the first fault, when the manifest would not read back as it is (order, paths, names,
// regions), or when the document would outgrow max_client_manifest_size.
[[nodiscard]] std::expected<std::string, std::string> write_client_manifest(
    const ClientManifest& manifest, const SecretKey* key);

// The document's manifest when one of `keys` made its signature, else "not signed",
// "signed by an unknown key" or "signature does not match".
[[nodiscard]] std::expected<ClientManifest, std::string> verify_client_manifest(
    const ClientManifestDocument& document, std::span<const PublicKey> keys);

// A path or name as the manifest writes it ("a%20b.spr").
std::string escape_manifest_text(std::string_view text);

}  // namespace kolvex
