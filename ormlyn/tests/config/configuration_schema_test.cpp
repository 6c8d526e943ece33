/*
 * Tests the two entry points of the configuration reader. parse_configuration loads YAML into a
 * PatcherConfiguration and fails on its first problem with "Invalid configuration" wrapping a
 * located cause; check_configuration lists every fault for the sealing tool. Each case starts from
 * one complete document built from the sections table and replaces or drops single sections, so
 * the line numbers in expected errors depend on how many lines the sections before them take.
 * Every struct may be written as a map or a sequence. The loader skips unknown keys, and the
 * checker reports them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/configuration.hpp"

namespace ormlyn {
namespace {

// The sections of a complete configuration, in the order they are written.
const std::vector<std::pair<std::string, std::string>> sections = {
    {"window", "window:\n  title: Kavrenor\n  width: 800\n  height: 600\n  resizable: false\n"},
    {"play", "play:\n  path: ./thornvale\n  arguments: [\"-1rag1\", \"two words\"]\n"},
    {"setup", "setup:\n  path: ./setup\n  arguments: []\n"},
    {"web",
     "web:\n  index_url: https://kavrenor.test/launcher/\n  patch_servers:\n"
     "    - name: main\n      plist_url: https://patch.test/plist.txt\n"
     "      patch_url: https://patch.test/data/\n"},
    {"client", "client:\n  default_grf_name: data.grf\n"},
    {"patching", "patching:\n  in_place: true\n  check_integrity: true\n  create_grf: false\n"},
};

// The complete configuration with some sections replaced; an empty text drops one.
std::string document(const std::map<std::string, std::string>& replaced = {}) {
  // Sections keep their table order even when replaced, so a replacement with a different line
  // count shifts every later line; a key in replaced that names no section is ignored.
  std::string out;
  for (const auto& [name, text] : sections) {
    auto it = replaced.find(name);
    out += it == replaced.end() ? text : it->second;
  }
  return out;
}

// Reduces a parse to one string: the joined chain on failure, or a fixed marker on success, so a
// case that loads when it should not fails with a readable value.
std::string error_of(std::string_view text) {
  auto parsed = parse_configuration(text);
  return parsed ? "(loaded)" : parsed.error().joined();
}

// Fields left out of the complete document take their defaults: frameless false, the optionals
// empty, and a zero download rate.
TEST(ConfigSchema, ReadsEveryFieldAndTheDefaults) {
  auto parsed = parse_configuration(document());
  ASSERT_TRUE(parsed) << parsed.error().joined();
  const auto& c = *parsed;
  EXPECT_EQ(c.window.title, "Kavrenor");
  EXPECT_EQ(c.window.width, 800);
  EXPECT_EQ(c.window.height, 600);
  EXPECT_FALSE(c.window.resizable);
  EXPECT_FALSE(c.window.frameless);
  EXPECT_EQ(c.play.path, "./thornvale");
  // Each argument stays a separate string, and a quoted one keeps its inner space.
  EXPECT_EQ(c.play.arguments, (std::vector<std::string>{"-1rag1", "two words"}));
  EXPECT_EQ(c.play.exit_on_success, std::nullopt);
  EXPECT_EQ(c.setup.path, "./setup");
  EXPECT_TRUE(c.setup.arguments.empty());
  EXPECT_EQ(c.setup.exit_on_success, std::nullopt);
  EXPECT_EQ(c.web.index_url, "https://kavrenor.test/launcher/");
  EXPECT_EQ(c.web.preferred_patch_server, std::nullopt);
  ASSERT_EQ(c.web.patch_servers.size(), 1u);
  EXPECT_EQ(c.web.patch_servers[0].name, "main");
  EXPECT_EQ(c.web.patch_servers[0].plist_url, "https://patch.test/plist.txt");
  EXPECT_EQ(c.web.patch_servers[0].patch_url, "https://patch.test/data/");
  EXPECT_EQ(c.client.default_grf_name, "data.grf");
  EXPECT_TRUE(c.patching.in_place);
  EXPECT_TRUE(c.patching.check_integrity);
  EXPECT_FALSE(c.patching.create_grf);
  EXPECT_EQ(c.patching.max_download_rate, 0u);  // no limit
}

// A named document that must load, with the checks to run on the result; SCOPED_TRACE uses the
// name to label any failure.
struct LoadCase {
  const char* name;
  std::string text;
  std::function<void(const PatcherConfiguration&)> check;
};

// Each case replaces only the sections it exercises, so the rest comes from the complete document
// and must still load.
TEST(ConfigSchema, AcceptsEveryFormTheRulesAllow) {
  // In the sequence form the patching fields follow the map's order, so [true, false, true,
  // 0x100000] sets in_place, check_integrity and create_grf, then a rate of 0x100000 = 1048576.
  const LoadCase cases[] = {
      {"a download rate limit, in the map and the sequence form",
       document({{"patching", "patching: [true, false, true, 0x100000]\n"}}),
       [](auto& c) { EXPECT_EQ(c.patching.max_download_rate, 1048576u); }},
      {"optional booleans given",
       document({{"play", "play: {path: p, arguments: [], exit_on_success: false}\n"},
                 {"setup", "setup: {path: s, arguments: [], exit_on_success: true}\n"}}),
       [](auto& c) {
         // An explicit false must stay distinct from an absent value.
         EXPECT_EQ(c.play.exit_on_success, false);
         EXPECT_EQ(c.setup.exit_on_success, true);
       }},
      {"null optional values are absent",
       document(
           {{"play", "play: {path: p, arguments: [], exit_on_success: ~}\n"},
            {"setup", "setup:\n  path: s\n  arguments: []\n  exit_on_success:\n"},
            {"web", "web: {index_url: i, preferred_patch_server: null, patch_servers: []}\n"}}),
       [](auto& c) {
         // "~", an empty value and "null" all read as null and leave the optional unset.
         EXPECT_EQ(c.play.exit_on_success, std::nullopt);
         EXPECT_EQ(c.setup.exit_on_success, std::nullopt);
         EXPECT_EQ(c.web.preferred_patch_server, std::nullopt);
       }},
      {"unknown keys at every level, even repeated",
       "icon: x\nicon: y\n" +
           document({{"window",
                      "window: {title: t, icon: i.png, width: 1, height: 2, resizable: true,"
                      " extra: {a: 1, a: 2}}\n"},
                     {"web",
                      "web:\n  index_url: i\n  patch_servers:\n    - {name: n, plist_url: p,"
                      " patch_url: u, weight: 3}\n"}}),
       [](auto& c) {
         // Unknown keys are skipped even when repeated at the top level or inside an unknown map,
         // while a repeated known field is an error (see the failure cases).
         EXPECT_EQ(c.window.title, "t");
         EXPECT_EQ(c.web.patch_servers[0].patch_url, "u");
       }},
      {"an empty server list and a preferred server that names none",
       document(
           {{"web", "web: {index_url: i, preferred_patch_server: nowhere, patch_servers: []}\n"}}),
       [](auto& c) {
         // The loader does not match the preferred server against the list; check_configuration
         // refuses this below.
         EXPECT_TRUE(c.web.patch_servers.empty());
         EXPECT_EQ(c.web.preferred_patch_server, "nowhere");
       }},
      {"sequence forms, frameless left off",
       document({{"window", "window: [t, 1, 2, true]\n"},
                 {"play", "play: [p, [a, b], ~]\n"},
                 {"client", "client: [data.grf]\n"}}),
       [](auto& c) {
         // The window sequence may stop after resizable, which leaves frameless at its default;
         // the ~ in play's third element is a null exit_on_success.
         EXPECT_FALSE(c.window.frameless);
         EXPECT_TRUE(c.window.resizable);
         EXPECT_EQ(c.play.arguments, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(c.client.default_grf_name, "data.grf");
       }},
      {"the root as a sequence, frameless given",
       "- [t, 1, 2, false, true]\n- [p, [], true]\n- [s, [], ~]\n- [i, ~, [[n, p, u]]]\n"
       "- [g]\n- [true, false, true]\n",
       [](auto& c) {
         // The root itself may be a sequence of the six sections in their written order. Here
         // frameless is the fifth window element, and the third patching element sets create_grf.
         EXPECT_TRUE(c.window.frameless);
         EXPECT_EQ(c.play.exit_on_success, true);
         EXPECT_EQ(c.web.patch_servers[0].name, "n");
         EXPECT_TRUE(c.patching.create_grf);
       }},
      {"strings from any scalar, integers in every base",
       document({{"window",
                  "window: {title: 123, width: 0x320, height: -2147483648, resizable: TRUE}\n"},
                 {"play", "play: {path: ~, arguments: [true, 1.5, \"null\", '']}\n"},
                 {"setup", "setup: {path: null, arguments: }\n"}}),
       [](auto& c) {
         // String fields take any scalar as its text, so 123 becomes "123", and an unquoted ~ or
         // null in a string field stays literal. Integers accept hex (0x320 = 800) and the lowest
         // i32, TRUE is a boolean, and an empty arguments value gives an empty list.
         EXPECT_EQ(c.window.title, "123");
         EXPECT_EQ(c.window.width, 800);
         EXPECT_EQ(c.window.height, INT32_MIN);
         EXPECT_EQ(c.play.path, "~");
         EXPECT_EQ(c.play.arguments, (std::vector<std::string>{"true", "1.5", "null", ""}));
         EXPECT_EQ(c.setup.path, "null");
         EXPECT_TRUE(c.setup.arguments.empty());
       }},
      {"other integer forms and a byte order mark",
       "\xEF\xBB\xBF" + document({{"window",
                                   "window: {title: \"é\", width: +0o17, height: 0b11,"
                                   " resizable: False}\n"}}),
       [](auto& c) {
         // A leading byte order mark is skipped. "+0o17" is octal 15, "0b11" is binary 3, and
         // "False" is accepted as a boolean.
         EXPECT_EQ(c.window.title, "é");
         EXPECT_EQ(c.window.width, 15);
         EXPECT_EQ(c.window.height, 3);
       }},
  };
  // ASSERT ends the whole test at the first case that fails to load, and the trace names that
  // case.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto parsed = parse_configuration(test.text);
    ASSERT_TRUE(parsed) << parsed.error().joined();
    test.check(*parsed);
  }
}

// The error is the text after the "Invalid configuration: " prefix that the loop adds.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(ConfigSchema, NamesWhatIsWrongUnderInvalidConfiguration) {
  const auto window = [](std::string body) { return document({{"window", body}}); };
  const ErrorCase cases[] = {
      {document({{"client", ""}}), "missing field `client` at line 1 column 1"},
      {document({{"window", "window: {width: 1, height: 2}\n"}}),
       "window: missing field `title` at line 1 column 9"},
      {window("window: {}\n"), "window: missing field `title` at line 1 column 9"},
      {window("window:\n"), "window: missing field `title` at line 2 column 1"},
      {window("window: {title: a, width: 1, title: b, height: 2, resizable: true}\n"),
       "window: duplicate field `title` at line 1 column 30"},
      {"play: {path: p, arguments: []}\n" + document(),
       "duplicate field `play` at line 7 column 1"},
      {window("window: {title: t, width: 3000000000, height: 2, resizable: true}\n"),
       "window.width: invalid value: integer `3000000000`, expected i32 at line 1 column 27"},
      {window("window: {title: t, width: 2147483648, height: 2, resizable: true}\n"),
       "window.width: invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {window("window: {title: t, width: 1, height: -2147483649, resizable: true}\n"),
       "window.height: invalid value: integer `-2147483649`, expected i32 at line 1 column 38"},
      {window("window: {title: t, width: \"800\", height: 2, resizable: true}\n"),
       "window.width: invalid type: string \"800\", expected i32 at line 1 column 27"},
      {window("window: {title: t, width: 800.5, height: 2, resizable: true}\n"),
       "window.width: invalid type: floating point `800.5`, expected i32 at line 1 column 27"},
      {window("window: {title: t, width: 0123, height: 2, resizable: true}\n"),
       "window.width: invalid type: string \"0123\", expected i32 at line 1 column 27"},
      {window("window: {title: t, width: 1, height: 2, resizable: yes}\n"),
       "window.resizable: invalid type: string \"yes\", expected a boolean at line 1 column 52"},
      {window("window: {title: t, width: 1, height: 2, resizable: 'true'}\n"),
       "window.resizable: invalid type: string \"true\", expected a boolean at line 1 column 52"},
      {window("window: {title: t, width: 1, height: 2, resizable: true, frameless: ~}\n"),
       "window.frameless: invalid type: unit value, expected a boolean at line 1 column 69"},
      {window("window: {title: [t], width: 1, height: 2, resizable: true}\n"),
       "window.title: invalid type: sequence, expected a string at line 1 column 17"},
      {window("window: [t, 1, 2]\n"),
       "window: invalid length 3, expected struct WindowConfiguration with 5 elements at line 1 "
       "column 9"},
      {window("window: [t, 1, 2, true, false, x]\n"),
       "window: invalid length 6, expected sequence of 5 elements at line 1 column 9"},
      {document({{"play", "play: [p, []]\n"}}),
       "play: invalid length 2, expected struct PlayConfiguration with 3 elements at line 6 "
       "column 7"},
      {document({{"client", "client: []\n"}}),
       "client: invalid length 0, expected struct ClientConfiguration with 1 element at line 18 "
       "column 9"},
      {document({{"client", "client: [a, b]\n"}}),
       "client: invalid length 2, expected sequence of 1 element at line 18 column 9"},
      {document({{"play", "play: {path: p, arguments: x}\n"}}),
       "play.arguments: invalid type: string \"x\", expected a sequence at line 6 column 28"},
      {document({{"play", "play: {path: p, arguments: [a, {b: c}]}\n"}}),
       "play.arguments[1]: invalid type: map, expected a string at line 6 column 32"},
      {document({{"web", "web: {index_url: i, patch_servers: [{name: n, plist_url: p}]}\n"}}),
       "web.patch_servers[0]: missing field `patch_url` at line 12 column 37"},
      {document({{"patching",
                  "patching: {in_place: true, check_integrity: true, create_grf: true, "
                  "max_download_rate: -5}\n"}}),
       "patching.max_download_rate: invalid value: integer `-5`, expected u64 at line 20 column "
       "88"},
      {document({{"patching",
                  "patching: {in_place: true, check_integrity: true, create_grf: true, "
                  "max_download_rate: 1M}\n"}}),
       "patching.max_download_rate: invalid type: string \"1M\", expected u64 at line 20 column "
       "88"},
      {document({{"patching",
                  "patching: {in_place: true, check_integrity: true, create_grf: true, "
                  "max_download_rate: 18446744073709551616}\n"}}),
       "patching.max_download_rate: invalid value: integer `18446744073709551616`, expected u64 "
       "at line 20 column 88"},
      {document({{"patching", "patching: 1\n"}}),
       "patching: invalid type: integer `1`, expected struct PatchingConfiguration at line 20 "
       "column 11"},
      {"", "missing field `window`"},
      {"just text\n",
       "invalid type: string \"just text\", expected struct PatcherConfiguration "
       "at line 1 column 1"},
      {document() + "---\n" + document(),
       "deserializing from YAML containing more than one document is not supported"},
      {"window: [\n", "end of sequence flow not found at line 2 column 1"},
      // Texts on which yaml-cpp's own multi-document loader never returns.
      {",", "unexpected character at line 1 column 1"},
      {"- a\n,", "unexpected character at line 2 column 1"},
      {document() + "---\n,",
       "deserializing from YAML containing more than one document is "
       "not supported"},
      {std::string(10000, '[') + std::string(10000, ']'),
       "recursion limit exceeded at line 1 column 1"},
      {"window: {title: \"\xC3\x28\"}\n", "invalid UTF-8 at byte 17"},
      {"window: {title: \"\xED\xA0\x80\"}\n", "invalid UTF-8 at byte 17"},
      {"window: {title: \"\xC0\xAF\"}\n", "invalid UTF-8 at byte 17"},
      {std::string("a: 1\nb: \0\n", 10),
       "control character U+0000 is not allowed at line 2 column 4"},
  };
  // The trace shows at most the first 200 characters, because one case is 20000 brackets long.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text.substr(0, 200));
    // error_of joins the whole chain, so each expectation holds the outer message and every cause.
    EXPECT_EQ(error_of(test.text), "Invalid configuration: " + test.error);
  }
}

TEST(ConfigSchema, InvalidConfigurationIsTheOuterMessage) {
  // Width is the first field after title that is missing, and the position is the start of the
  // block map's second line.
  auto parsed = parse_configuration("window:\n  title: x\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "Invalid configuration");
  // message() holds the outer text alone; the field path and the position live in the cause.
  ASSERT_NE(parsed.error().cause(), nullptr);
  EXPECT_EQ(parsed.error().cause()->message(), "window: missing field `width` at line 2 column 3");
}

}  // namespace
}  // namespace ormlyn

namespace ormlyn {
namespace {

// One or two keys; none, or an empty list, keeps patch lists unsigned.
TEST(ConfigSchema, SigningKeysAreOneOrTwoValidPublicKeys) {
  // Both keys are 44-character base64 texts, and key_a without its first character must be
  // refused.
  const std::string key_a = "CmOjW4WSQzuQJ5oimE2HuJnsw5JyUi93DIf0hzyQnl8=";
  const std::string key_b = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string patching =
      "patching:\n  in_place: true\n  check_integrity: true\n"
      "  create_grf: false\n";
  auto with_keys = [&](const std::string& keys) {
    return document({{"patching", patching + "  signing_keys: " + keys + "\n"}});
  };
  // An absent key and an empty list both leave signing_keys empty.
  auto none = parse_configuration(document());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->patching.signing_keys.empty());
  auto empty = parse_configuration(with_keys("[]"));
  ASSERT_TRUE(empty) << empty.error().joined();
  EXPECT_TRUE(empty->patching.signing_keys.empty());
  auto two = parse_configuration(with_keys("[" + key_a + ", " + key_b + "]"));
  ASSERT_TRUE(two) << two.error().joined();
  ASSERT_EQ(two->patching.signing_keys.size(), 2u);
  // The keys are stored in a non-text form; encoding the second one again gives back key_b, which
  // also shows that order is kept.
  EXPECT_EQ(kolvex::to_base64(two->patching.signing_keys[1]), key_b);
  // The sequence form may end before the keys, as before they existed.
  EXPECT_TRUE(parse_configuration(document({{"patching", "patching: [true, true, false]\n"}})));

  // Column 17 is the value just after "  signing_keys: ", and column 18 is the first element
  // inside its '['.
  const struct {
    std::string keys;
    std::string error;
  } refused[] = {
      {"[" + key_a.substr(1) + "]",
       "patching.signing_keys[0]: invalid value: `" + key_a.substr(1) +
           "`, expected the base64 of a 32-byte Ed25519 public key at line 24 column 18"},
      {"[" + key_a + ", " + key_b + ", " + key_a + "]",
       "patching.signing_keys: invalid length 3, expected at most 2 keys at line 24 column 17"},
      {key_a, "patching.signing_keys: invalid type: string \"" + key_a +
                  "\", expected a sequence at line 24 column 17"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(error_of(with_keys(c.keys)), "Invalid configuration: " + c.error);
  }
}

}  // namespace
}  // namespace ormlyn

namespace ormlyn {
namespace {

// The web section with the given addresses, written one key a line from line 12.
std::string web(const std::string& index_url, const std::string& preferred,
                const std::string& plist_url, const std::string& patch_url) {
  return "web:\n  index_url: " + index_url + "\n  preferred_patch_server: " + preferred +
         "\n  patch_servers:\n    - name: main\n      plist_url: " + plist_url +
         "\n      patch_url: " + patch_url + "\n";
}

// Renders each fault as text, so a whole report compares as an ordered vector.
std::vector<std::string> faults_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& fault : check_configuration(text)) out.push_back(fault.text());
  return out;
}

// A literal IPv4 host with a port and a bracketed IPv6 host both count as http addresses with a
// host.
TEST(ConfigCheck, AcceptsASoundDocument) {
  EXPECT_EQ(faults_of(document()), std::vector<std::string>{});
  EXPECT_EQ(faults_of(document(
                {{"web", web("https://kavrenor.test/", "main", "http://127.0.0.1:18080/patch.txt",
                             "http://[::1]:18080/data/")}})),
            std::vector<std::string>{});
}

// What the sealing tool refuses beyond what the launcher does: each fault names the
// key's path, the value where there is one, and where it stands.
TEST(ConfigCheck, RefusesWhatTheLauncherWouldSkipOrFailOnLater) {
  // The section stops before create_grf so that each case can add its own last keys.
  const std::string patching = "patching:\n  in_place: true\n  check_integrity: true\n";
  const std::string key = "CmOjW4WSQzuQJ5oimE2HuJnsw5JyUi93DIf0hzyQnl8=";
  const std::string ok = "https://p.test/";
  // An unknown key gets a suggestion when a known key is close ("inplace" to "in_place"), and the
  // list of known keys otherwise. A misspelt key yields two faults: the missing real field at the
  // start of its map, then the unknown one. Address faults give their reason in brackets after the
  // value.
  const struct {
    std::string name;
    std::map<std::string, std::string> replaced;
    std::vector<std::string> faults;
  } cases[] = {
      {"a singular signing key",
       {{"patching", patching + "  create_grf: false\n  signing_key: [" + key + "]\n"}},
       {"patching.signing_key: unknown field, did you mean 'signing_keys'? at line 24 column 3"}},
      {"a key spelt without its underscore",
       {{"patching", patching + "  create_grf: false\n  inplace: false\n"}},
       {"patching.inplace: unknown field, did you mean 'in_place'? at line 24 column 3"}},
      {"a key nothing is close to",
       {{"window",
         "window:\n  title: K\n  width: 1\n  height: 2\n  resizable: false\n"
         "  icon: k.png\n"}},
       {"window.icon: unknown field, expected one of `title`, `width`, `height`, `resizable`, "
        "`frameless` at line 6 column 3"}},
      {"a mistyped key of a server, which leaves its own key missing",
       {{"web", "web:\n  index_url: " + ok +
                    "\n  patch_servers:\n    - name: main\n"
                    "      plist_ur: " +
                    ok + "plist.txt\n      patch_url: " + ok + "\n"}},
       {"web.patch_servers[0]: missing field `plist_url` at line 15 column 7",
        "web.patch_servers[0].plist_ur: unknown field, did you mean 'plist_url'? at line 16 "
        "column 7"}},
      {"a mistyped scheme",
       {{"web", web(ok, "main", "htp://p.test/plist.txt", ok)}},
       {"web.patch_servers[0].plist_url: invalid value: `htp://p.test/plist.txt`, expected an "
        "http:// or https:// address with a host (the scheme is `htp`) at line 17 column 18"}},
      {"no scheme",
       {{"web", web(ok, "main", "127.0.0.1:18080/patch/patch.txt", ok)}},
       {"web.patch_servers[0].plist_url: invalid value: `127.0.0.1:18080/patch/patch.txt`, "
        "expected an http:// or https:// address with a host (it has no scheme) at line 17 "
        "column 18"}},
      {"a relative address",
       {{"web", web("\"index.html\"", "main", ok + "plist.txt", ok)}},
       {"web.index_url: invalid value: `index.html`, expected an http:// or https:// address "
        "with a host (it has no scheme) at line 13 column 14"}},
      {"no host",
       {{"web", web("http:///index.html", "main", ok + "plist.txt", ok)}},
       {"web.index_url: invalid value: `http:///index.html`, expected an http:// or https:// "
        "address with a host (it names no host) at line 13 column 14"}},
      {"a port that is no number",
       {{"web", web(ok, "main", ok + "plist.txt", "http://p.test:80a/")}},
       {"web.patch_servers[0].patch_url: invalid value: `http://p.test:80a/`, expected an "
        "http:// or https:// address with a host (the port `80a` is not a number) at line 18 "
        "column 18"}},
      {"a patch folder without its final slash",
       {{"web", web(ok, "main", ok + "plist.txt", "https://p.test/patch")}},
       {"web.patch_servers[0].patch_url: invalid value: `https://p.test/patch`, expected a "
        "folder's address, ending in `/` at line 18 column 18"}},
      {"an unknown preferred server",
       {{"web", web(ok, "mian", ok + "plist.txt", ok)}},
       {"web.preferred_patch_server: invalid value: `mian`, expected the name of one of the "
        "patch_servers, did you mean 'main'? at line 14 column 27"}},
      {"a preferred server and no servers",
       {{"web", "web:\n  index_url: " + ok +
                    "\n  preferred_patch_server: main\n"
                    "  patch_servers: []\n"}},
       {"web.preferred_patch_server: invalid value: `main`, expected the name of one of the "
        "patch_servers (there are none) at line 14 column 27"}},
      {"addresses in the sequence form",
       {{"web", "web: [index.html, ~, [[main, " + ok + "plist.txt, " + ok + "data]]]\n"}},
       {"web[0]: invalid value: `index.html`, expected an http:// or https:// address with a "
        "host (it has no scheme) at line 12 column 7",
        "web[2][0][2]: invalid value: `https://p.test/data`, expected a folder's address, "
        "ending in `/` at line 12 column 56"}},
      {"several faults in one report, in the order they stand",
       {{"window", "window:\n  title: K\n  widht: 1\n  height: x\n  resizable: false\n"},
        {"web", web("index.html", "mian", "htp://p.test/plist.txt", "https://p.test/patch")},
        {"patching", patching + "  create_grf: false\n  signing_key: [" + key + "]\n"}},
       {"window: missing field `width` at line 2 column 3",
        "window.widht: unknown field, did you mean 'width'? at line 3 column 3",
        "window.height: invalid type: string \"x\", expected i32 at line 4 column 11",
        "web.index_url: invalid value: `index.html`, expected an http:// or https:// address "
        "with a host (it has no scheme) at line 13 column 14",
        "web.preferred_patch_server: invalid value: `mian`, expected the name of one of the "
        "patch_servers, did you mean 'main'? at line 14 column 27",
        "web.patch_servers[0].plist_url: invalid value: `htp://p.test/plist.txt`, expected an "
        "http:// or https:// address with a host (the scheme is `htp`) at line 17 column 18",
        "web.patch_servers[0].patch_url: invalid value: `https://p.test/patch`, expected a "
        "folder's address, ending in `/` at line 18 column 18",
        "patching.signing_key: unknown field, did you mean 'signing_keys'? at line 25 column 3"}},
  };
  // Each case compares the complete fault list, so an extra fault, a missing one or a change of
  // order fails it.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(faults_of(document(test.replaced)), test.faults);
  }
}

// A document of countless faults is reported by its first hundred and a count.
TEST(ConfigCheck, KeepsTheFirstHundredFaults) {
  // All 150 elements are empty lists where strings are expected, so every one of them is a fault.
  std::string arguments = "play:\n  path: p\n  arguments: [[]";
  for (int i = 1; i < 150; ++i) arguments += ", []";
  auto faults = check_configuration(document({{"play", arguments + "]\n"}}));
  // The 150 faults are cut to the first 100, plus one summary entry with the remaining 50.
  ASSERT_EQ(faults.size(), 101u);
  // Index 99 is the hundredth element, so the faults kept are the first ones in order.
  EXPECT_EQ(faults[99].path, "play.arguments[99]");
  EXPECT_EQ(faults[100].text(), "and 50 more");
}

// The launcher stays lenient: unknown keys and addresses it cannot use yet load, the
// keys handed back for its warning; the first fault alone is its error.
TEST(ConfigCheck, TheLauncherSkipsUnknownKeysAndNamesThem) {
  // Unknown keys and addresses the checker would refuse still load here.
  auto text = document({{"window",
                         "window:\n  title: K\n  width: 1\n  height: 2\n"
                         "  resizable: false\n  icon: k.png\n"},
                        {"web", web("index.html", "mian", "htp://p/plist.txt", "https://p/x")}});
  // Passing a vector asks the loader to hand back the unknown keys it skipped.
  std::vector<ConfigurationFault> ignored;
  auto parsed = parse_configuration(text, &ignored);
  ASSERT_TRUE(parsed) << parsed.error().joined();
  EXPECT_EQ(parsed->web.index_url, "index.html");
  // Only icon comes back: the address problems are reported by the checker alone.
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].path, "window.icon");
  EXPECT_EQ(ignored[0].position->line, 6u);

  // This window lacks width and resizable, misspells width and gives a bad height. The loader
  // reports only the height type error, while the checker lists all four faults.
  auto broken = document({{"window", "window:\n  title: K\n  widht: 1\n  height: x\n"}});
  EXPECT_EQ(error_of(broken),
            "Invalid configuration: window.height: invalid type: string \"x\", expected i32 at "
            "line 4 column 11");
  EXPECT_EQ(check_configuration(broken).size(), 4u);  // width, widht, height, resizable
}

}  // namespace
}  // namespace ormlyn
