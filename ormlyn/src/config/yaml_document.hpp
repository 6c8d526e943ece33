#pragma once
// Loading the one YAML document of a configuration text with yaml-cpp.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace ormlyn::yaml {

// Far beyond any configuration: the text a document spells out with every alias
// replaced by what it names.
inline constexpr std::size_t max_expanded_size = std::size_t{16} << 20;

// The node tree of the text's single document; a null node for an empty text.
// Fails with the reader's description (message and position) on a syntax error,
// on nesting deeper than the parser allows, and on a text with more than one
// document. yaml-cpp's own LoadAll never returns on some malformed texts (a
// stray "," where a block node should begin makes it yield the same empty
// document forever); the documents are therefore counted first, and a document
// that starts where the previous one did is a syntax error. A document whose aliases
// spell out more than max_expanded_size bytes is refused.
[[nodiscard]] std::expected<YAML::Node, std::string> load_single_document(std::string_view text);

}  // namespace ormlyn::yaml
