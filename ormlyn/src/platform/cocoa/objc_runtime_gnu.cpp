// The GNU Objective-C runtime (gcc's libobjc) with GNUstep: a send looks its
// function up with objc_msg_lookup and calls it, structure results included; the
// process and every thread not started by Foundation register with GNUstep first.

#include <errno.h>

#include "platform/cocoa/objc.hpp"

extern char** environ;

extern "C" {
ormlyn::platform::cocoa::Imp objc_msg_lookup(ormlyn::platform::cocoa::Id receiver,
                                             ormlyn::platform::cocoa::Sel selector);
void GSInitializeProcess(int argc, char** argv, char** envp);
bool GSRegisterCurrentThread();
}

namespace ormlyn::platform::cocoa::runtime {

Imp method_for(Id receiver, Sel selector, bool) {
  return objc_msg_lookup(receiver, selector);
}

void start_process() {
  // GNUstep takes the process name (its defaults domain) from argv[0].
  static char* argv[] = {program_invocation_name, nullptr};
  GSInitializeProcess(1, argv, environ);
}

void enter_thread() {
  GSRegisterCurrentThread();  // false when the thread is known already
}

}  // namespace ormlyn::platform::cocoa::runtime
