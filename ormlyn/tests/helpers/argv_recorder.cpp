// Stands in for the game client in the child process tests. Writes what it started
// with into the file named by KAVRENOR_TEST_RECORD, as NUL-terminated records, so any
// byte an argument may hold survives:
//   "arg=" and each argument, argv[0] first
//   "cwd=" and the working directory
//   "env:NAME=" and the value of each variable named in KAVRENOR_TEST_RECORD_ENV
//     (names separated by commas; an unset variable is left out)
//   "sigblk=" and the blocked-signal mask (the SigBlk field of /proc/self/status)
// The file is written under another name and renamed, so a reader never sees part of it.
// Then, when KAVRENOR_TEST_RELEASE names a file, it waits until that file exists (at
// most a minute, so a failed test leaves no process behind for long) before it exits.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

void record(std::ofstream& out, const std::string& key, const std::string& value) {
  out << key << value << '\0';
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string blocked_signals() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const char* record_path = std::getenv("KAVRENOR_TEST_RECORD");
  if (!record_path) return 2;
  const std::string temporary = std::string(record_path) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    for (int i = 0; i < argc; ++i) record(out, "arg=", argv[i]);
    record(out, "cwd=", std::filesystem::current_path().string());
    std::istringstream names(env_or_empty("KAVRENOR_TEST_RECORD_ENV"));
    for (std::string name; std::getline(names, name, ',');) {
      if (const char* value = std::getenv(name.c_str())) record(out, "env:" + name + "=", value);
    }
    record(out, "sigblk=", blocked_signals());
    if (!out.flush()) return 1;
  }
  if (std::rename(temporary.c_str(), record_path) != 0) return 1;

  if (const char* release = std::getenv("KAVRENOR_TEST_RELEASE")) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return 0;
}
