// Reading `PatcherConfiguration` from its YAML form. yaml-cpp builds the node
// tree; the rules of the record (unknown keys skipped, duplicates refused, the
// first missing required key named, the sequence form) are applied here, with
// messages worded as the serde family of readers words them, so that operators
// recognise "missing field `title`" and "invalid length 2, expected ...".

#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "config/configuration.hpp"
#include "config/yaml_document.hpp"
#include "config/yaml_scalar.hpp"
#include "config/yaml_text.hpp"

namespace ormlyn {
namespace {

// Where a value sits in the document: "web.patch_servers[0].name". Each level
// lives on the stack of the call that reads it.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for a sequence element
  std::size_t index = 0;

  std::string str() const {
    if (!parent) return {};
    std::string out = parent->str();
    if (key.empty()) return out + fmt::format("[{}]", index);
    return out.empty() ? std::string(key) : out + "." + std::string(key);
  }
};

// A description of the reader's, complete with path and position.
template <class T>
using Read = std::expected<T, std::string>;

// The key in use and the next one, while signatures move from one to the other.
constexpr std::size_t max_signing_keys = 2;

std::string located(const Path& path, const YAML::Mark& mark, std::string_view message) {
  std::string where = path.str();
  std::string out = where.empty() ? std::string(message) : where + ": " + std::string(message);
  if (!mark.is_null()) out += fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
  return out;
}

enum class Presence {
  Required,   // must occur in both forms
  Optional,   // absent when omitted or null; must occur in the sequence form
  Defaulted,  // its default when omitted; the sequence form may end before it
};

class Reader;

template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  Read<void> (*read)(const Reader&, const YAML::Node&, const Path&, Record&);
};

template <class Member>
struct MemberTraits;
template <class Record, class Value>
struct MemberTraits<Value Record::*> {
  using record = Record;
  using value = Value;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto member>
Read<void> read_member(const Reader& reader, const YAML::Node& node, const Path& path,
                       typename MemberTraits<decltype(member)>::record& record);

// A declared field: optional values are Optional, everything else Required
// unless given otherwise.
template <auto member>
constexpr auto field(std::string_view key, std::optional<Presence> presence = std::nullopt) {
  using Traits = MemberTraits<decltype(member)>;
  constexpr Presence deduced =
      IsOptional<typename Traits::value>::value ? Presence::Optional : Presence::Required;
  return Field<typename Traits::record>{key, presence.value_or(deduced), &read_member<member>};
}

// The declared fields of each record, in declared order (the sequence form's order).
template <class Record>
struct Schema;

template <>
struct Schema<WindowConfiguration> {
  using R = WindowConfiguration;
  static constexpr std::string_view name = "WindowConfiguration";
  static constexpr std::array fields{
      field<&R::title>("title"),
      field<&R::width>("width"),
      field<&R::height>("height"),
      field<&R::resizable>("resizable"),
      field<&R::frameless>("frameless", Presence::Defaulted),
  };
};

template <>
struct Schema<PlayConfiguration> {
  using R = PlayConfiguration;
  static constexpr std::string_view name = "PlayConfiguration";
  static constexpr std::array fields{
      field<&R::path>("path"),
      field<&R::arguments>("arguments"),
      field<&R::exit_on_success>("exit_on_success"),
  };
};

template <>
struct Schema<SetupConfiguration> {
  using R = SetupConfiguration;
  static constexpr std::string_view name = "SetupConfiguration";
  static constexpr std::array fields{
      field<&R::path>("path"),
      field<&R::arguments>("arguments"),
      field<&R::exit_on_success>("exit_on_success"),
  };
};

template <>
struct Schema<PatchServerInfo> {
  using R = PatchServerInfo;
  static constexpr std::string_view name = "PatchServerInfo";
  static constexpr std::array fields{
      field<&R::name>("name"),
      field<&R::plist_url>("plist_url"),
      field<&R::patch_url>("patch_url"),
  };
};

template <>
struct Schema<WebConfiguration> {
  using R = WebConfiguration;
  static constexpr std::string_view name = "WebConfiguration";
  static constexpr std::array fields{
      field<&R::index_url>("index_url"),
      field<&R::preferred_patch_server>("preferred_patch_server"),
      field<&R::patch_servers>("patch_servers"),
  };
};

template <>
struct Schema<ClientConfiguration> {
  using R = ClientConfiguration;
  static constexpr std::string_view name = "ClientConfiguration";
  static constexpr std::array fields{
      field<&R::default_grf_name>("default_grf_name"),
  };
};

template <>
struct Schema<PatchingConfiguration> {
  using R = PatchingConfiguration;
  static constexpr std::string_view name = "PatchingConfiguration";
  static constexpr std::array fields{
      field<&R::in_place>("in_place"),
      field<&R::check_integrity>("check_integrity"),
      field<&R::create_grf>("create_grf"),
      field<&R::max_download_rate>("max_download_rate", Presence::Defaulted),
      field<&R::signing_keys>("signing_keys", Presence::Defaulted),
  };
};

template <>
struct Schema<PatcherConfiguration> {
  using R = PatcherConfiguration;
  static constexpr std::string_view name = "PatcherConfiguration";
  static constexpr std::array fields{
      field<&R::window>("window"), field<&R::play>("play"),     field<&R::setup>("setup"),
      field<&R::web>("web"),       field<&R::client>("client"), field<&R::patching>("patching"),
  };
};

template <class T>
concept Record = requires {
  Schema<T>::fields;
};

// Reads values out of one document's node tree. `source` is the text yaml-cpp
// parsed; it is consulted only to recover how a null scalar was spelled.
class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  Read<void> read(const YAML::Node& node, const Path& path, std::string& out) const {
    auto text = scalar_text(node);
    if (!text) return invalid_type(node, path, "a string");
    out = std::move(*text);
    return {};
  }

  Read<void> read(const YAML::Node& node, const Path& path, bool& out) const {
    std::optional<bool> value;
    if (resolves_plain(node)) value = yaml::parse_bool(node.Scalar());
    if (!value) return invalid_type(node, path, "a boolean");
    out = *value;
    return {};
  }

  Read<void> read(const YAML::Node& node, const Path& path, std::int32_t& out) const {
    return read_integer(node, path, out, "i32", yaml::parse_int32);
  }

  Read<void> read(const YAML::Node& node, const Path& path, std::uint64_t& out) const {
    return read_integer(node, path, out, "u64", yaml::parse_uint64);
  }

  // An integer of the type `type_name` names; `parse` leaves out the value when the
  // integer does not fit.
  template <class Integer, class Parse>
  Read<void> read_integer(const YAML::Node& node, const Path& path, Integer& out,
                          std::string_view type_name, Parse parse) const {
    if (!resolves_plain(node)) return invalid_type(node, path, type_name);
    auto parsed = parse(node.Scalar());
    if (!parsed.is_integer) return invalid_type(node, path, type_name);
    if (!parsed.value) {
      auto message =
          fmt::format("invalid value: integer `{}`, expected {}", node.Scalar(), type_name);
      return std::unexpected(located(path, node.Mark(), message));
    }
    out = *parsed.value;
    return {};
  }

  template <class T>
  Read<void> read(const YAML::Node& node, const Path& path, std::optional<T>& out) const {
    if (node.IsNull()) {
      out.reset();
      return {};
    }
    return read(node, path, out.emplace());
  }

  Read<void> read(const YAML::Node& node, const Path& path, kolvex::PublicKey& out) const {
    std::string text;
    if (auto read_text = read(node, path, text); !read_text) return read_text;
    auto key = kolvex::public_key_from_base64(text);
    if (!key) {
      return std::unexpected(located(
          path, node.Mark(),
          fmt::format("invalid value: `{}`, expected the base64 of a 32-byte Ed25519 public key",
                      text)));
    }
    out = *key;
    return {};
  }

  Read<void> read(const YAML::Node& node, const Path& path,
                  std::vector<kolvex::PublicKey>& out) const {
    if (auto read_keys = read<kolvex::PublicKey>(node, path, out); !read_keys) return read_keys;
    if (out.size() > max_signing_keys) {
      return std::unexpected(located(path, node.Mark(),
                                     fmt::format("invalid length {}, expected at most {} keys",
                                                 out.size(), max_signing_keys)));
    }
    return {};
  }

  template <class T>
  Read<void> read(const YAML::Node& node, const Path& path, std::vector<T>& out) const {
    out.clear();
    if (is_empty_plain(node)) return {};
    if (!node.IsSequence()) return invalid_type(node, path, "a sequence");
    std::size_t index = 0;
    for (const auto& element : node) {
      Path element_path{&path, {}, index++};
      if (auto read_element = read(element, element_path, out.emplace_back()); !read_element) {
        return read_element;
      }
    }
    return {};
  }

  template <Record R>
  Read<void> read(const YAML::Node& node, const Path& path, R& out) const {
    out = R{};
    if (node.IsMap() || is_empty_plain(node)) return read_mapping(node, path, out);
    if (node.IsSequence()) return read_sequence(node, path, out);
    return invalid_type(node, path, "struct " + std::string(Schema<R>::name));
  }

 private:
  template <Record R>
  Read<void> read_mapping(const YAML::Node& node, const Path& path, R& out) const {
    constexpr auto& fields = Schema<R>::fields;
    std::array<bool, fields.size()> seen{};
    if (node.IsMap()) {
      for (const auto& entry : node) {
        auto key = scalar_text(entry.first);
        if (!key) continue;  // a collection as a key names no field
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].key != *key) continue;
          if (seen[i]) {
            return std::unexpected(located(path, entry.first.Mark(),
                                           fmt::format("duplicate field `{}`", fields[i].key)));
          }
          seen[i] = true;
          Path field_path{&path, fields[i].key};
          if (auto read_field = fields[i].read(*this, entry.second, field_path, out); !read_field) {
            return read_field;
          }
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(
            located(path, node.Mark(), fmt::format("missing field `{}`", fields[i].key)));
      }
    }
    return {};
  }

  template <Record R>
  Read<void> read_sequence(const YAML::Node& node, const Path& path, R& out) const {
    constexpr auto& fields = Schema<R>::fields;
    std::size_t size = node.size();
    auto element = node.begin();
    for (std::size_t i = 0; i < fields.size(); ++i, ++element) {
      if (i == size) {
        if (fields[i].presence == Presence::Defaulted) break;  // only ever the last field
        auto expected = fmt::format("struct {} with {} element{}", Schema<R>::name, fields.size(),
                                    fields.size() == 1 ? "" : "s");
        return std::unexpected(located(
            path, node.Mark(), fmt::format("invalid length {}, expected {}", size, expected)));
      }
      Path element_path{&path, {}, i};
      if (auto read_field = fields[i].read(*this, *element, element_path, out); !read_field) {
        return read_field;
      }
    }
    if (size > fields.size()) {
      auto expected =
          fmt::format("sequence of {} element{}", fields.size(), fields.size() == 1 ? "" : "s");
      return std::unexpected(located(
          path, node.Mark(), fmt::format("invalid length {}, expected {}", size, expected)));
    }
    return {};
  }

  // Untagged plain scalars, and scalars with a core-schema tag, are resolved from
  // their text; quoted and otherwise tagged ones are strings.
  static bool resolves_plain(const YAML::Node& node) {
    if (!node.IsScalar()) return false;
    const auto& tag = node.Tag();
    return tag == "?" || tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int";
  }

  // The text of any scalar. yaml-cpp keeps no text for a null, so its spelling is
  // read back from the source at the node's position; an empty value has none
  // there (its position is that of the next token) and is the empty text.
  std::optional<std::string> scalar_text(const YAML::Node& node) const {
    if (node.IsScalar()) return node.Scalar();
    if (!node.IsNull()) return std::nullopt;
    auto pos = node.Mark().pos;
    if (pos < 0 || static_cast<std::size_t>(pos) >= source_.size()) return std::string();
    auto rest = source_.substr(static_cast<std::size_t>(pos));
    for (std::string_view spelling : {"null", "Null", "NULL", "~"}) {
      if (!rest.starts_with(spelling)) continue;
      if (rest.size() == spelling.size()) return std::string(spelling);
      char next = rest[spelling.size()];
      if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ',' ||
          next == ']' || next == '}') {
        return std::string(spelling);
      }
    }
    return std::string();
  }

  // A key with no value at all, which reads as an empty mapping or sequence.
  bool is_empty_plain(const YAML::Node& node) const {
    return node.IsNull() && scalar_text(node) == "";
  }

  std::unexpected<std::string> invalid_type(const YAML::Node& node, const Path& path,
                                            std::string_view expected) const {
    std::string unexpected;
    if (node.IsMap()) {
      unexpected = "map";
    } else if (node.IsSequence()) {
      unexpected = "sequence";
    } else if (node.IsNull()) {
      unexpected = "unit value";
    } else if (resolves_plain(node)) {
      unexpected = yaml::describe_plain(node.Scalar());
    } else {
      unexpected = yaml::describe_string(node.Scalar());
    }
    return std::unexpected(located(
        path, node.Mark(), fmt::format("invalid type: {}, expected {}", unexpected, expected)));
  }

  std::string_view source_;
};

template <auto member>
Read<void> read_member(const Reader& reader, const YAML::Node& node, const Path& path,
                       typename MemberTraits<decltype(member)>::record& record) {
  return reader.read(node, path, record.*member);
}

Read<PatcherConfiguration> read_document(std::string_view text) {
  if (auto fault = yaml::check_text(text)) return std::unexpected(*fault);
  // yaml-cpp skips a byte order mark without counting it in positions; removing
  // it here keeps positions and the text in step.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto root = yaml::load_single_document(text);
  if (!root) return std::unexpected(root.error());
  try {
    PatcherConfiguration configuration;
    if (auto read = Reader(text).read(*root, Path{}, configuration); !read) {
      return std::unexpected(read.error());
    }
    return configuration;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

Result<PatcherConfiguration> parse_configuration(std::string_view text) {
  auto configuration = read_document(text);
  if (!configuration) return fail(Error(configuration.error()).context("Invalid configuration"));
  return std::move(*configuration);
}

}  // namespace ormlyn
