#pragma once
// objc/message.h as the macOS SDK declares it, with OBJC_OLD_DISPATCH_PROTOTYPES off as
// it is by default: only what the Cocoa backend uses. Its callers cast it to the exact
// signature of each method.
#include <objc/objc.h>

extern "C" {
void objc_msgSend(void);
}
