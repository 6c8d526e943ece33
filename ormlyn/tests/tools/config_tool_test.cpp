// `ormlyn-tool config seal` and `open`, run as the operators run them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/sealed_container.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using test_support::run_program;

// Path of the tool's executable, given at build time; every test runs it as a child process
// through run_program and checks its exit status, standard error and standard output.
const std::string tool = ORMLYN_TOOL_PATH;

const std::string yaml =
    "window:\n  title: Kavrenor\n  width: 1024\n  height: 640\n  resizable: false\n"
    "  frameless: true\n"
    "play:\n  path: ./thornvale\n  arguments: [\"-1rag1\", \"two words\"]\n"
    "  exit_on_success: false\n"
    "setup:\n  path: ./setup\n  arguments: []\n"
    "web:\n  index_url: https://kavrenor.test/\n  preferred_patch_server: main\n"
    "  patch_servers:\n    - {name: main, plist_url: https://p.test/plist.txt, "
    "patch_url: https://p.test/}\n"
    "client:\n  default_grf_name: data.grf\n"
    "patching:\n  in_place: true\n  check_integrity: false\n  create_grf: true\n";

TEST(ConfigTool, SealThenOpenPrintsTheConfigurationAsJson) {
  test_support::TempDir dir;
  test_support::write_file(dir / "config.yaml", yaml);
  // Sealing takes the YAML path and the output path; the container must begin with the five bytes
  // checked below.
  auto sealed = run_program(
      {tool, "config", "seal", (dir / "config.yaml").string(), (dir / "kavrenor.cfg").string()});
  ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  EXPECT_EQ(test_support::read_file(dir / "kavrenor.cfg").substr(0, 5), "DRCF\x01");

  auto opened = run_program({tool, "config", "open", (dir / "kavrenor.cfg").string()});
  ASSERT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_EQ(opened.err, "");
  // Equality of parsed JSON, so key order and whitespace in the tool's output do not matter, but
  // every key must be present, the unset optional one included as null.
  auto expected = nlohmann::json::parse(R"({
    "window": {"title": "Kavrenor", "width": 1024, "height": 640, "resizable": false,
               "frameless": true},
    "play": {"path": "./thornvale", "arguments": ["-1rag1", "two words"],
             "exit_on_success": false},
    "setup": {"path": "./setup", "arguments": [], "exit_on_success": null},
    "web": {"index_url": "https://kavrenor.test/", "preferred_patch_server": "main",
            "patch_servers": [{"name": "main", "plist_url": "https://p.test/plist.txt",
                               "patch_url": "https://p.test/"}]},
    "client": {"default_grf_name": "data.grf"},
    "patching": {"in_place": true, "check_integrity": false, "create_grf": true}
  })");
  EXPECT_EQ(nlohmann::json::parse(opened.out), expected);
}

// Signing keys and a download limit are shown as written, and only when set.
TEST(ConfigTool, OpenShowsTheSigningKeysAndTheDownloadLimit) {
  const std::string key = "CmOjW4WSQzuQJ5oimE2HuJnsw5JyUi93DIf0hzyQnl8=";
  test_support::TempDir dir;
  // Both keys are indented two spaces and follow `create_grf`, so they belong to `patching`.
  test_support::write_file(dir / "config.yaml",
                           yaml + "  signing_keys: [" + key + "]\n  max_download_rate: 2097152\n");
  auto sealed = run_program(
      {tool, "config", "seal", (dir / "config.yaml").string(), (dir / "kavrenor.cfg").string()});
  ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  auto opened = run_program({tool, "config", "open", (dir / "kavrenor.cfg").string()});
  ASSERT_EQ(opened.exit_status, 0) << opened.err;
  const auto patching = nlohmann::json::parse(opened.out)["patching"];
  EXPECT_EQ(patching["signing_keys"], nlohmann::json::array({key}));
  EXPECT_EQ(patching["max_download_rate"], 2097152);
}

TEST(ConfigTool, EachSealHasAFreshNonce) {
  test_support::TempDir dir;
  test_support::write_file(dir / "config.yaml", yaml);
  for (const char* out : {"a.cfg", "b.cfg"}) {
    auto sealed =
        run_program({tool, "config", "seal", (dir / "config.yaml").string(), (dir / out).string()});
    ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  }
  // Compares the 12 bytes that follow the five-byte prefix. The same document sealed twice must
  // differ there.
  EXPECT_NE(test_support::read_file(dir / "a.cfg").substr(5, 12),
            test_support::read_file(dir / "b.cfg").substr(5, 12));
}

TEST(ConfigTool, FailuresPrintTheJoinedChainAlone) {
  test_support::TempDir dir;
  // YAML text written under a .cfg name, so `open` meets a file that is not a sealed container.
  test_support::write_file(dir / "plain.cfg", yaml);
  // Only `window.title` is given, so five top-level sections and three of `window`'s fields are
  // reported missing.
  test_support::write_file(dir / "broken.yaml", "window:\n  title: x\n");
  auto missing = (dir / "missing.cfg").string();
  // Each case exits with status 1, prints exactly `error` on standard error and nothing on
  // standard output.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{tool, "config", "open", (dir / "plain.cfg").string()},
       (dir / "plain.cfg").string() + ": Not an encrypted configuration file\n"},
      {{tool, "config", "open", missing},
       "Cannot read " + missing + ": No such file or directory\n"},
      {{tool, "config", "seal", (dir / "broken.yaml").string(), (dir / "broken.cfg").string()},
       "Invalid configuration " + (dir / "broken.yaml").string() +
           ", 8 faults:\n"
           "  line 1 column 1: missing field `play`\n"
           "  line 1 column 1: missing field `setup`\n"
           "  line 1 column 1: missing field `web`\n"
           "  line 1 column 1: missing field `client`\n"
           "  line 1 column 1: missing field `patching`\n"
           "  line 2 column 3: window: missing field `width`\n"
           "  line 2 column 3: window: missing field `height`\n"
           "  line 2 column 3: window: missing field `resizable`\n"},
      {{tool, "config", "seal", (dir / "plain.cfg").string(), (dir / "no" / "such.cfg").string()},
       "Cannot write " + (dir / "no" / "such.cfg").string() + ": No such file or directory\n"},
  };
  // Streaming `test.error` on the exit-status check names the failing case in the test log.
  for (const auto& test : cases) {
    auto run = run_program(test.arguments);
    EXPECT_EQ(run.exit_status, 1) << test.error;
    EXPECT_EQ(run.err, test.error);
    EXPECT_EQ(run.out, "");
  }
  // A failed seal leaves no partial output behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.cfg"));
}

// One run names every slip of a document, each with its position, the key's path and
// the value, so that the operator mends them all at once; nothing is written.
TEST(ConfigTool, SealReportsEveryFaultOfTheDocument) {
  std::string slips = yaml;
  // Each pair corrupts the document once: a misspelt key, an unknown server name, a bad scheme, a
  // patch URL without a trailing slash and a misspelt `signing_keys`.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"  width: 1024\n", "  widht: 1024\n"},
           {"preferred_patch_server: main", "preferred_patch_server: mian"},
           {"plist_url: https://p.test/plist.txt", "plist_url: htp://p.test/plist.txt"},
           {"patch_url: https://p.test/}", "patch_url: https://p.test/data}"},
           {"  create_grf: true\n", "  create_grf: true\n  signing_key: []\n"},
       }) {
    // Each `from` must occur in `yaml`; otherwise find returns npos and replace throws
    // std::out_of_range, failing the test.
    slips.replace(slips.find(from), from.size(), to);
  }
  test_support::TempDir dir;
  test_support::write_file(dir / "slips.yaml", slips);
  const auto sealed = run_program(
      {tool, "config", "seal", (dir / "slips.yaml").string(), (dir / "slips.cfg").string()});
  EXPECT_EQ(sealed.exit_status, 1);
  EXPECT_EQ(sealed.err,
            "Invalid configuration " + (dir / "slips.yaml").string() +
                ", 6 faults:\n"
                "  line 2 column 3: window: missing field `width`\n"
                "  line 3 column 3: window.widht: unknown field, did you mean 'width'?\n"
                "  line 16 column 27: web.preferred_patch_server: invalid value: `mian`, expected "
                "the name of one of the patch_servers, did you mean 'main'?\n"
                "  line 18 column 31: web.patch_servers[0].plist_url: invalid value: "
                "`htp://p.test/plist.txt`, expected an http:// or https:// address with a host "
                "(the scheme is `htp`)\n"
                "  line 18 column 66: web.patch_servers[0].patch_url: invalid value: "
                "`https://p.test/data`, expected a folder's address, ending in `/`\n"
                "  line 25 column 3: patching.signing_key: unknown field, did you mean "
                "'signing_keys'?\n");
  // With six faults, as with one, nothing is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "slips.cfg"));
}

// The commented example the documentation refers to is one the tool seals.
TEST(ConfigTool, SealsTheExampleConfiguration) {
  // Resolved from the tests' source folder, so the test reads the example shipped with the
  // packaging rather than a copy.
  const std::filesystem::path example =
      std::filesystem::path(ORMLYN_TESTS_DIR) / "../../packaging/example/Kavrenor.yaml";
  test_support::TempDir dir;
  const auto sealed =
      run_program({tool, "config", "seal", example.string(), (dir / "Kavrenor.cfg").string()});
  ASSERT_EQ(sealed.exit_status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  const auto opened = run_program({tool, "config", "open", (dir / "Kavrenor.cfg").string()});
  ASSERT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_EQ(opened.err, "");
  const auto json = nlohmann::json::parse(opened.out);
  // Every key is shown, the optional ones included.
  EXPECT_EQ(json["patching"]["signing_keys"].size(), 1u);
  EXPECT_EQ(json["web"]["patch_servers"].size(), 2u);
  EXPECT_FALSE(json["web"]["preferred_patch_server"].is_null());
  EXPECT_FALSE(json["play"]["exit_on_success"].is_null());
  EXPECT_FALSE(json["setup"]["exit_on_success"].is_null());
}

// A container sealed elsewhere may hold keys this build does not know: they are
// skipped, as by the launcher, and named.
TEST(ConfigTool, OpenNamesTheKeysItSkips) {
  const auto container = ormlyn::seal_configuration(yaml + "  inplace: false\n").value();
  test_support::TempDir dir;
  test_support::write_file(dir / "kavrenor.cfg", std::string(container.begin(), container.end()));
  const auto opened = run_program({tool, "config", "open", (dir / "kavrenor.cfg").string()});
  ASSERT_EQ(opened.exit_status, 0) << opened.err;
  // The skipped key goes to standard error as a warning while the exit status stays 0.
  EXPECT_EQ(opened.err,
            "Ignoring patching.inplace: unknown field, did you mean 'in_place'? at line 25 "
            "column 3\n");
  // The misspelt `inplace: false` is ignored, so `in_place` keeps the document's `true`.
  EXPECT_EQ(nlohmann::json::parse(opened.out)["patching"]["in_place"], true);
}

// Files and documents far larger than any configuration are refused before they can
// take the process's memory: a sparse 300 GB file, and a small document whose aliases
// name one 1 MiB string 40 times.
TEST(ConfigTool, RefusesWhatWouldNotFitInMemory) {
  test_support::TempDir dir;
  auto huge = dir / "huge.cfg";
  // An empty file resized up to 300 GiB, so it takes almost no disk.
  test_support::write_file(huge, "");
  // 300 << 30 is 322122547200, the byte count both read errors quote.
  std::filesystem::resize_file(huge, std::uint64_t{300} << 30);
  // An anchored list of 1 MiB (1 << 20 bytes), followed by 40 aliases to it. Expanded, it holds 41
  // copies, about 41 MiB, far past the 16 MiB limit, while the file itself stays near 1 MiB.
  std::string list = "[&big " + std::string(1 << 20, 'x');
  for (int i = 0; i < 40; ++i) list += ", *big";
  list += "]";
  std::string aliases = yaml;
  // The replaced text `["-1rag1", "two words"]` is exactly 23 characters, so the list takes the
  // place of `play.arguments`.
  aliases.replace(aliases.find("[\"-1rag1\", \"two words\"]"), 23, list);
  test_support::write_file(dir / "aliases.yaml", aliases);
  // Both `open` and `seal` check the size before reading. The alias case passes that check and is
  // refused while the document is being expanded.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{tool, "config", "open", huge.string()},
       "Cannot read " + huge.string() +
           ": the file holds 322122547200 bytes, more than the 64 MiB allowed\n"},
      {{tool, "config", "seal", huge.string(), (dir / "out.cfg").string()},
       "Cannot read " + huge.string() +
           ": the file holds 322122547200 bytes, more than the 64 MiB allowed\n"},
      {{tool, "config", "seal", (dir / "aliases.yaml").string(), (dir / "out.cfg").string()},
       "Invalid configuration " + (dir / "aliases.yaml").string() +
           ", 1 fault:\n  the document expands to more than 16 MiB through its aliases\n"},
  };
  for (const auto& test : cases) {
    auto run = run_program(test.arguments);
    EXPECT_EQ(run.exit_status, 1) << test.error;
    EXPECT_EQ(run.err, test.error);
  }
  // None of the refused seals creates the output file.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cfg"));
}

}  // namespace
