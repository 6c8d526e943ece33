// `kolvex plist keygen`, `plist add --sign`, `plist sign` and `plist verify`, run as
// operators run them: a key that stays the owner's, a signed list that follows the
// list, and every fault of a publication found before upload.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kolvex/thor/signed_patch_list.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A publication folder: a key, its public half, and two patch files.
struct Publication {
  // dir comes first so that the paths below, built from it, see it initialized.
  test_support::TempDir dir;
  fs::path key = dir / "signing.key";
  fs::path list = dir / "patch.txt";
  fs::path signed_list = dir / "patch.txt.signed";
  std::string public_key;

  Publication() {
    // keygen writes the secret key file and prints the public key as the first line of standard
    // output.
    auto made = run_kolvex({"plist", "keygen", key.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    public_key = made.out.substr(0, made.out.find('\n'));
    test_support::write_file(dir / "a.thor", std::string(1000, 'a'));
    test_support::write_file(dir / "b.thor", std::string(3000, 'b'));
  }

  test_support::ProgramResult verify() {
    return run_kolvex({"plist", "verify", "--public-key", public_key, list.string()});
  }
  // Key id of whatever public_key now holds, which a test may replace.
  std::string key_id() { return kolvex::key_id(*kolvex::public_key_from_base64(public_key)); }
  // Parses the signed list written beside the list. On failure it records the failure and returns
  // an empty document.
  kolvex::SignedPatchList document() {
    auto parsed = kolvex::parse_signed_patch_list(test_support::read_file(signed_list));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? parsed->list : kolvex::SignedPatchList{};
  }
};

TEST(PlistSigning, KeygenPrintsOnlyThePublicKeyAndKeepsTheSecretTheOwners) {
  Publication p;
  ASSERT_TRUE(kolvex::public_key_from_base64(p.public_key)) << p.public_key;
  // Standard output is for scripts: the public key alone. The key id goes to people.
  auto made = run_kolvex({"plist", "keygen", (p.dir / "second.key").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // Drops the final character. The next check proves the output was that one line and its newline,
  // nothing more.
  const auto second = made.out.substr(0, made.out.size() - 1);
  EXPECT_EQ(made.out, second + "\n");
  const auto second_id = kolvex::key_id(*kolvex::public_key_from_base64(second));
  // The key id goes only to standard error.
  EXPECT_NE(made.err.find("key id " + second_id), std::string::npos) << made.err;
  auto shown = run_kolvex({"plist", "pubkey", p.key.string()});
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  // pubkey prints the public key and then the key id, both on standard output.
  EXPECT_EQ(shown.out, p.public_key + "\nkey id " + p.key_id() + "\n");
  struct stat status {};
  ASSERT_EQ(::stat(p.key.c_str(), &status), 0);
  // Only the owner may read and write the secret key file.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto secret = test_support::read_file(p.key);

  // keygen onto an existing key fails with exit 1 and leaves the file as it was.
  auto again = run_kolvex({"plist", "keygen", p.key.string()});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(test_support::read_file(p.key), secret);

  // Every command that reads the secret, failing or not, keeps it out of its output.
  auto added = run_kolvex({"plist", "add", "--sign", p.key.string(), p.list.string(), "a.thor"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  // Re-signs the unchanged list, here through --key.
  auto signed_again = run_kolvex({"plist", "sign", "--key", p.key.string(), p.list.string()});
  ASSERT_EQ(signed_again.exit_status, 0) << signed_again.err;
  // The key file's text without its final newline. Its first 16 characters stand for the secret in
  // the search below.
  const auto secret_text = secret.substr(0, secret.size() - 1);
  for (const auto* output :
       {&again.out, &again.err, &added.out, &added.err, &signed_again.out, &signed_again.err}) {
    EXPECT_EQ(output->find(secret_text.substr(0, 16)), std::string::npos) << *output;
  }

  ::chmod(p.key.c_str(), 0644);
  EXPECT_EQ(run_kolvex({"plist", "pubkey", p.key.string()}).exit_status, 1);
  const auto before = test_support::read_file(p.list);
  auto refused = run_kolvex({"plist", "add", "--sign", p.key.string(), p.list.string(), "b.thor"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("are too open"), std::string::npos) << refused.err;
  EXPECT_EQ(test_support::read_file(p.list), before);
}

TEST(PlistSigning, AddSignsEachPublicationUnderTheNextSequence) {
  Publication p;
  for (const char* name : {"a.thor", "b.thor"}) {
    // Each signed add raises the sequence by one, so two adds end at 2, each with an expiry three
    // days ahead.
    auto added = run_kolvex(
        {"plist", "add", "--sign", p.key.string(), "--expires", "3", p.list.string(), name});
    ASSERT_EQ(added.exit_status, 0) << added.err;
  }
  auto document = p.document();
  EXPECT_EQ(document.sequence, 2u);
  ASSERT_EQ(document.patches.size(), 2u);
  EXPECT_EQ(document.patches[1].index, 2u);
  EXPECT_EQ(document.patches[1].file_name, "b.thor");
  EXPECT_EQ(document.patches[1].size, 3000u);
  // The signed size and digest agree with a fresh hash of b.thor.
  EXPECT_EQ(*kolvex::sha256_of_file(p.dir / "b.thor"),
            (kolvex::FileDigest{3000, document.patches[1].sha256}));
  const auto in_three_days = std::chrono::system_clock::now() + std::chrono::days(3);
  // The expiry lies within a minute of now plus three days, allowing for the time the runs took.
  EXPECT_LT(std::chrono::abs(document.expires - in_three_days), std::chrono::minutes(1));

  auto verified = p.verify();
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(": sequence 2, 2 patches, expires "), std::string::npos);
  EXPECT_NE(
      verified.out.find("signed with " + p.public_key + " (key id " + p.key_id() + "): 0 faults"),
      std::string::npos)
      << verified.out;

  auto resigned =
      run_kolvex({"plist", "sign", "--key", p.key.string(), "--sequence", "40", p.list.string()});
  ASSERT_EQ(resigned.exit_status, 0) << resigned.err;
  EXPECT_EQ(p.document().sequence, 40u);
  // --secret-key works like --key. Without --sequence the number goes one above the current, 40 to
  // 41.
  resigned = run_kolvex({"plist", "sign", "--secret-key", p.key.string(), p.list.string()});
  ASSERT_EQ(resigned.exit_status, 0) << resigned.err;
  EXPECT_EQ(p.document().sequence, 41u);

  // Lower than what launchers already accepted: refused, unless forced.
  auto lowered = run_kolvex(
      {"plist", "sign", "--secret-key", p.key.string(), "--sequence", "3", p.list.string()});
  EXPECT_EQ(lowered.exit_status, 1);
  EXPECT_NE(lowered.err.find("'" + p.signed_list.string() + "' is at sequence 41"),
            std::string::npos)
      << lowered.err;
  EXPECT_NE(lowered.err.find("refuses sequence 3 (--force"), std::string::npos) << lowered.err;
  EXPECT_EQ(p.document().sequence, 41u);
  // --force lets the lower sequence through.
  lowered = run_kolvex({"plist", "sign", "--secret-key", p.key.string(), "--sequence", "3",
                        "--force", p.list.string()});
  ASSERT_EQ(lowered.exit_status, 0) << lowered.err;
  EXPECT_EQ(p.document().sequence, 3u);
}

// Patches kept apart from the list (retired locally, or on a CDN's origin folder):
// every command that reads them takes --patches, and a missing one is named with the
// folder it was looked for in.
TEST(PlistSigning, PatchFilesFromAnotherFolder) {
  Publication p;
  const auto patches = p.dir / "patches";
  fs::create_directories(patches);
  // a.thor now exists only in the patches folder.
  fs::rename(p.dir / "a.thor", patches / "a.thor");
  const auto key = p.key.string();
  const auto list = p.list.string();
  auto added = run_kolvex(
      {"plist", "add", "--secret-key", key, "--patches", patches.string(), list, "a.thor"});
  // The signed list records a.thor's 1000 bytes, read from the patches folder.
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(p.document().patches.at(0).size, 1000u);

  // Without --patches the patch is looked for beside the list, whose folder the message names.
  // says is searched for on standard error only for a failing sign.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error, else on standard output
  } cases[] = {
      {{"plist", "sign", "--secret-key", key, list},
       1,
       "Patch file 'a.thor' not found in '" + p.dir.path().string() + "'"},
      {{"plist", "sign", "--secret-key", key, "--patches", patches.string(), list},
       0,
       "sequence 2, 1 patch, "},
      {{"plist", "verify", "--public-key", p.public_key, list},
       1,
       "Patch file 'a.thor' not found in '" + p.dir.path().string() + "'"},
      {{"plist", "verify", "--public-key", p.public_key, "--patches", patches.string(), list},
       0,
       "sequence 2, 1 patch, "},
  };
  for (const auto& c : cases) {
    // Status alone tells the cases apart: each failing case is the one without --patches.
    SCOPED_TRACE(c.args[1] + (c.status ? " without --patches" : " with --patches"));
    auto result = run_kolvex(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    // verify reports its faults on standard output even when it fails, unlike sign.
    const auto& said = c.status && c.args[1] == "sign" ? result.err : result.out;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

TEST(PlistSigning, NothingIsWrittenWhenAListedFileIsMissing) {
  Publication p;
  // c.thor was never written.
  auto added = run_kolvex({"plist", "add", "--sign", p.key.string(), p.list.string(), "c.thor"});
  EXPECT_EQ(added.exit_status, 1);
  EXPECT_NE(added.err.find("c.thor"), std::string::npos) << added.err;
  // A failed add --sign creates neither the list nor the signed list.
  EXPECT_FALSE(fs::exists(p.list));
  EXPECT_FALSE(fs::exists(p.signed_list));
}

TEST(PlistSigning, RefusesToGuessASequenceOverADamagedSignedList) {
  Publication p;
  test_support::write_file(p.list, "1 a.thor\n");
  test_support::write_file(p.signed_list, "not a signed list\n");
  // The signed list cannot be parsed, so its sequence is unknown, and sign asks for --sequence
  // rather than pick one.
  auto refused = run_kolvex({"plist", "sign", "--key", p.key.string(), p.list.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("give --sequence"), std::string::npos) << refused.err;
  // The damaged document is left untouched.
  EXPECT_EQ(test_support::read_file(p.signed_list), "not a signed list\n");
}

TEST(PlistSigning, VerifyNamesEachFault) {
  // Each case signs a two-patch publication, spoils one thing, and expects verify to exit 1 and
  // name that fault on standard output.
  const struct {
    const char* label;
    void (*spoil)(Publication&);
    const char* fault;
  } cases[] = {
      {"a file changed, same size",
       [](Publication& p) { test_support::write_file(p.dir / "a.thor", std::string(1000, 'x')); },
       "a.thor': its SHA-256 differs from the signed list's"},
      {"a file grown",
       [](Publication& p) { test_support::write_file(p.dir / "b.thor", std::string(3001, 'b')); },
       "b.thor': 3001 bytes, the signed list says 3000"},
      {"a file missing", [](Publication& p) { fs::remove(p.dir / "a.thor"); }, "a.thor"},
      {"another key",
       [](Publication& p) {
         // A fresh key pair's public half, unrelated to the signer.
         p.public_key = kolvex::to_base64(kolvex::SecretKey::generate().public_key());
       },
       "signed by an unknown key: key id "},
      {"the list edited after signing",
       [](Publication& p) { test_support::write_file(p.list, "1 a.thor\n"); },
       "lists other patches than its signed list"},
      {"expired",
       [](Publication& p) {
         auto text = test_support::read_file(p.signed_list);
         // Position just after "expires ". The expected message shows the four characters there
         // are the year, so writing 2001 makes the document expired.
         const auto at = text.find("expires ") + 8;
         test_support::write_file(p.signed_list, text.replace(at, 4, "2001"));
       },
       "expired on 2001-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Publication p;
    // Two signed adds give a list of a.thor and b.thor.
    for (const char* name : {"a.thor", "b.thor"}) {
      auto added = run_kolvex({"plist", "add", "--sign", p.key.string(), p.list.string(), name});
      ASSERT_EQ(added.exit_status, 0) << added.err;
    }
    c.spoil(p);
    auto verified = p.verify();
    EXPECT_EQ(verified.exit_status, 1);
    EXPECT_NE(verified.out.find(c.fault), std::string::npos) << verified.out << verified.err;
  }
  // A key the document was not signed with is named both ways.
  Publication p;
  auto added = run_kolvex({"plist", "add", "--sign", p.key.string(), p.list.string(), "a.thor"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  const auto signer = p.key_id();
  // The public key is swapped after signing, so key_id now derives from the wrong key while the
  // message must still name the signer's id first.
  p.public_key = kolvex::to_base64(kolvex::SecretKey::generate().public_key());
  auto verified = p.verify();
  EXPECT_NE(verified.out.find("signed by an unknown key: key id " + signer + ", not " +
                              p.public_key + " (key id " + p.key_id() + ")"),
            std::string::npos)
      << verified.out;
}

}  // namespace
