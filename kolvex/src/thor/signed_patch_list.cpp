/*
 * Reads, writes, verifies and checks the expiry of a line-based signed list of patch files. The
 * list is a fixed header line, one sequence line, one expires line, any number of patch lines and
 * a final signature line, each ending in a line feed. The parser keeps the exact bytes before the
 * signature line, so verification checks the signature over those bytes and not over a rebuilt
 * list. The writer emits the same order and signs everything up to its signature line. It checks
 * patch names with the parser's own rule.
 */
#include "kolvex/thor/signed_patch_list.hpp"

#include <algorithm>
#include <cstdio>

#include "kolvex/utf8.hpp"
#include "text/plain_text.hpp"
#include "text/signed_document.hpp"

namespace kolvex {
namespace {

using text::canonical_number;
using text::lowercase_hex;
using text::shown;
using text::words_of;

// Compared byte for byte against the whole first line, and written unchanged by the writer, so
// both sides depend on this exact text.
constexpr std::string_view header = "ormlyn signed patch list 1";

template <class T>
using Parsed = std::expected<T, std::string>;

// Accepts only the shape YYYY-MM-DDTHH:MM:SSZ, with no offset or fraction, so each instant has one
// spelling, the one format_utc writes. For example, 2027-01-12T00:00:00Z gives that day's sys_days
// plus zero. 2027-02-30T00:00:00Z passes the shape check but fails date.ok().
std::optional<std::chrono::sys_seconds> parse_utc(std::string_view word) {
  // YYYY-MM-DDTHH:MM:SSZ
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  // The length check comes first, so every index that number() reads below lies inside word.
  if (word.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = word[i] >= '0' && word[i] <= '9';
    // A 'd' position must hold an ASCII digit, and every other position must equal the literal
    // character of the shape.
    if (shape[i] == 'd' ? !digit : word[i] != shape[i]) return std::nullopt;
  }
  // Reads a run of digits already checked above; runs are at most four digits, so int cannot
  // overflow.
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (word[i] - '0');
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(number(5, 2)),
                                         std::chrono::day(number(8, 2))};
  const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
  // Seconds above 59 are refused, so a leap second such as 23:59:60 is rejected.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
         std::chrono::seconds(seconds);
}

// Why a patch list could not carry this name, or nullopt.
std::optional<std::string> unlistable(std::string_view name) {
  if (name.empty()) return "an empty file name";
  if (!is_utf8(name)) return "a file name that is not UTF-8";
  // A nonzero result means white space starts at that offset; such a name would break its patch
  // line into more than five words.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (text::white_space_at(name, i) != 0) return "a file name holding white space";
  }
  return std::nullopt;
}

// Called with the words of a patch line, keyword included, so exactly five words are needed; a
// missing or extra field is an error, never dropped.
Parsed<SignedPatch> parse_patch_line(const std::vector<std::string_view>& words) {
  if (words.size() != 5) {
    return std::unexpected("a patch line needs index, file name, size and SHA-256");
  }
  SignedPatch patch;
  auto index = canonical_number(words[1]);
  if (!index) return std::unexpected("the index " + shown(words[1]) + " is not a number");
  patch.index = *index;
  // The same check the writer applies, so any name the writer refuses is refused here as well.
  if (auto fault = unlistable(words[2])) return std::unexpected(*fault);
  patch.file_name = std::string(words[2]);
  auto size = canonical_number(words[3]);
  if (!size) return std::unexpected("the size " + shown(words[3]) + " is not a number");
  patch.size = *size;
  auto sha256 = text::sha256_from_hex(words[4]);
  if (!sha256) return std::unexpected("the SHA-256 is not 64 lowercase hex digits");
  patch.sha256 = *sha256;
  return patch;
}

}  // namespace

// Inverse of parse_utc: it floors to whole days, then splits the rest into hours, minutes and
// seconds. For 90061 seconds after the epoch, days is 1970-01-02 and the rest is 3661 s, giving
// 1970-01-02T01:01:01Z.
std::string format_utc(std::chrono::sys_seconds time) {
  // floor, rather than truncation, keeps times before the epoch on the earlier day with a
  // non-negative time of day.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(time - days);
  // The 20-character form plus the terminator fits with room left over for wider or negative
  // years.
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

// Walks the document one line-feed-terminated line at a time. Flags enforce the order: header,
// sequence, expires, patches, signature. The first fault ends parsing, and its message carries the
// 1-based line number.
std::expected<SignedPatchListDocument, std::string> parse_signed_patch_list(
    std::string_view document) {
  // An oversized document is refused before any line is scanned.
  if (auto fault = text::size_fault(document, max_signed_patch_list_size))
    return std::unexpected(*fault);
  SignedPatchListDocument out;
  bool has_sequence = false, has_expires = false, has_signature = false;
  std::size_t number = 0;
  std::size_t at = 0;
  // Captures number by reference, so each message names the line being processed at the moment of
  // failure.
  auto failed = [&number](std::string message) {
    return std::unexpected("line " + std::to_string(number) + ": " + message);
  };
  while (at < document.size()) {
    ++number;
    const std::size_t end = document.find('\n', at);
    // Every line, including the last, must end in a line feed; unterminated trailing text is an
    // error rather than being ignored.
    if (end == std::string_view::npos) return failed("the last line does not end with a line feed");
    const std::string_view line = document.substr(at, end - at);
    // Kept so the signature branch can cut signed_bytes to end just before this line.
    const std::size_t line_start = at;
    at = end + 1;
    // Any line after the signature fails, so signed_bytes plus the signature line always make up
    // the whole document.
    if (has_signature) {
      return failed(line.starts_with("signature ") ? "a second signature line"
                                                   : "text after the signature line");
    }
    // The header is matched whole, before the line is split, so its internal spaces need no word
    // handling.
    if (number == 1) {
      if (line != header) return failed("expected '" + std::string(header) + "'");
      continue;
    }
    const auto words = words_of(line);
    // An empty word shows a doubled, leading or trailing separator; refusing it keeps one spelling
    // for each line.
    if (std::ranges::any_of(words, &std::string_view::empty)) {
      return failed("words must be separated by single spaces: " + shown(line));
    }
    const std::string_view keyword = words[0];
    if (keyword == "sequence") {
      if (has_sequence) return failed("a repeated sequence line");
      if (has_expires || !out.list.patches.empty()) {
        return failed("the sequence line must come right after the first line");
      }
      // A wrong word count and a bad number share one error: both 'sequence 1 2' and 'sequence x'
      // fail here.
      auto sequence = words.size() == 2 ? canonical_number(words[1]) : std::nullopt;
      if (!sequence) return failed("the sequence is not one unsigned 64-bit number");
      out.list.sequence = *sequence;
      has_sequence = true;
    } else if (keyword == "expires") {
      if (has_expires) return failed("a repeated expires line");
      if (!has_sequence) return failed("missing sequence line before the expires line");
      if (!out.list.patches.empty()) return failed("the expires line must come before the patches");
      auto expires = words.size() == 2 ? parse_utc(words[1]) : std::nullopt;
      if (!expires) return failed("the expiry is not a UTC time such as 2027-01-12T00:00:00Z");
      out.list.expires = *expires;
      has_expires = true;
    } else if (keyword == "patch") {
      // Names whichever of sequence and expires is missing, naming sequence when both are.
      if (!has_sequence || !has_expires) {
        return failed(std::string("missing ") + (has_sequence ? "expires" : "sequence") +
                      " line before the patches");
      }
      auto patch = parse_patch_line(words);
      if (!patch) return failed(patch.error());
      out.list.patches.push_back(std::move(*patch));
    } else if (keyword == "signature") {
      if (!has_sequence || !has_expires) {
        return failed(std::string("missing ") + (has_sequence ? "expires" : "sequence") + " line");
      }
      if (words.size() != 3) return failed("the signature line needs a key id and a signature");
      // Must be exactly 16 lowercase hex characters, because verify_signed_patch_list compares it
      // as a plain string with key_id(key).
      if (!lowercase_hex(words[1], 16)) {
        return failed("the key id is not 16 lowercase hex digits");
      }
      // Decodes straight into out.signature; per the message, anything but 64 decoded bytes is
      // refused.
      if (!bytes_from_base64(words[2], out.signature)) {
        return failed("the signature is not the base64 of 64 bytes");
      }
      out.key_id = std::string(words[1]);
      // Everything before this line, the header and the final line feed of the last patch
      // included, is what the signature covers.
      out.signed_bytes = std::string(document.substr(0, line_start));
      has_signature = true;
    } else {
      return failed("unknown line " + shown(line));
    }
  }
  // Also catches a document that stops after its patch lines.
  if (!has_signature) return std::unexpected("missing signature line");
  return out;
}

// Builds the unsigned text in the order the parser demands, signs it, then appends the signature
// line. The signed part is what parse_signed_patch_list later stores as signed_bytes.
std::expected<std::string, std::string> write_signed_patch_list(const SignedPatchList& list,
                                                                const SecretKey& key) {
  std::string document = std::string(header) + "\n";
  document += "sequence " + std::to_string(list.sequence) + "\n";
  document += "expires " + format_utc(list.expires) + "\n";
  for (const auto& patch : list.patches) {
    if (auto fault = unlistable(patch.file_name)) {
      return std::unexpected("'" + patch.file_name + "' cannot be signed: " + *fault);
    }
    document += "patch " + std::to_string(patch.index) + " " + patch.file_name + " " +
                std::to_string(patch.size) + " " + to_hex(patch.sha256) + "\n";
  }
  // Signs only the text so far; the signature line itself is not covered.
  const auto signature = key.sign(document);
  document += "signature " + key_id(key.public_key()) + " " + to_base64(signature) + "\n";
  return document;
}

std::expected<SignedPatchList, std::string> verify_signed_patch_list(
    const SignedPatchListDocument& document, std::span<const PublicKey> keys) {
  // Several keys may share an id, so each key with a matching id is tried until one accepts. The
  // flag lets the error distinguish two cases: an id no key has, and a signature that no key with
  // that id accepts.
  bool known = false;
  for (const auto& key : keys) {
    if (key_id(key) != document.key_id) continue;
    known = true;
    if (signature_matches(key, document.signed_bytes, document.signature)) return document.list;
  }
  return std::unexpected(known ? "signature does not match" : "signed by an unknown key");
}

std::optional<std::string> expiry_fault(const SignedPatchList& list,
                                        std::chrono::system_clock::time_point now) {
  // The list is valid strictly before its expiry instant; at exactly list.expires it already
  // counts as expired.
  if (now < list.expires) return std::nullopt;
  return "expired on " + format_utc(list.expires);
}

}  // namespace kolvex
