// Stands in for a disk that is slow to let go of files it is still writing: preloaded
// into a program under test, it makes each removal of a file whose name holds
// "slow-to-delete" take 100 ms. Every other call goes straight to the C library.

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

void delay_for(const char* path) {
  if (path && std::strstr(path, "slow-to-delete")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int remove(const char* path) {
  static const auto real = next<int (*)(const char*)>("remove");
  delay_for(path);
  return real(path);
}

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  delay_for(path);
  return real(path);
}

extern "C" int unlinkat(int directory, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  delay_for(path);
  return real(directory, path, flags);
}
