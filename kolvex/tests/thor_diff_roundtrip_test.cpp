// The property that makes `kolvex thor diff` safe to ship with: installing the patch
// it makes from OLD and NEW onto a copy of OLD, exactly as the launcher installs it
// (`ormlyn-tool apply`, in place and by rebuild), gives NEW. Checked on generated
// versions: random contents, non-ASCII Windows-1252 names, empty files, entries that
// change, appear, disappear or are only recompressed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/zlib.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using Contents = std::map<std::string, std::string>;  // name -> content

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

test_support::ProgramResult run_ormlyn_tool(std::vector<std::string> args) {
  args.insert(args.begin(), ORMLYN_TOOL_PATH);
  return test_support::run_program(args);
}

// A random version of a client's content and the next version of it.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string content() {
    switch (pick(4)) {
      case 0: return "";
      case 1: return std::string(pick(30000), static_cast<char>('a' + pick(26)));
      default: {
        std::string text(pick(20000), '\0');
        // Few distinct bytes, so that streams compress and levels give other bytes.
        for (char& c : text) c = static_cast<char>("abcdefgh\x80\xE9\xFF"[pick(11)]);
        return text;
      }
    }
  }

  std::string name() {
    static const char* const dirs[] = {"", "data\\", "data\\texture\\", "data\\\u00E9l\u00E8ve\\"};
    static const char* const stems[] = {"map", "\u00FCber", "\u20AC", "sprite\u0152", "a b"};
    return std::string(dirs[pick(4)]) + stems[pick(5)] + std::to_string(counter_++) + ".bin";
  }

  Contents first_version(int count) {
    Contents files;
    for (int i = 0; i < count; ++i) files[name()] = content();
    return files;
  }

  // NEW from OLD; `recompressed` gets the names whose content stays but whose stored
  // bytes are to differ.
  Contents next_version(const Contents& old, std::set<std::string>& recompressed) {
    Contents files;
    for (const auto& [name, data] : old) {
      switch (pick(5)) {
        case 0: break;  // removed
        case 1: files[name] = data + "changed"; break;
        case 2:
          files[name] = data;
          if (!data.empty()) recompressed.insert(name);
          break;
        default: files[name] = data;
      }
    }
    for (int i = 0; i < 8; ++i) files[name()] = content();
    return files;
  }

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

 private:
  std::mt19937 random_;
  int counter_ = 0;
};

// Two versions of `count` files made from `seed`; `recompressed` names the files of NEW
// whose content stays but whose stored bytes are to differ.
struct Versions {
  Contents old_files;
  Contents new_files;
  std::set<std::string> recompressed;
};

Versions generate_versions(unsigned seed, int count) {
  Generator generator(seed);
  Versions versions;
  versions.old_files = generator.first_version(count);
  versions.new_files = generator.next_version(versions.old_files, versions.recompressed);
  return versions;
}

// A GRF archive of `files`, each stored at `level`, or at 9 for the `recompressed` ones.
void write_grf(const fs::path& path, const Contents& files,
               const std::set<std::string>& recompressed = {}) {
  fs::create_directories(path.parent_path());
  auto builder = GrfArchiveBuilder::create(File::create(path).value()).value();
  for (const auto& [name, data] : files) {
    int level = recompressed.contains(name) ? 9 : 1;
    ASSERT_TRUE(builder.add_raw_entry(name, deflate_stream(bytes_of(data), level), data.size()));
  }
  ASSERT_TRUE(builder.finish());
}

Contents read_grf(const fs::path& path) {
  auto archive = GrfArchive::open(path).value();
  Contents files;
  for (const GrfFileEntry& entry : archive.entries()) {
    auto stored = archive.read_stored_content(entry.relative_path).value();
    auto content =
        entry.size == 0 ? std::vector<std::uint8_t>{} : inflate_sized(stored, entry.size).value();
    files[std::string(entry.relative_path)] = std::string(content.begin(), content.end());
  }
  return files;
}

// The names the patch carries and the names it removes.
std::pair<std::set<std::string>, std::set<std::string>> patch_names(const fs::path& patch) {
  auto listed = run_kolvex({"thor", "list", "--json", patch.string()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  std::set<std::string> carried, removed;
  auto json = nlohmann::json::parse(listed.out);
  for (const auto& entry : json["entries"]) {
    std::string name = entry["name"];
    if (name == "data.integrity") continue;
    (entry["is_removed"].get<bool>() ? removed : carried).insert(name);
  }
  return {carried, removed};
}

// The names whose content NEW changes or adds, and the names it removes.
std::pair<std::set<std::string>, std::set<std::string>> expected_patch_names(const Versions& v) {
  std::set<std::string> changed, removed;
  for (const auto& [name, data] : v.new_files) {
    auto old = v.old_files.find(name);
    if (old == v.old_files.end() || old->second != data) changed.insert(name);
  }
  for (const auto& [name, data] : v.old_files) {
    if (!v.new_files.contains(name)) removed.insert(name);
  }
  return {changed, removed};
}

// Runs `check` (directory, versions, seed) on the versions made from seeds 1 to `seeds`.
template <class Check>
void for_generated_versions(unsigned seeds, int count, Check&& check) {
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::TempDir dir;
    check(dir, generate_versions(seed, count), seed);
  }
}

TEST(ThorDiffRoundTrip, ArchivesInPlaceAndByRebuild) {
  for_generated_versions(
      6, 40, [](const test_support::TempDir& dir, const Versions& v, unsigned seed) {
        write_grf(dir / "old/data.grf", v.old_files);
        write_grf(dir / "new/data.grf", v.new_files, v.recompressed);

        auto patch = dir / "update.thor";
        std::vector<std::string> args = {"thor", "diff", (dir / "old/data.grf").string(),
                                         (dir / "new/data.grf").string(), patch.string()};
        if (seed % 2 == 0) args.insert(args.begin() + 2, "--integrity");
        auto diffed = run_kolvex(args);
        ASSERT_EQ(diffed.exit_status, 0) << diffed.err;
        // Exactly what changed: recompressed entries are left out.
        ASSERT_FALSE(v.recompressed.empty());
        EXPECT_EQ(patch_names(patch), expected_patch_names(v));
        if (seed % 2 == 0) {
          auto checked = run_kolvex({"thor", "check", patch.string()});
          EXPECT_EQ(checked.exit_status, 0) << checked.err;
        }

        for (bool rebuild : {false, true}) {
          SCOPED_TRACE(rebuild ? "rebuild" : "in place");
          auto client = dir / (rebuild ? "client-rebuild" : "client-in-place");
          fs::create_directories(client);
          fs::copy_file(dir / "old/data.grf", client / "data.grf");
          std::vector<std::string> apply = {"apply", patch.string(), client.string()};
          if (rebuild) apply.insert(apply.begin() + 1, "--rebuild");
          auto applied = run_ormlyn_tool(apply);
          ASSERT_EQ(applied.exit_status, 0) << applied.err;
          EXPECT_EQ(read_grf(client / "data.grf"), v.new_files);
          auto checked = run_kolvex({"grf", "check", (client / "data.grf").string()});
          EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
        }
      });
}

void write_tree(const fs::path& root, const Contents& files) {
  fs::create_directories(root);
  for (const auto& [name, data] : files) {
    auto path = root;
    std::string piece;
    for (char c : name + '\\') {
      if (c != '\\') {
        piece += c;
        continue;
      }
      path /= piece;
      piece.clear();
    }
    test_support::write_file(path, data);
  }
}

Contents read_tree(const fs::path& root) {
  Contents files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto name = entry.path().lexically_relative(root).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    files[name] = test_support::read_file(entry.path());
  }
  return files;
}

TEST(ThorDiffRoundTrip, Directories) {
  for_generated_versions(4, 30, [](const test_support::TempDir& dir, const Versions& v, unsigned) {
    write_tree(dir / "old", v.old_files);
    write_tree(dir / "new", v.new_files);
    write_tree(dir / "client", v.old_files);

    auto patch = dir / "update.thor";
    auto diffed = run_kolvex({"thor", "diff", "--dir", "--integrity", (dir / "old").string(),
                              (dir / "new").string(), patch.string()});
    ASSERT_EQ(diffed.exit_status, 0) << diffed.err;
    EXPECT_EQ(patch_names(patch), expected_patch_names(v));
    auto listed = nlohmann::json::parse(run_kolvex({"thor", "list", "--json", patch.string()}).out);
    EXPECT_EQ(listed["use_grf_merging"], false);

    auto applied = run_ormlyn_tool({"apply", patch.string(), (dir / "client").string()});
    ASSERT_EQ(applied.exit_status, 0) << applied.err;
    // The update lock `apply` held while it installed is the launcher's, not content.
    fs::remove(dir / "client" / "ormlyn.lock");
    EXPECT_EQ(read_tree(dir / "client"), v.new_files);
  });
}

// Where a folder became a file of its name (and a file a folder), the patch removes
// the folder's files and the launcher replaces the emptied folder. A player's own file
// in that folder stops the installation, and the client stays as it was.
TEST(ThorDiffRoundTrip, FolderBecomesAFile) {
  test_support::TempDir dir;
  const Contents old_files = {{"data\\x\\a.txt", "a"},
                              {"data\\x\\sub\\b.txt", "b"},
                              {"y.txt", "a file"},
                              {"kept.txt", "old"}};
  const Contents new_files = {
      {"data\\x", "now a file"}, {"y.txt\\z.txt", "a file in a folder"}, {"kept.txt", "new"}};
  write_tree(dir / "old", old_files);
  write_tree(dir / "new", new_files);
  auto patch = dir / "update.thor";
  auto diffed = run_kolvex(
      {"thor", "diff", "--dir", (dir / "old").string(), (dir / "new").string(), patch.string()});
  ASSERT_EQ(diffed.exit_status, 0) << diffed.err;

  write_tree(dir / "client", old_files);
  auto applied = run_ormlyn_tool({"apply", patch.string(), (dir / "client").string()});
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  fs::remove(dir / "client" / "ormlyn.lock");
  EXPECT_EQ(read_tree(dir / "client"), new_files);
  std::set<std::string> in_client;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "client")) {
    in_client.insert(entry.path().lexically_relative(dir / "client").generic_string());
  }
  EXPECT_EQ(in_client,
            (std::set<std::string>{"data", "data/x", "y.txt", "y.txt/z.txt", "kept.txt"}));

  auto with_own = old_files;
  with_own["data\\x\\screenshot.png"] = "the player's";
  write_tree(dir / "client2", with_own);
  auto refused = run_ormlyn_tool({"apply", patch.string(), (dir / "client2").string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(
      refused.err.find("Cannot replace the folder " + (dir / "client2" / "data" / "x").string() +
                       ": it holds files the patch does not remove"),
      std::string::npos)
      << refused.err;
  fs::remove(dir / "client2" / "ormlyn.lock");
  EXPECT_EQ(read_tree(dir / "client2"), with_own);
  EXPECT_TRUE(fs::is_directory(dir / "client2" / "data" / "x" / "sub"));
}

}  // namespace
}  // namespace kolvex
