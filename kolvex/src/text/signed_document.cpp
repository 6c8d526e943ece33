/*
 * Small checks and parsers for the signed document grammars. Each accepts one exact spelling and
 * rejects anything else with nullopt or false, while shown and size_fault build the text of error
 * messages.
 */
#include "text/signed_document.hpp"

#include <algorithm>
#include <charconv>

namespace kolvex::text {
namespace {

// Expects a character already accepted by lowercase_hex; other input gives meaningless values.
std::uint8_t hex_value(char c) {
  return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

}  // namespace

std::string shown(std::string_view line) {
  std::string out;
  // Keeps the first 40 bytes and turns each byte outside printable ASCII into '?'. A 50-byte line
  // shows 40 characters and then three dots, all inside single quotes.
  for (char c : line.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (line.size() > 40) out += "...";
  return "'" + out + "'";
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const auto space = line.find(' ', start);
    // At the last word, find gives npos and substr takes the rest of the line, so "a  b" yields a,
    // an empty word and b.
    words.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

std::optional<std::string> size_fault(std::string_view document, std::size_t max_size) {
  if (document.size() > max_size) {
    return "the document exceeds " + std::to_string(max_size) + " bytes";
  }
  if (document.empty()) return "the document is empty";
  return std::nullopt;
}

std::optional<std::uint64_t> canonical_number(std::string_view word) {
  if (word.empty() || (word.size() > 1 && word[0] == '0')) return std::nullopt;
  if (!std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars catches values above 64 bits, such as 18446744073709551616, as out of range.
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool lowercase_hex(std::string_view word, std::size_t length) {
  return word.size() == length && std::ranges::all_of(word, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<Sha256Digest> sha256_from_hex(std::string_view word) {
  Sha256Digest digest{};
  if (!lowercase_hex(word, 2 * digest.size())) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Each byte comes from two digits, high nibble first.
    digest[i] = static_cast<std::uint8_t>(hex_value(word[2 * i]) << 4 | hex_value(word[2 * i + 1]));
  }
  return digest;
}

}  // namespace kolvex::text
