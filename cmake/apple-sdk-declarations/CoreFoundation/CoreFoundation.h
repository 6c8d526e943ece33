#pragma once
// CoreFoundation as the macOS SDK declares it: only what the macOS sources use, under
// the name of the header that declares it there. CF_ENUM types are enumerations with
// a fixed underlying type in C++.

// MacTypes.h
typedef unsigned char Boolean;
typedef unsigned int UInt32;

extern "C" {

// CFBase.h
typedef signed long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
void CFRelease(CFTypeRef cf);

// CFArray.h
typedef const struct __CFArray* CFArrayRef;
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// CFDictionary.h
typedef const struct __CFDictionary* CFDictionaryRef;
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

// CFNumber.h
typedef const struct __CFNumber* CFNumberRef;
enum CFNumberType : CFIndex { kCFNumberIntType = 9 };
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// CFString.h
typedef UInt32 CFStringEncoding;
enum CFStringBuiltInEncodings : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
}
