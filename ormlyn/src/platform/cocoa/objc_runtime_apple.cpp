// Apple's Objective-C runtime: every send goes through objc_msgSend, cast to the
// method's signature, except structure results of more than 16 bytes on x86-64,
// which go through objc_msgSend_stret. arm64 has no such variant: looking it up at
// run time keeps one file for both halves of a universal build.

#include <dlfcn.h>

#include "platform/cocoa/objc.hpp"

extern "C" void objc_msgSend();

namespace ormlyn::platform::cocoa::runtime {

Imp method_for(Id, Sel, bool large_struct_result) {
  static const Imp struct_send = reinterpret_cast<Imp>(dlsym(RTLD_DEFAULT, "objc_msgSend_stret"));
  if (large_struct_result && struct_send) return struct_send;
  return &objc_msgSend;
}

// Foundation needs no registration of the process or of threads.
void start_process() {}
void enter_thread() {}

}  // namespace ormlyn::platform::cocoa::runtime
