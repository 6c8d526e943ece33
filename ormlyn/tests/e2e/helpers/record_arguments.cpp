// Stands in for the game and the setup program: writes its arguments, one per line
// after argv[0], to "<argv[0]>.args" next to itself (created when it starts), then
// waits while "<argv[0]>.hold" exists, so that a test decides when it ends.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  {
    std::ofstream out(self + ".args.part", std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::rename((self + ".args.part").c_str(), (self + ".args").c_str());
  const std::string hold = self + ".hold";
  for (int waited = 0; ::access(hold.c_str(), F_OK) == 0 && waited < 600; ++waited) {
    ::usleep(100'000);
  }
  return 0;
}
