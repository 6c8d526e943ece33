#pragma once
// objc/objc.h as the macOS SDK declares it, with OBJC_OLD_DISPATCH_PROTOTYPES off as it
// is by default: only what the Cocoa backend uses.

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);

// C's bool on arm64 (the compiler defines __OBJC_BOOL_IS_BOOL), signed char on x86-64.
#if __OBJC_BOOL_IS_BOOL
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif

extern "C" {
const char* sel_getName(SEL sel);
SEL sel_registerName(const char* str);
}
