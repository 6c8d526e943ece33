#include "config/yaml_document.hpp"

#include <exception>
#include <optional>
#include <span>
#include <spanstream>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>

namespace ormlyn::yaml {
namespace {

std::unexpected<ConfigurationFault> located(const YAML::Mark& mark, std::string message) {
  return std::unexpected(ConfigurationFault{{}, std::move(message), position_of(mark)});
}

// Notes where each document starts and ignores everything else.
class DocumentStarts final : public YAML::EventHandler {
 public:
  std::size_t count = 0;
  std::optional<YAML::Mark> stalled;  // where the parser stopped advancing

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (count > 0 && mark.pos == last_.pos) stalled = mark;
    last_ = mark;
    ++count;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  YAML::Mark last_;
};

// Counts what the tree spells out, an aliased node once per appearance: each node
// counts at least one, a scalar its length. Stops once past `limit`, so the walk of a
// tree whose aliases multiply it takes no longer than the limit allows.
std::size_t expanded_size(const YAML::Node& node, std::size_t limit) {
  std::size_t total = 1;
  if (node.IsScalar()) total += node.Scalar().size();
  if (node.IsSequence() || node.IsMap()) {
    for (auto it = node.begin(); it != node.end() && total <= limit; ++it) {
      if (node.IsSequence()) {
        total += expanded_size(*it, limit - total);
      } else {
        total += expanded_size(it->first, limit - total);
        if (total <= limit) total += expanded_size(it->second, limit - total);
      }
    }
  }
  return total;
}

std::ispanstream stream_of(std::string_view text) {
  return std::ispanstream(std::span<const char>(text.data(), text.size()));
}

}  // namespace

std::optional<DocumentPosition> position_of(const YAML::Mark& mark) {
  if (mark.is_null()) return std::nullopt;
  return DocumentPosition{static_cast<std::size_t>(mark.line) + 1,
                          static_cast<std::size_t>(mark.column) + 1};
}

std::expected<YAML::Node, ConfigurationFault> load_single_document(std::string_view text) {
  try {
    // Three documents are enough to tell a second document from a stalled parser,
    // which starts its second or third empty document where the one before began.
    auto counted = stream_of(text);
    YAML::Parser parser(counted);
    DocumentStarts starts;
    while (starts.count < 3 && !starts.stalled && parser.HandleNextDocument(starts)) {
    }
    if (starts.stalled) return located(*starts.stalled, "unexpected character");
    if (starts.count > 1) {
      return located(YAML::Mark::null_mark(),
                     "deserializing from YAML containing more than one document is not supported");
    }
    auto loaded = stream_of(text);
    auto root = YAML::Load(loaded);
    if (expanded_size(root, max_expanded_size) > max_expanded_size) {
      return located(YAML::Mark::null_mark(),
                     fmt::format("the document expands to more than {} MiB through its aliases",
                                 max_expanded_size >> 20));
    }
    return root;
  } catch (const YAML::DeepRecursion& e) {
    return located(e.mark, "recursion limit exceeded");
  } catch (const YAML::Exception& e) {
    return located(e.mark, e.msg);
  } catch (const std::exception& e) {
    return located(YAML::Mark::null_mark(), e.what());
  }
}

}  // namespace ormlyn::yaml
