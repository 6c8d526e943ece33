// The client manifest's grammar: names that round-trip through its escaping, one
// spelling per value, regions inside their archive, and the signature.

#include "kolvex/manifest/client_manifest.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

using kolvex::SecretKey;

// Any 64 lowercase hex digits pass the SHA-256 format check, so a repeated digit serves for the
// text documents below.
const std::string hash_one(64, '1');
const std::string hash_two(64, '2');

// Built fresh on each call, so a test can edit one copy and compare it against an untouched one.
// Entries are in byte order of their unescaped names and files in path order.
kolvex::ClientManifest sample_manifest() {
  kolvex::ClientManifest m{.patch_index = 5};
  kolvex::ManifestArchive data{.path = "data.grf",
                               .size = 1000,
                               .table_offset = 900,
                               .table_size = 100,
                               .header_sha256 = {1},
                               .table_sha256 = {2}};
  // Byte order: '%' (0x25) < 'a' (0x61) < 0xC3, the unescaped bytes compared unsigned.
  data.entries = {
      {"data\\100%", 46, 10, 10, 20, 1, {3}},
      {"data\\a b.spr", 56, 10, 16, 0, 1, {4}},
      {"data\\\xC3\xA9t\xC3\xA9\t.txt", 56, 10, 16, 20, 0, {5}},
  };
  // The gap starts at 72, where the stored bytes from 56 with length 16 end, and its 828 bytes
  // reach 900, the table offset.
  data.gaps = {{72, 828, {6}}};
  m.archives.push_back(data);
  m.files = {{"BGM/01 intro.mp3", 3, {7}}, {"System/\xE2\x82\xAC.lua", 0, {8}}};
  return m;
}

// A valid unsigned document, to be edited into invalid ones.
const std::string valid_document =
    "ormlyn client manifest 1\n"
    "index 5\n"
    "archive data.grf 1000 900 100 " +
    hash_one + " " + hash_two +
    "\n"
    "entry a 46 10 10 20 1 " +
    hash_one +
    "\n"
    "entry b 56 10 10 20 1 " +
    hash_one +
    "\n"
    "gap 66 834 " +
    hash_one +
    "\n"
    "file z.txt 3 " +
    hash_one + "\n";

// Replaces only the first occurrence. A fragment that is not found is reported by name, so a case
// whose edit did not apply is visible.
std::string edited(std::string text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return text.replace(at, what.size(), with);
}

// The written text must escape '%', space, tab and non-ASCII bytes as %XX with uppercase hex. Each
// hash begins with its first byte's two hex digits, as in "1 03". Parsing must then give back an
// equal manifest.
TEST(ClientManifest, NamesAndPathsRoundTripThroughTheirEscapedSpelling) {
  auto document = kolvex::write_client_manifest(sample_manifest(), nullptr);
  ASSERT_TRUE(document) << document.error();
  for (const char* line :
       {"\nentry data\\100%25 46 10 10 20 1 03", "\nentry data\\a%20b.spr 56 10 16 0 1 04",
        "\nentry data\\%C3%A9t%C3%A9%09.txt 56 ", "\nfile BGM/01%20intro.mp3 3 07",
        "\nfile System/%E2%82%AC.lua 0 08", "\ngap 72 828 06"}) {
    EXPECT_NE(document->find(line), std::string::npos) << line << "\n" << *document;
  }
  auto parsed = kolvex::parse_client_manifest(*document);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->manifest, sample_manifest());
  EXPECT_FALSE(parsed->signature);
  // Without a signature the whole document counts as signed bytes, yet verification still refuses
  // it.
  EXPECT_EQ(parsed->signed_bytes, *document);
  EXPECT_EQ(kolvex::verify_client_manifest(*parsed, {}).error(), "not signed");
}

TEST(ClientManifest, IsSignedAsThePatchListIs) {
  const auto key = SecretKey::generate(), other = SecretKey::generate();
  auto document = kolvex::write_client_manifest(sample_manifest(), &key);
  ASSERT_TRUE(document) << document.error();
  // The signed document must be exactly this unsigned text followed by one signature line, and the
  // parser's signed_bytes must equal this text.
  const auto body = *kolvex::write_client_manifest(sample_manifest(), nullptr);
  EXPECT_TRUE(document->starts_with(body + "signature " + kolvex::key_id(key.public_key()) + " "));
  auto parsed = kolvex::parse_client_manifest(*document);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->signed_bytes, body);

  // The signing key is listed second, so verification has to skip a key with another id first.
  const kolvex::PublicKey both[] = {other.public_key(), key.public_key()};
  auto verified = kolvex::verify_client_manifest(*parsed, both);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, sample_manifest());
  const kolvex::PublicKey only_other[] = {other.public_key()};
  EXPECT_EQ(kolvex::verify_client_manifest(*parsed, only_other).error(),
            "signed by an unknown key");
  // Changing one digit keeps the document parseable but alters the signed bytes, so the right key
  // now rejects it.
  auto tampered = kolvex::parse_client_manifest(edited(*document, "gap 72 828", "gap 72 827"));
  ASSERT_TRUE(tampered) << tampered.error();
  EXPECT_EQ(kolvex::verify_client_manifest(*tampered, both).error(), "signature does not match");
}

TEST(ClientManifest, RefusesEveryOtherSpelling) {
  // valid_document must parse first, so each failure below comes from its single edit. A case
  // checks only that its text occurs in the error, so several give just a prefix.
  ASSERT_TRUE(kolvex::parse_client_manifest(valid_document))
      << kolvex::parse_client_manifest(valid_document).error();
  const std::string entry_a = "entry a 46 10 10 20 1 " + hash_one + "\n";
  const std::string entry_b = "entry b 56 10 10 20 1 " + hash_one + "\n";
  const std::string file_z = "file z.txt 3 " + hash_one + "\n";
  struct Case {
    std::string document;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "the document is empty"},
      {edited(valid_document, "manifest 1", "manifest 2"),
       "line 1: expected 'ormlyn client manifest 1'"},
      {valid_document.substr(0, valid_document.size() - 1),
       "line 7: the last line does not end with a line feed"},
      {edited(valid_document, "index 5\n", "index 5\r\n"), "line 2: the index is not one"},
      {edited(valid_document, "index 5", "index 05"), "line 2: the index is not one"},
      {edited(valid_document, "index 5\n", ""), "line 2: expected the index line"},
      {edited(valid_document, "entry a 46", "entry a  46"),
       "line 4: words must be separated by single"},
      {edited(valid_document, "entry a ", "entry %61 "),
       "line 4: '%61' is not escaped in the one way"},
      {edited(valid_document, "entry a ", "entry %c3%a9 "), "is not escaped in the one way"},
      {edited(valid_document, "entry a ", "entry \xC3\xA9 "), "is not escaped in the one way"},
      {edited(valid_document, "entry a ", "entry a%FF "), "line 4: a name that is not UTF-8"},
      {edited(valid_document, "entry a ", "entry a%00 "), "line 4: a name holding a NUL byte"},
      {edited(valid_document, "entry a ", "entry a% "), "is not escaped in the one way"},
      {edited(valid_document, "file z.txt", "file ../z.txt"),
       "line 7: a path that is not relative"},
      {edited(valid_document, "file z.txt", "file a//z.txt"),
       "line 7: a path that is not relative"},
      {edited(valid_document, "file z.txt", "file /z.txt"), "line 7: a path that is not relative"},
      {edited(valid_document, "file z.txt", "file data.grf"),
       "line 7: the file has the path of an archive"},
      {edited(valid_document, entry_a + entry_b, entry_b + entry_a),
       "line 5: the entry does not follow"},
      {edited(valid_document, entry_b, entry_a), "line 5: the entry does not follow"},
      {valid_document + file_z, "line 8: the file does not follow the previous one"},
      {edited(valid_document, "archive data.grf", "archive b.grf") + "archive a.grf 1000 900 100 " +
           hash_one + " " + hash_two + "\n",
       "line 8: an archive line after the file lines"},
      {edited(valid_document, "gap 66 834 " + hash_one + "\n", "") + "entry c 66 1 1 1 1 " +
           hash_one + "\n",
       "line 7: an entry line outside an archive's lines"},
      {edited(valid_document, "gap 66 834 " + hash_one + "\n",
              "gap 66 834 " + hash_one + "\n" + "entry c 66 1 1 1 1 " + hash_one + "\n"),
       "line 7: an entry line after the archive's gap lines"},
      {edited(valid_document, "gap 66 834 " + hash_one + "\n",
              "gap 66 834 " + hash_one + "\ngap 899 1 " + hash_one + "\n"),
       "line 7: the gap does not follow the previous one"},
      {edited(valid_document, "gap 66 834", "gap 66 0"), "line 6: the gap is empty"},
      {edited(valid_document, "gap 66 834", "gap 66 935"),
       "line 6: the gap is empty or does not lie"},
      {edited(valid_document, "entry b 56 10 10", "entry b 56 10 945"),
       "line 5: the entry's stored bytes do not lie within"},
      {edited(valid_document, "entry a 46", "entry a 45"),
       "line 4: the entry's stored bytes do not lie"},
      {edited(valid_document, "10 10 20 1 " + hash_one + "\nentry b",
              "10 10 20 256 " + hash_one + "\nentry b"),
       "line 4: the flags '256' exceeds 255"},
      {edited(valid_document, "entry a 46 10", "entry a 46 4294967296"),
       "line 4: the compressed size"},
      {edited(valid_document, "entry a 46 10 10 20 1 " + hash_one,
              "entry a 46 10 10 20 1 " + std::string(64, 'A')),
       "line 4: the SHA-256 is not 64 lowercase hex digits"},
      {edited(valid_document, "1000 900 100", "1000 950 100"),
       "line 3: the table does not lie within"},
      {edited(valid_document, "1000 900 100", "1000 900 7"),
       "line 3: the table does not lie within"},
      {edited(valid_document, "archive data.grf 1000", "archive data.grf 45"),
       "line 3: the archive is smaller"},
      {edited(valid_document, "archive data.grf 1000 900 100 " + hash_one + " " + hash_two,
              "archive data.grf 1000 900 100 " + hash_one),
       "line 3: an archive line needs"},
      {valid_document + "files x 1 " + hash_one + "\n", "line 8: unknown line 'files x 1"},
      {valid_document + "signature 0123456789abcdef " + std::string(86, 'A') + "==\n" + file_z,
       "line 9: text after the signature line"},
      {valid_document + "signature 0123456789ABCDEF " + std::string(86, 'A') + "==\n",
       "line 8: the key id is not 16 lowercase hex digits"},
  };
  // ASSERT_FALSE stops at the first case that parses and prints its expected error, which
  // identifies the case.
  for (const auto& c : cases) {
    auto parsed = kolvex::parse_client_manifest(c.document);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_NE(parsed.error().find(c.error), std::string::npos)
        << "got: " << parsed.error() << "\nexpected: " << c.error;
  }
}

TEST(ClientManifest, RefusesADocumentBeyondItsCapBeforeReadingIt) {
  // Pages that are never touched: a read of them would show in the time, not fail.
  const std::size_t size = kolvex::max_client_manifest_size + 1;
  void* pages =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto parsed = kolvex::parse_client_manifest({static_cast<const char*>(pages), size});
  ::munmap(pages, size);
  ASSERT_FALSE(parsed);
  // The message quotes the cap in bytes.
  EXPECT_EQ(parsed.error(), "the document exceeds 268435456 bytes");
}

// The writer's error carries a parser line number, which shows the written text is checked by the
// parser before it is returned.
TEST(ClientManifest, WriterRefusesWhatWouldNotReadBack) {
  auto unordered = sample_manifest();
  std::swap(unordered.files[0], unordered.files[1]);
  auto written = kolvex::write_client_manifest(unordered, nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "the manifest cannot be written: line 9: the file does not follow the previous one in "
            "path order");
  // An empty entry name is refused by the writer as well.
  auto unnamed = sample_manifest();
  unnamed.archives[0].entries[0].name = "";
  EXPECT_FALSE(kolvex::write_client_manifest(unnamed, nullptr));
}

}  // namespace
