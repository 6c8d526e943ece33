// `ormlyn-tool verify CLIENT_DIR --manifest FILE [--public-key KEY]...`: checks a client
// folder against the client manifest of its published release and prints what is
// damaged and what the player added; 0 when all is sound, 1 otherwise.

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "repair/manifest_document.hpp"
#include "repair/verify_client.hpp"

namespace ormlyn::tool {

void add_verify_command(command_line::Command& program) {
  auto& verify = program.add_subcommand(
      "verify", "Check a client folder against its published client manifest");
  struct Options {
    std::string client;
    std::string manifest;
    std::vector<std::string> keys;
  };
  // Shared with the action lambda, which runs after parsing and reads the values parsed into these
  // fields.
  auto options = std::make_shared<Options>();
  verify.add_option("CLIENT_DIR", options->client, "Client directory")
      .required()
      .must_exist(command_line::Existing::Directory);
  verify.add_option("--manifest", options->manifest, "The client manifest (client.manifest)")
      .required();
  // Each occurrence appends one key; with none, read_client_manifest receives an empty list.
  verify.add_option("--public-key,--key", options->keys,
                    "Public key whose signature the manifest must carry (repeatable)");
  verify.set_action([options] {
    // Stays true if the lambda fails before verifying, but then the nonzero status decides the
    // result.
    bool sound = true;
    int status = report_failure([&]() -> Result<void> {
      std::vector<kolvex::PublicKey> keys;
      for (const auto& text : options->keys) {
        auto key = kolvex::public_key_from_base64(text);
        // A key that cannot be decoded fails the command before the manifest is read.
        if (!key) return fail(Error(key.error()).context("--key"));
        keys.push_back(*key);
      }
      auto manifest = repair::read_client_manifest(options->manifest, keys);
      if (!manifest) return fail(std::move(manifest.error()));
      // At least two workers, even where hardware_concurrency reports 0 or 1.
      asio::thread_pool workers(std::max(2u, std::thread::hardware_concurrency()));
      const auto findings = repair::verify_client(options->client, *manifest, workers);
      // Joined before the findings are printed, so no work posted to the pool is still running.
      workers.join();
      for (const auto& line : repair::describe_findings(findings, *manifest)) {
        std::cout << line << '\n';
      }
      std::size_t entries = 0;
      // Entries are summed over all archives; for example, archives of 10 and 5 entries print "2
      // archives (15 entries)".
      for (const auto& archive : manifest->archives) entries += archive.entries.size();
      std::cout << manifest->archives.size() << " archives (" << entries << " entries) and "
                << manifest->files.size()
                << " files checked: " << (findings.sound() ? "all sound" : "damaged") << '\n';
      sound = findings.sound();
      return {};
    });
    // A failure's status wins; otherwise 0 when all is sound and 1 when anything is damaged.
    return status != 0 ? status : sound ? 0 : 1;
  });
}

}  // namespace ormlyn::tool
