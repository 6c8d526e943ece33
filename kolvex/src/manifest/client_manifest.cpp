/*
 * Parses, writes and verifies the text client manifest. Its layout is a fixed first line, an index
 * line, archive lines each followed by their entry lines and then their gap lines, file lines, and
 * an optional final signature line. parse_client_manifest reads one line at a time and hands each
 * line's words to a per-kind parser. That parser checks the words through LineFields and checks
 * ranges against the enclosing archive, while the loop enforces the ordering rules as lines
 * arrive. write_client_manifest emits the same layout and reparses its own output before signing
 * it, and verify_client_manifest checks the signature over the bytes before the signature line.
 */
#include "kolvex/manifest/client_manifest.hpp"

#include <algorithm>

#include "kolvex/grf/reader.hpp"
#include "kolvex/utf8.hpp"
#include "text/signed_document.hpp"

namespace kolvex {
namespace {

using text::canonical_number;
using text::shown;

constexpr std::string_view manifest_first_line = "ormlyn client manifest 1";
// The ceiling for the 32-bit fields: entry sizes, and archive and entry offsets counted from the
// end of the header, must fit it.
constexpr std::uint64_t max_u32 = UINT32_MAX;

template <class T>
using LineParsed = std::expected<T, std::string>;

// Bytes that stand for themselves: printable ASCII without the space and the escape.
bool literal(unsigned char c) {
  // Escapes exist only for bytes outside this range, so each byte has one spelling. For example,
  // 'A' is always written as itself and a space is always written as %20.
  return c >= 0x21 && c <= 0x7E && c != '%';
}

int uppercase_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lowercase hex digits give -1, so '%2f' is refused and only '%2F' spells that byte.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text a word spells, or nullopt when the word is not its one escaped spelling.
std::optional<std::string> unescape(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c != '%') {
      if (!literal(c)) return std::nullopt;
      out += static_cast<char>(c);
      continue;
    }
    // A '%' needs two more characters after it, so a word ending in '%2' fails here.
    if (word.size() - i < 3) return std::nullopt;
    const int high = uppercase_hex_value(word[i + 1]), low = uppercase_hex_value(word[i + 2]);
    // Refuses an escape for a byte that could stand for itself. '%41' spells 'A' and is rejected,
    // so the only accepted word for a text is the one escape_manifest_text produces.
    if (high < 0 || low < 0 || literal(static_cast<unsigned char>(high << 4 | low))) {
      return std::nullopt;
    }
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

// Why `text` cannot be an entry name, or nullopt.
std::optional<std::string> unnameable(std::string_view text) {
  if (text.empty()) return "an empty name";
  if (text.find('\0') != std::string_view::npos) return "a name holding a NUL byte";
  if (!is_utf8(text)) return "a name that is not UTF-8";
  return std::nullopt;
}

// Why `text` cannot be a path in the client folder, or nullopt.
std::optional<std::string> unusable_path(std::string_view text) {
  if (auto fault = unnameable(text)) return fault;
  std::size_t start = 0;
  for (;;) {
    // With no slash left, slash is npos and substr takes the rest. A leading '/', a '//' or a
    // trailing '/' therefore yields an empty part and is refused.
    const auto slash = text.find('/', start);
    const auto part = text.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") {
      return "a path that is not relative or has an empty, '.' or '..' part";
    }
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

// Reads a line's words into values one by one, keeping the first fault; a word that
// fails gives an empty value, so a line is read whole and judged once.
class LineFields {
 public:
  // Unescapes the word, then checks it either as a path in the client folder or as a plain entry
  // name.
  std::string name(std::string_view word, bool is_path) {
    auto text = unescape(word);
    if (!text) return failed<std::string>(shown(word) + " is not escaped in the one way");
    if (auto fault = is_path ? unusable_path(*text) : unnameable(*text)) {
      return failed<std::string>(*fault + " " + shown(word));
    }
    return std::move(*text);
  }
  // The maximum bounds the value. For example, flags are read with 255, so '256' records a fault.
  std::uint64_t number(std::string_view word, std::string_view what,
                       std::uint64_t maximum = UINT64_MAX) {
    auto value = canonical_number(word);
    if (!value)
      return failed<std::uint64_t>(std::string(what) + " " + shown(word) + " is not a number");
    if (*value > maximum) {
      return failed<std::uint64_t>(std::string(what) + " " + shown(word) + " exceeds " +
                                   std::to_string(maximum));
    }
    return *value;
  }
  Sha256Digest hash(std::string_view word, std::string_view what) {
    auto digest = text::sha256_from_hex(word);
    if (!digest) return failed<Sha256Digest>(std::string(what) + " is not 64 lowercase hex digits");
    return *digest;
  }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  // Keeps the first fault; the empty value stands in for the word.
  template <class T>
  T failed(std::string message) {
    // Braced initialisers run their elements left to right, so the reported fault belongs to the
    // earliest failing field in line order.
    if (!fault_) fault_ = std::move(message);
    return T{};
  }
  std::optional<std::string> fault_;
};

// [offset, offset + length) inside an archive of `size` bytes, after its header.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Checks length <= size before computing size - length, so nothing wraps. With size 100, offset
  // 90 and length 20: 20 <= 100 holds, but 90 > 80, so the range is refused.
  return offset >= grf_header_size && length <= size && offset <= size - length;
}

// w[0] is the keyword. The six words after it are the path, three numbers and two digests, in line
// order.
LineParsed<ManifestArchive> parse_archive(const std::vector<std::string_view>& w) {
  if (w.size() != 7) {
    return std::unexpected(
        "an archive line needs path, size, table offset, table size and the SHA-256 of header "
        "and table");
  }
  LineFields read;
  ManifestArchive archive{.path = read.name(w[1], true),
                          .size = read.number(w[2], "the size"),
                          .table_offset = read.number(w[3], "the table offset"),
                          .table_size = read.number(w[4], "the table size"),
                          .header_sha256 = read.hash(w[5], "the header's SHA-256"),
                          .table_sha256 = read.hash(w[6], "the table's SHA-256")};
  if (read.fault()) return std::unexpected(*read.fault());
  // Checked before the table because the later subtractions and range checks assume the header
  // fits.
  if (archive.size < grf_header_size) {
    return std::unexpected("the archive is smaller than its header");
  }
  // describe_published_archive records table_size as 8 plus the compressed table size, so anything
  // under 8 is refused. The table's offset past the header must also fit 32 bits.
  if (archive.table_size < 8 || !inside(archive.table_offset, archive.table_size, archive.size) ||
      archive.table_offset - grf_header_size > max_u32) {
    return std::unexpected("the table does not lie within the archive");
  }
  return archive;
}

LineParsed<ManifestEntry> parse_entry(const std::vector<std::string_view>& w,
                                      const ManifestArchive& archive) {
  if (w.size() != 8) {
    return std::unexpected(
        "an entry line needs name, offset, the three sizes, flags and the SHA-256");
  }
  LineFields read;
  // The casts cannot truncate, because each number is bounded by max_u32 or 255 and a failing word
  // yields 0.
  ManifestEntry entry{
      .name = read.name(w[1], false),
      .offset = read.number(w[2], "the offset"),
      .size_compressed =
          static_cast<std::uint32_t>(read.number(w[3], "the compressed size", max_u32)),
      .size_compressed_aligned =
          static_cast<std::uint32_t>(read.number(w[4], "the aligned size", max_u32)),
      .size = static_cast<std::uint32_t>(read.number(w[5], "the size", max_u32)),
      .flags = static_cast<std::uint8_t>(read.number(w[6], "the flags", 255)),
      .sha256 = read.hash(w[7], "the SHA-256")};
  if (read.fault()) return std::unexpected(*read.fault());
  // The first test keeps the subtraction after it from wrapping. The stored bytes must also end
  // within the archive's size.
  if (entry.offset < grf_header_size || entry.offset - grf_header_size > max_u32 ||
      !inside(entry.offset, entry.stored_length(), archive.size)) {
    return std::unexpected("the entry's stored bytes do not lie within the archive");
  }
  return entry;
}

LineParsed<ManifestGap> parse_gap(const std::vector<std::string_view>& w,
                                  const ManifestArchive& archive) {
  if (w.size() != 4) return std::unexpected("a gap line needs offset, size and the SHA-256");
  LineFields read;
  ManifestGap gap{.offset = read.number(w[1], "the offset"),
                  .size = read.number(w[2], "the size"),
                  .sha256 = read.hash(w[3], "the SHA-256")};
  if (read.fault()) return std::unexpected(*read.fault());
  // A zero-size gap is refused.
  if (gap.size == 0 || !inside(gap.offset, gap.size, archive.size)) {
    return std::unexpected("the gap is empty or does not lie within the archive");
  }
  // Gaps must ascend without overlapping. After a gap at offset 100 of size 50, the next gap must
  // start at 150 or later.
  if (!archive.gaps.empty() && gap.offset < archive.gaps.back().offset + archive.gaps.back().size) {
    return std::unexpected("the gap does not follow the previous one");
  }
  return gap;
}

LineParsed<ManifestFile> parse_file(const std::vector<std::string_view>& w) {
  if (w.size() != 4) return std::unexpected("a file line needs path, size and the SHA-256");
  LineFields read;
  ManifestFile file{.path = read.name(w[1], true),
                    .size = read.number(w[2], "the size"),
                    .sha256 = read.hash(w[3], "the SHA-256")};
  if (read.fault()) return std::unexpected(*read.fault());
  return file;
}

// Strictly after in byte order, the bytes read as unsigned (std::string's comparison).
bool follows(const std::string& previous, const std::string& next) {
  // A strict comparison, so a duplicate name or path is refused as well as one that is out of
  // order.
  return previous < next;
}

}  // namespace

// Inverse of unescape: 'a b' becomes 'a%20b', '%' becomes '%25', and byte 0xE9 becomes '%E9'.
std::string escape_manifest_text(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (literal(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

std::expected<ClientManifestDocument, std::string> parse_client_manifest(
    std::string_view document) {
  // Oversized input is refused before any line is read.
  if (auto fault = text::size_fault(document, max_client_manifest_size))
    return std::unexpected(*fault);
  ClientManifestDocument out;
  auto& manifest = out.manifest;
  bool has_index = false;
  std::size_t number = 0;
  std::size_t at = 0;
  // Captures number by reference, so each message names the line being read when it fails.
  auto failed = [&number](const std::string& message) {
    return std::unexpected("line " + std::to_string(number) + ": " + message);
  };
  while (at < document.size()) {
    ++number;
    const std::size_t end = document.find('\n', at);
    // Every line, the last included, must end in a line feed. An empty document has no lines and
    // fails later for the missing index line.
    if (end == std::string_view::npos) return failed("the last line does not end with a line feed");
    const std::string_view line = document.substr(at, end - at);
    const std::size_t line_start = at;
    at = end + 1;
    // Once a signature has been read, any further line is an error, so the signature line can only
    // be last.
    if (out.signature) {
      return failed(line.starts_with("signature ") ? "a second signature line"
                                                   : "text after the signature line");
    }
    if (number == 1) {
      if (line != manifest_first_line)
        return failed("expected '" + std::string(manifest_first_line) + "'");
      continue;
    }
    const auto words = text::words_of(line);
    // Any empty word is refused. The message treats this as spacing that is not single spaces
    // between words.
    if (std::ranges::any_of(words, &std::string_view::empty)) {
      return failed("words must be separated by single spaces: " + shown(line));
    }
    const std::string_view keyword = words[0];
    // The index must be the second line. A later 'index' line falls through to the unknown-line
    // case.
    if (number == 2) {
      if (keyword != "index") return failed("expected the index line");
      auto index = words.size() == 2 ? canonical_number(words[1]) : std::nullopt;
      if (!index) return failed("the index is not one unsigned 64-bit number");
      manifest.patch_index = *index;
      has_index = true;
    } else if (keyword == "archive") {
      // All archive lines must come before the first file line.
      if (!manifest.files.empty()) return failed("an archive line after the file lines");
      auto archive = parse_archive(words);
      if (!archive) return failed(archive.error());
      if (!manifest.archives.empty() && !follows(manifest.archives.back().path, archive->path)) {
        return failed("the archive does not follow the previous one in path order");
      }
      manifest.archives.push_back(std::move(*archive));
    } else if (keyword == "entry" || keyword == "gap") {
      // Entry and gap lines attach to the most recent archive and may not appear once file lines
      // have begun.
      if (manifest.archives.empty() || !manifest.files.empty()) {
        return failed("an " + std::string(keyword) + " line outside an archive's lines");
      }
      auto& archive = manifest.archives.back();
      if (keyword == "gap") {
        auto gap = parse_gap(words, archive);
        if (!gap) return failed(gap.error());
        archive.gaps.push_back(*gap);
        continue;
      }
      // Within one archive, all entry lines come before its gap lines.
      if (!archive.gaps.empty()) return failed("an entry line after the archive's gap lines");
      auto entry = parse_entry(words, archive);
      if (!entry) return failed(entry.error());
      if (!archive.entries.empty() && !follows(archive.entries.back().name, entry->name)) {
        return failed("the entry does not follow the previous one in name order");
      }
      archive.entries.push_back(std::move(*entry));
    } else if (keyword == "file") {
      auto file = parse_file(words);
      if (!file) return failed(file.error());
      if (!manifest.files.empty() && !follows(manifest.files.back().path, file->path)) {
        return failed("the file does not follow the previous one in path order");
      }
      // binary_search relies on the archives being in strictly ascending path order, which the
      // archive branch enforces.
      const bool is_archive = std::ranges::binary_search(
          manifest.archives, file->path, {}, [](const ManifestArchive& a) { return a.path; });
      if (is_archive) return failed("the file has the path of an archive");
      manifest.files.push_back(std::move(*file));
    } else if (keyword == "signature") {
      if (words.size() != 3) return failed("the signature line needs a key id and a signature");
      if (!text::lowercase_hex(words[1], 16)) {
        return failed("the key id is not 16 lowercase hex digits");
      }
      ManifestSignature signature{.key_id = std::string(words[1])};
      if (!bytes_from_base64(words[2], signature.signature)) {
        return failed("the signature is not the base64 of 64 bytes");
      }
      out.signature = std::move(signature);
      // The signed bytes run up to and including the line feed that ends the line before the
      // signature.
      out.signed_bytes = std::string(document.substr(0, line_start));
    } else {
      return failed("unknown line " + shown(line));
    }
  }
  if (!has_index) return std::unexpected("missing index line");
  // Unsigned documents keep all their bytes as signed_bytes.
  if (!out.signature) out.signed_bytes = std::string(document);
  return out;
}

std::expected<std::string, std::string> write_client_manifest(const ClientManifest& manifest,
                                                              const SecretKey* key) {
  // Lines go out in the order the parser demands: archives with their entries then their gaps,
  // then files.
  std::string document =
      std::string(manifest_first_line) + "\nindex " + std::to_string(manifest.patch_index) + "\n";
  for (const auto& archive : manifest.archives) {
    document += "archive " + escape_manifest_text(archive.path) + " " +
                std::to_string(archive.size) + " " + std::to_string(archive.table_offset) + " " +
                std::to_string(archive.table_size) + " " + to_hex(archive.header_sha256) + " " +
                to_hex(archive.table_sha256) + "\n";
    for (const auto& entry : archive.entries) {
      document += "entry " + escape_manifest_text(entry.name) + " " + std::to_string(entry.offset) +
                  " " + std::to_string(entry.size_compressed) + " " +
                  std::to_string(entry.size_compressed_aligned) + " " + std::to_string(entry.size) +
                  " " + std::to_string(entry.flags) + " " + to_hex(entry.sha256) + "\n";
    }
    for (const auto& gap : archive.gaps) {
      document += "gap " + std::to_string(gap.offset) + " " + std::to_string(gap.size) + " " +
                  to_hex(gap.sha256) + "\n";
    }
  }
  for (const auto& file : manifest.files) {
    document += "file " + escape_manifest_text(file.path) + " " + std::to_string(file.size) + " " +
                to_hex(file.sha256) + "\n";
  }
  // Whatever the reader refuses, the writer must not publish.
  if (auto read_back = parse_client_manifest(document); !read_back) {
    return std::unexpected("the manifest cannot be written: " + read_back.error());
  }
  // The signature covers exactly the unsigned text, which a reader recovers as signed_bytes. The
  // size is rechecked because the signature line adds bytes after the read-back's own size check.
  if (key) {
    const auto signature = key->sign(document);
    document += "signature " + key_id(key->public_key()) + " " + to_base64(signature) + "\n";
    if (document.size() > max_client_manifest_size) {
      return std::unexpected("the manifest cannot be written: it exceeds " +
                             std::to_string(max_client_manifest_size) + " bytes");
    }
  }
  return document;
}

std::expected<ClientManifest, std::string> verify_client_manifest(
    const ClientManifestDocument& document, std::span<const PublicKey> keys) {
  if (!document.signature) return std::unexpected("not signed");
  bool known = false;
  // Several keys can share an id, since it uses only the first eight bytes. Each key with that id
  // is tried until one verifies.
  for (const auto& key : keys) {
    if (key_id(key) != document.signature->key_id) continue;
    known = true;
    if (signature_matches(key, document.signed_bytes, document.signature->signature)) {
      return document.manifest;
    }
  }
  // Distinguishes a known key whose signature failed from an id that matches no given key.
  return std::unexpected(known ? "signature does not match" : "signed by an unknown key");
}

}  // namespace kolvex
