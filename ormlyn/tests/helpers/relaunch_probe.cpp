// Stands in for a new launcher build in the self-update tests: records, in its working
// directory, the signals it started with blocked ("signals.txt", the SigBlk line of
// its status) and its arguments after the program path ("relaunched.txt", one per
// line, written under another name and renamed so a reader never sees part of it).

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::ifstream status("/proc/self/status");
  std::ofstream signals("signals.txt");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) signals << line << '\n';
  }
  {
    std::ofstream arguments("relaunched.tmp");
    for (int i = 1; i < argc; ++i) arguments << argv[i] << '\n';
  }
  return std::rename("relaunched.tmp", "relaunched.txt") == 0 ? 0 : 1;
}
