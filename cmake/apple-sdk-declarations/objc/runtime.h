/*
 * Declares the part of Apple's Objective-C runtime that the Cocoa backend uses to find classes and
 * build new ones while the program runs: allocate a class pair, add methods, instance variables
 * and protocols, register it, then read instance-variable offsets and method type encodings.
 */
#pragma once
// objc/runtime.h as the macOS SDK declares it: only what the Cocoa backend uses.
#include <objc/objc.h>
#include <stddef.h>
#include <stdint.h>

typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;
// Protocol names the object struct itself, so a Protocol* is an objc_object pointer.
typedef struct objc_object Protocol;

extern "C" {
id objc_getClass(const char* name);
Class objc_lookUpClass(const char* name);
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment,
                   const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
ptrdiff_t ivar_getOffset(Ivar v);
Protocol* objc_getProtocol(const char* name);
BOOL class_addProtocol(Class cls, Protocol* protocol);
Method class_getInstanceMethod(Class cls, SEL name);
const char* method_getTypeEncoding(Method m);
}
