#pragma once
// Loading the one YAML document of a configuration text with yaml-cpp.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "config/configuration.hpp"

namespace ormlyn::yaml {

// Far beyond any configuration: the text a document spells out with every alias
// replaced by what it names.
inline constexpr std::size_t max_expanded_size = std::size_t{16} << 20;

// The position of `mark`, none for a null mark.
[[nodiscard]] std::optional<DocumentPosition> position_of(const YAML::Mark& mark);

// The node tree of the text's single document; a null node for an empty text.
// Fails with the reader's description and the position on a syntax error,
// on nesting deeper than the parser allows, and on a text with more than one
// document. yaml-cpp's own LoadAll never returns on some malformed texts (a
// stray "," where a block node should begin makes it yield the same empty
// document forever); the documents are therefore counted first, and a document
// that starts where the previous one did is a syntax error. A document whose aliases
// spell out more than max_expanded_size bytes is refused.
[[nodiscard]] std::expected<YAML::Node, ConfigurationFault> load_single_document(
    std::string_view text);

}  // namespace ormlyn::yaml
