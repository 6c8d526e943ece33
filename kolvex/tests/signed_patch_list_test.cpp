// The signed patch list: its grammar, its signature under one of several keys, its
// expiry, and the key files operators keep.

#include "kolvex/thor/signed_patch_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using kolvex::SecretKey;

// Builds a fixed list whose written text the tests match character by character. Each digest sets
// only its leading bytes and aggregate initialisation zero-fills the rest, which is why the first
// digest prints as 'ab' then 62 zeros.
kolvex::SignedPatchList sample_list() {
  kolvex::SignedPatchList list;
  list.sequence = 42;
  list.expires = sys_days(year(2027) / 1 / 12);
  list.patches.push_back({1, "2026-12-01-data.thor", 1048576, kolvex::Sha256Digest{0xab}});
  list.patches.push_back({2, "2026-12-13-music.thor", 73400320, kolvex::Sha256Digest{0x01, 0x02}});
  return list;
}

// Dereferences the result unchecked, since every name in the sample list is one the writer
// accepts.
std::string signed_document(const SecretKey& key) {
  return *kolvex::write_signed_patch_list(sample_list(), key);
}

// Replaces the first occurrence only. The EXPECT_NE reports a pattern that no longer occurs by
// name, and replace would then still throw std::out_of_range for the npos position.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return text.replace(at, what.size(), with);
}

TEST(SignedPatchList, WritesTheDocumentAndReadsItBack) {
  auto key = SecretKey::generate();
  auto document = signed_document(key);
  const std::string sha1 = "ab" + std::string(62, '0');
  const std::string expected_head =
      "ormlyn signed patch list 1\nsequence 42\nexpires 2027-01-12T00:00:00Z\n"
      "patch 1 2026-12-01-data.thor 1048576 " +
      sha1 + "\n";
  // Only the header and the first patch line are compared exactly; the second patch line and the
  // signature line follow them.
  EXPECT_TRUE(document.starts_with(expected_head)) << document;
  EXPECT_NE(document.find("\nsignature " + kolvex::key_id(key.public_key()) + " "),
            std::string::npos);
  // 64 bytes are 21 full three-byte groups plus one byte, and that last byte encodes as two
  // characters and two '=' pads.
  EXPECT_TRUE(document.ends_with("==\n"));  // 64 bytes are 88 base64 characters

  // Parsing checks only the grammar and keeps the signature; verify_signed_patch_list then checks
  // it against the trusted keys and yields the list.
  auto parsed = kolvex::parse_signed_patch_list(document);
  ASSERT_TRUE(parsed) << parsed.error();
  // The trusted keys are passed as an array, so more than one can be accepted at once, which the
  // next test relies on.
  const kolvex::PublicKey keys[] = {key.public_key()};
  auto verified = kolvex::verify_signed_patch_list(*parsed, keys);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->sequence, 42u);
  EXPECT_EQ(verified->expires, sample_list().expires);
  EXPECT_EQ(verified->patches, sample_list().patches);
  // Formatting the verified expiry gives back the exact text that was written, so the time
  // survives the round trip unchanged.
  EXPECT_EQ(kolvex::format_utc(verified->expires), "2027-01-12T00:00:00Z");
}

TEST(SignedPatchList, AcceptsEitherKeyOfAKeyChangeAndNoOther) {
  auto old_key = SecretKey::generate();
  auto new_key = SecretKey::generate();
  auto stranger = SecretKey::generate();
  // Both keys of a rotation are trusted together. Documents signed by either must pass, while a
  // third key must fail as unknown rather than as a mismatched signature.
  const kolvex::PublicKey configured[] = {old_key.public_key(), new_key.public_key()};
  for (const SecretKey* signer : {&old_key, &new_key}) {
    auto parsed = kolvex::parse_signed_patch_list(signed_document(*signer));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(kolvex::verify_signed_patch_list(*parsed, configured));
  }
  auto parsed = kolvex::parse_signed_patch_list(signed_document(stranger));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(kolvex::verify_signed_patch_list(*parsed, configured).error(),
            "signed by an unknown key");
}

TEST(SignedPatchList, RefusesAnyChangeToWhatWasSigned) {
  auto key = SecretKey::generate();
  const auto good = signed_document(key);
  const auto signature_at = good.find("signature ");
  // Splits the document before its signature line, so each case edits only the signed text and
  // then reattaches the original signature, which no longer fits.
  const std::string body = good.substr(0, signature_at), tail = good.substr(signature_at);
  const std::string sha = std::string(64, '0');
  const struct {
    const char* label;
    std::string document;
  } cases[] = {
      {"a size changed", replaced(body, " 1048576 ", " 1048577 ") + tail},
      {"a name changed", replaced(body, "music", "musik") + tail},
      {"a line added", body + "patch 3 evil.thor 10 " + sha + "\n" + tail},
      {"a line removed",
       replaced(body, "patch 1 2026-12-01-data.thor 1048576 ab" + std::string(62, '0') + "\n", "") +
           tail},
      {"the sequence raised", replaced(body, "sequence 42", "sequence 43") + tail},
      {"the expiry moved", replaced(body, "2027-01-12", "2099-01-12") + tail},
  };
  const kolvex::PublicKey keys[] = {key.public_key()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = kolvex::parse_signed_patch_list(c.document);
    // Every edit leaves the grammar valid, so parsing succeeds and only verification can refuse.
    // The header cases show that the signature covers the sequence and the expiry as well as the
    // patch lines.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(kolvex::verify_signed_patch_list(*parsed, keys).error(), "signature does not match");
  }
}

TEST(SignedPatchList, RefusesEveryMalformedDocumentSayingWhy) {
  auto key = SecretKey::generate();
  const auto good = signed_document(key);
  const auto signature_line = good.substr(good.find("signature "));
  // The base64 signature is the last word of its line; once the line feed is dropped, it can be
  // searched for and replaced inside the document.
  auto signature = signature_line.substr(signature_line.rfind(' ') + 1);
  signature.pop_back();  // the line feed
  const std::string sha = std::string(64, '0');
  // Line numbers in the messages count from one in the edited document, so a case that inserts a
  // line moves later errors down by one. The size-cap case pads the document to exactly one byte
  // over max_signed_patch_list_size.
  const struct {
    const char* label;
    std::string document;
    // Compared as a prefix below, so the parser may add detail after this text.
    const char* error;
  } cases[] = {
      {"empty", "", "the document is empty"},
      {"another format", replaced(good, "list 1", "list 2"),
       "line 1: expected 'ormlyn signed patch list 1'"},
      {"no sequence", replaced(good, "sequence 42\n", ""),
       "line 2: missing sequence line before the expires line"},
      {"repeated sequence", replaced(good, "sequence 42\n", "sequence 42\nsequence 43\n"),
       "line 3: a repeated sequence line"},
      {"sequence with a sign", replaced(good, "sequence 42", "sequence +42"),
       "line 2: the sequence is not one unsigned 64-bit number"},
      {"sequence beyond 64 bits", replaced(good, "sequence 42", "sequence 18446744073709551616"),
       "line 2: the sequence is not one unsigned 64-bit number"},
      {"no expiry", replaced(good, "expires 2027-01-12T00:00:00Z\n", ""),
       "line 3: missing expires line before the patches"},
      {"repeated expiry",
       replaced(good, "expires 2027-01-12T00:00:00Z\n",
                "expires 2027-01-12T00:00:00Z\nexpires 2027-01-12T00:00:00Z\n"),
       "line 4: a repeated expires line"},
      {"expiry not in UTC form", replaced(good, "T00:00:00Z", "T00:00:00+01:00"),
       "line 3: the expiry is not a UTC time"},
      {"no such day", replaced(good, "2027-01-12", "2027-02-30"),
       "line 3: the expiry is not a UTC time"},
      {"unknown line", replaced(good, "sequence 42\n", "sequence 42\ncomment hello\n"),
       "line 3: unknown line 'comment hello'"},
      {"blank line", replaced(good, "sequence 42\n", "sequence 42\n\n"),
       "line 3: words must be separated by single spaces"},
      {"two spaces", replaced(good, "patch 1 ", "patch  1 "),
       "line 4: words must be separated by single spaces"},
      {"CRLF", replaced(good, "sequence 42\n", "sequence 42\r\n"),
       "line 2: the sequence is not one unsigned 64-bit number"},
      {"index with a leading zero", replaced(good, "patch 1 ", "patch 01 "),
       "line 4: the index '01' is not a number"},
      {"uppercase hash", replaced(good, " ab000", " AB000"),
       "line 4: the SHA-256 is not 64 lowercase hex digits"},
      {"patch line short of its hash", replaced(good, " ab" + std::string(62, '0'), ""),
       "line 4: a patch line needs index, file name, size and SHA-256"},
      {"truncated signature", replaced(good, signature, signature.substr(0, 80)),
       "line 6: the signature is not the base64 of 64 bytes"},
      {"malformed signature", replaced(good, signature, "!" + signature.substr(1)),
       "line 6: the signature is not the base64 of 64 bytes"},
      {"short key id", replaced(good, "signature ", "signature 0"),
       "line 6: the key id is not 16 lowercase hex digits"},
      {"second signature line", good + signature_line, "line 7: a second signature line"},
      {"text after the signature line", good + "patch 3 x.thor 1 " + sha + "\n",
       "line 7: text after the signature line"},
      {"no final line feed", good.substr(0, good.size() - 1),
       "line 6: the last line does not end with a line feed"},
      {"no signature", good.substr(0, good.find("signature ")), "missing signature line"},
      {"over the size cap",
       good + std::string(kolvex::max_signed_patch_list_size - good.size() + 1, 'x'),
       "the document exceeds 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = kolvex::parse_signed_patch_list(c.document);
    // ASSERT_FALSE returns from the whole test, so a case that unexpectedly parses ends the loop
    // and the cases after it go unchecked.
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
  }
}

TEST(SignedPatchList, ExpiresAtItsTime) {
  const auto list = sample_list();
  // The expiry instant itself counts as expired: one second before it gives no fault, and the
  // instant gives the message with the formatted expiry.
  EXPECT_FALSE(kolvex::expiry_fault(list, list.expires - seconds(1)));
  EXPECT_EQ(kolvex::expiry_fault(list, list.expires), "expired on 2027-01-12T00:00:00Z");
}

TEST(SignedPatchList, RefusesNamesAListCannotCarry) {
  auto key = SecretKey::generate();
  // The writer must refuse each of these names: an empty one, one with the space that separates
  // words, one with non-ASCII bytes inside, and one starting with byte 0xFF, which cannot begin a
  // UTF-8 sequence.
  for (std::string name : {"", "a b.thor",
                           "a\xC2\xA0"
                           "b.thor",
                           "\xFF.thor"}) {
    auto list = sample_list();
    list.patches[0].file_name = name;
    EXPECT_FALSE(kolvex::write_signed_patch_list(list, key)) << name;
  }
}

TEST(SigningKeyFile, IsTheOwnersAloneAndNeverOverwritten) {
  test_support::TempDir dir;
  const auto path = dir / "secret.key";
  auto key = SecretKey::generate();
  ASSERT_TRUE(kolvex::write_secret_key_file(path, key));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Only owner read and write may be set; masking with 0777 ignores the file-type bits of st_mode.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto line = test_support::read_file(path);
  EXPECT_EQ(line.size(), 89u);  // 64 bytes in base64 and a line feed

  // Writing to an existing path must fail, say that it exists, and leave the first key's bytes as
  // they were.
  auto again = kolvex::write_secret_key_file(path, SecretKey::generate());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("exists"), std::string::npos);
  EXPECT_EQ(test_support::read_file(path), line);

  auto read = kolvex::read_secret_key_file(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->public_key(), key.public_key());

  // Each mode adds one permission for group or others, and any one of them must make reading
  // refuse.
  for (auto mode : {0640, 0604, 0620}) {
    ::chmod(path.c_str(), mode);
    auto refused = kolvex::read_secret_key_file(path);
    ASSERT_FALSE(refused) << mode;
    EXPECT_NE(refused.error().find("are too open"), std::string::npos) << refused.error();
  }
}

TEST(SigningKeyFile, ErrorsNeverShowTheKey) {
  test_support::TempDir dir;
  auto key = SecretKey::generate();
  auto text = key.to_base64();
  // A key whose public half was changed, and one cut short.
  auto damaged = text;
  // Picks B when the character was A, so the character always changes while staying a valid base64
  // character.
  damaged[60] = damaged[60] == 'A' ? 'B' : 'A';
  for (const std::string& content : {damaged + "\n", text.substr(0, 40) + "\n"}) {
    const auto path = dir / "bad.key";
    test_support::write_file(path, content);
    ::chmod(path.c_str(), 0600);
    auto read = kolvex::read_secret_key_file(path);
    ASSERT_FALSE(read);
    // The error must not quote the file's first 20 characters, so no part of the key text leaks
    // into messages.
    EXPECT_EQ(read.error().find(content.substr(0, 20)), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("is not a secret key file"), std::string::npos) << read.error();
    std::filesystem::remove(path);
  }
}

TEST(SigningKey, PublicKeysReadOnlyInTheirCanonicalForm) {
  auto key = SecretKey::generate();
  // The canonical text is what to_base64 writes; public_key_from_base64 must accept it and give
  // back the same key.
  const auto text = kolvex::to_base64(key.public_key());
  EXPECT_EQ(*kolvex::public_key_from_base64(text), key.public_key());
  EXPECT_EQ(kolvex::key_id(key.public_key()).size(), 16u);
  // Refused spellings: one character short, an extra pad, a leading space, the right length but
  // not base64, and the final data character changed to B.
  for (std::string bad : {text.substr(0, 43), text + "=", " " + text, std::string(44, '!'),
                          text.substr(0, 42) + "B="}) {
    // The last case differs only in bits base64 leaves unused, unless the key's own
    // spelling ends that way.
    if (bad == text) continue;
    EXPECT_FALSE(kolvex::public_key_from_base64(bad)) << bad;
  }
}

}  // namespace
