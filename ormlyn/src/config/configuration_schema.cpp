// Reading `PatcherConfiguration` from its YAML form. yaml-cpp builds the node
// tree; the rules of the record (unknown keys, duplicates refused, missing required
// keys named, the sequence form) are applied here, with messages worded as the
// serde family of readers words them, so that operators recognise "missing field
// `title`" and "invalid length 2, expected ...". The reader goes on past a fault and
// collects them all: the launcher reports the first, the sealing tool every one, and
// only the sealing tool refuses unknown keys and checks the addresses.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/nearest_name.hpp"
#include "config/address_check.hpp"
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

// The key in use and the next one, while signatures move from one to the other.
constexpr std::size_t max_signing_keys = 2;

// Far more than anyone mends in one go. Beyond it faults are counted, not kept: a
// hostile document of millions of faulty values must not take the process's memory.
constexpr std::size_t max_kept_faults = 100;

enum class Presence {
  Required,   // must occur in both forms
  Optional,   // absent when omitted or null; must occur in the sequence form
  Defaulted,  // its default when omitted; the sequence form may end before it
};

class Reader;

// Reads the field's value into the record; false when a fault was recorded.
template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, const YAML::Node&, const Path&, Record&);
};

// A fault the sealing tool finds in a field of a record read whole.
struct FieldFault {
  std::string_view key;
  std::string message;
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
bool read_member(Reader& reader, const YAML::Node& node, const Path& path,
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

  static std::vector<FieldFault> check(const R& server) {
    std::vector<FieldFault> faults;
    if (auto fault = address_fault(server.plist_url)) faults.push_back({"plist_url", *fault});
    if (auto fault = folder_address_fault(server.patch_url)) {
      faults.push_back({"patch_url", *fault});
    }
    return faults;
  }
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

  static std::vector<FieldFault> check(const R& web) {
    std::vector<FieldFault> faults;
    if (auto fault = address_fault(web.index_url)) faults.push_back({"index_url", *fault});
    if (web.preferred_patch_server) {
      const auto& preferred = *web.preferred_patch_server;
      std::vector<std::string_view> names;
      for (const auto& server : web.patch_servers) names.push_back(server.name);
      if (std::find(names.begin(), names.end(), preferred) == names.end()) {
        auto message = fmt::format(
            "invalid value: `{}`, expected the name of one of the patch_servers", preferred);
        if (names.empty()) message += " (there are none)";
        if (auto near = nearest_name(preferred, names)) {
          message += fmt::format(", did you mean '{}'?", *near);
        }
        faults.push_back({"preferred_patch_server", std::move(message)});
      }
    }
    return faults;
  }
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

template <class T>
concept Checked = requires(const T& record) {
  { Schema<T>::check(record) } -> std::same_as<std::vector<FieldFault>>;
};

// The launcher reads what it needs and skips the rest; the sealing tool refuses
// what the launcher would skip or fail on later.
enum class Strictness { Launcher, Sealing };

// Reads values out of one document's node tree, recording every fault met. Each
// read returns false when it recorded a fault of its value (an unknown key is not
// one: the value around it was still read whole). `source` is the text yaml-cpp
// parsed; it is consulted only to recover how a null scalar was spelled.
class Reader {
 public:
  Reader(std::string_view source, Strictness strictness)
      : source_(source), strictness_(strictness) {}

  std::vector<ConfigurationFault>& faults() { return faults_; }
  std::vector<ConfigurationFault>& unknown_keys() { return unknown_keys_; }
  std::size_t faults_not_kept() const { return faults_not_kept_; }

  bool read(const YAML::Node& node, const Path& path, std::string& out) {
    auto text = scalar_text(node);
    if (!text) return invalid_type(node, path, "a string");
    out = std::move(*text);
    return true;
  }

  bool read(const YAML::Node& node, const Path& path, bool& out) {
    std::optional<bool> value;
    if (resolves_plain(node)) value = yaml::parse_bool(node.Scalar());
    if (!value) return invalid_type(node, path, "a boolean");
    out = *value;
    return true;
  }

  bool read(const YAML::Node& node, const Path& path, std::int32_t& out) {
    return read_integer(node, path, out, "i32", yaml::parse_int32);
  }

  bool read(const YAML::Node& node, const Path& path, std::uint64_t& out) {
    return read_integer(node, path, out, "u64", yaml::parse_uint64);
  }

  // An integer of the type `type_name` names; `parse` leaves out the value when the
  // integer does not fit.
  template <class Integer, class Parse>
  bool read_integer(const YAML::Node& node, const Path& path, Integer& out,
                    std::string_view type_name, Parse parse) {
    if (!resolves_plain(node)) return invalid_type(node, path, type_name);
    auto parsed = parse(node.Scalar());
    if (!parsed.is_integer) return invalid_type(node, path, type_name);
    if (!parsed.value) {
      return fault(
          path, node.Mark(),
          fmt::format("invalid value: integer `{}`, expected {}", node.Scalar(), type_name));
    }
    out = *parsed.value;
    return true;
  }

  template <class T>
  bool read(const YAML::Node& node, const Path& path, std::optional<T>& out) {
    if (node.IsNull()) {
      out.reset();
      return true;
    }
    return read(node, path, out.emplace());
  }

  bool read(const YAML::Node& node, const Path& path, kolvex::PublicKey& out) {
    std::string text;
    if (!read(node, path, text)) return false;
    auto key = kolvex::public_key_from_base64(text);
    if (!key) {
      return fault(
          path, node.Mark(),
          fmt::format("invalid value: `{}`, expected the base64 of a 32-byte Ed25519 public key",
                      text));
    }
    out = *key;
    return true;
  }

  bool read(const YAML::Node& node, const Path& path, std::vector<kolvex::PublicKey>& out) {
    if (!read<kolvex::PublicKey>(node, path, out)) return false;
    if (out.size() > max_signing_keys) {
      return fault(
          path, node.Mark(),
          fmt::format("invalid length {}, expected at most {} keys", out.size(), max_signing_keys));
    }
    return true;
  }

  template <class T>
  bool read(const YAML::Node& node, const Path& path, std::vector<T>& out) {
    out.clear();
    if (is_empty_plain(node)) return true;
    if (!node.IsSequence()) return invalid_type(node, path, "a sequence");
    bool sound = true;
    std::size_t index = 0;
    for (const auto& element : node) {
      Path element_path{&path, {}, index++};
      sound = read(element, element_path, out.emplace_back()) && sound;
    }
    return sound;
  }

  template <Record R>
  bool read(const YAML::Node& node, const Path& path, R& out) {
    out = R{};
    if (node.IsMap() || is_empty_plain(node)) return read_mapping(node, path, out);
    if (node.IsSequence()) return read_sequence(node, path, out);
    return invalid_type(node, path, "struct " + std::string(Schema<R>::name));
  }

 private:
  // Where each field whose value was read without fault stands; nothing for a field
  // that is missing or faulty, which the sealing checks then leave alone.
  template <Record R>
  using SoundFields = std::array<std::optional<YAML::Mark>, Schema<R>::fields.size()>;

  template <Record R>
  bool read_mapping(const YAML::Node& node, const Path& path, R& out) {
    constexpr auto& fields = Schema<R>::fields;
    std::array<bool, fields.size()> seen{};
    SoundFields<R> sound_fields;
    bool sound = true;
    if (node.IsMap()) {
      for (const auto& entry : node) {
        auto key = scalar_text(entry.first);
        if (!key) continue;  // a collection as a key names no field
        auto declared = std::find_if(fields.begin(), fields.end(),
                                     [&](const auto& field) { return field.key == *key; });
        if (declared == fields.end()) {
          unknown_key<R>(path, *key, entry.first.Mark());
          continue;
        }
        const auto i = static_cast<std::size_t>(declared - fields.begin());
        if (seen[i]) {
          sound = fault(path, entry.first.Mark(), fmt::format("duplicate field `{}`", *key));
          continue;
        }
        seen[i] = true;
        Path field_path{&path, fields[i].key};
        if (fields[i].read(*this, entry.second, field_path, out)) {
          sound_fields[i] = entry.second.Mark();
        } else {
          sound = false;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        sound = fault(path, node.Mark(), fmt::format("missing field `{}`", fields[i].key));
      }
    }
    check_record<R>(out, sound_fields, [&](std::size_t i) { return Path{&path, fields[i].key}; });
    return sound;
  }

  template <Record R>
  bool read_sequence(const YAML::Node& node, const Path& path, R& out) {
    constexpr auto& fields = Schema<R>::fields;
    const std::size_t size = node.size();
    SoundFields<R> sound_fields;
    bool sound = true;
    auto element = node.begin();
    for (std::size_t i = 0; i < fields.size(); ++i, ++element) {
      if (i == size) {
        if (fields[i].presence == Presence::Defaulted) break;  // only ever the last field
        auto expected = fmt::format("struct {} with {} element{}", Schema<R>::name, fields.size(),
                                    fields.size() == 1 ? "" : "s");
        sound =
            fault(path, node.Mark(), fmt::format("invalid length {}, expected {}", size, expected));
        break;
      }
      Path element_path{&path, {}, i};
      if (fields[i].read(*this, *element, element_path, out)) {
        sound_fields[i] = (*element).Mark();
      } else {
        sound = false;
      }
    }
    if (size > fields.size()) {
      auto expected =
          fmt::format("sequence of {} element{}", fields.size(), fields.size() == 1 ? "" : "s");
      sound =
          fault(path, node.Mark(), fmt::format("invalid length {}, expected {}", size, expected));
    }
    check_record<R>(out, sound_fields, [&](std::size_t i) { return Path{&path, {}, i}; });
    return sound;
  }

  // The sealing tool's checks of a record, on the fields that were read without
  // fault. `field_path(i)` is the path of field i as the document spells it.
  template <Record R, class FieldPath>
  void check_record(const R& record, const SoundFields<R>& sound_fields, FieldPath field_path) {
    if constexpr (Checked<R>) {
      if (strictness_ != Strictness::Sealing) return;
      constexpr auto& fields = Schema<R>::fields;
      for (auto& field_fault : Schema<R>::check(record)) {
        auto declared = std::find_if(fields.begin(), fields.end(), [&](const auto& field) {
          return field.key == field_fault.key;
        });
        const auto i = static_cast<std::size_t>(declared - fields.begin());
        if (!sound_fields[i]) continue;
        fault(field_path(i), *sound_fields[i], std::move(field_fault.message));
      }
    }
  }

  // A key of a mapping that the record does not declare: a fault for the sealing
  // tool, noted for the launcher's warning otherwise.
  template <Record R>
  void unknown_key(const Path& path, std::string_view key, const YAML::Mark& mark) {
    constexpr auto& fields = Schema<R>::fields;
    std::array<std::string_view, fields.size()> known;
    std::transform(fields.begin(), fields.end(), known.begin(),
                   [](const auto& field) { return field.key; });
    std::string message = "unknown field";
    if (auto near = nearest_name(key, known)) {
      message += fmt::format(", did you mean '{}'?", *near);
    } else {
      message += ", expected one of ";
      for (std::size_t i = 0; i < known.size(); ++i) {
        message += fmt::format("{}`{}`", i == 0 ? "" : ", ", known[i]);
      }
    }
    Path key_path{&path, key};
    auto& list = strictness_ == Strictness::Sealing ? faults_ : unknown_keys_;
    keep(list, {key_path.str(), std::move(message), yaml::position_of(mark)});
  }

  // Records the fault; always false, for the caller to return.
  bool fault(const Path& path, const YAML::Mark& mark, std::string message) {
    keep(faults_, {path.str(), std::move(message), yaml::position_of(mark)});
    return false;
  }

  void keep(std::vector<ConfigurationFault>& list, ConfigurationFault fault) {
    if (list.size() < max_kept_faults) {
      list.push_back(std::move(fault));
    } else {
      ++faults_not_kept_;
    }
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

  bool invalid_type(const YAML::Node& node, const Path& path, std::string_view expected) {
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
    return fault(path, node.Mark(),
                 fmt::format("invalid type: {}, expected {}", unexpected, expected));
  }

  std::string_view source_;
  Strictness strictness_;
  std::vector<ConfigurationFault> faults_;
  std::vector<ConfigurationFault> unknown_keys_;
  std::size_t faults_not_kept_ = 0;
};

template <auto member>
bool read_member(Reader& reader, const YAML::Node& node, const Path& path,
                 typename MemberTraits<decltype(member)>::record& record) {
  return reader.read(node, path, record.*member);
}

struct Reading {
  PatcherConfiguration configuration;
  std::vector<ConfigurationFault> faults;        // in the order met
  std::vector<ConfigurationFault> unknown_keys;  // the launcher's; the sealing tool's are faults
  std::size_t faults_not_kept = 0;
};

Reading read_document(std::string_view text, Strictness strictness) {
  Reading reading;
  if (auto fault = yaml::check_text(text)) {
    reading.faults.push_back({{}, std::move(*fault), std::nullopt});
    return reading;
  }
  // yaml-cpp skips a byte order mark without counting it in positions; removing
  // it here keeps positions and the text in step.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto root = yaml::load_single_document(text);
  if (!root) {
    reading.faults.push_back(std::move(root.error()));
    return reading;
  }
  Reader reader(text, strictness);
  try {
    reader.read(*root, Path{}, reading.configuration);
  } catch (const std::exception& e) {
    reader.faults().push_back({{}, e.what(), std::nullopt});
  }
  reading.faults = std::move(reader.faults());
  reading.unknown_keys = std::move(reader.unknown_keys());
  reading.faults_not_kept = reader.faults_not_kept();
  return reading;
}

}  // namespace

std::string ConfigurationFault::text() const {
  std::string out = path.empty() ? message : path + ": " + message;
  if (position) out += fmt::format(" at line {} column {}", position->line, position->column);
  return out;
}

Result<PatcherConfiguration> parse_configuration(std::string_view text,
                                                 std::vector<ConfigurationFault>* ignored_keys) {
  auto reading = read_document(text, Strictness::Launcher);
  if (!reading.faults.empty()) {
    return fail(Error(reading.faults.front().text()).context("Invalid configuration"));
  }
  if (ignored_keys) *ignored_keys = std::move(reading.unknown_keys);
  return std::move(reading.configuration);
}

std::vector<ConfigurationFault> check_configuration(std::string_view text) {
  auto reading = read_document(text, Strictness::Sealing);
  auto& faults = reading.faults;
  // A fault without a position concerns the whole document and comes first.
  std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) {
    auto key = [](const ConfigurationFault& fault) {
      return fault.position ? std::pair(fault.position->line, fault.position->column)
                            : std::pair<std::size_t, std::size_t>(0, 0);
    };
    return key(a) < key(b);
  });
  if (reading.faults_not_kept > 0) {
    faults.push_back({{}, fmt::format("and {} more", reading.faults_not_kept), std::nullopt});
  }
  return std::move(faults);
}

}  // namespace ormlyn
