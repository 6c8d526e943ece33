#pragma once
// Objective-C from plain C++: class and selector lookup, message sends, classes
// made at run time, strings and autorelease pools. No Objective-C header is
// included: the handful of runtime functions are declared here with C linkage, so
// that the backend builds with any C++ compiler against Apple's runtime or the GNU
// one. What differs between the two runtimes (how a send finds its function, what a
// process and a thread must do first) lives in objc_runtime_apple.cpp and
// objc_runtime_gnu.cpp, one of which the build links.
//
// Every selector sent goes through `Selector`, which accepts only the names of
// selector_table.hpp: a selector missing from the table does not compile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/cocoa/selector_table.hpp"

namespace ormlyn::platform::cocoa {

struct ObjcObject;
struct ObjcSelector;
using Id = ObjcObject*;  // objects and classes alike
using Sel = ObjcSelector*;
using Imp = void (*)();

// NSInteger, NSUInteger and CGFloat on 64-bit systems.
using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;

struct NSPoint {
  CGFloat x = 0;
  CGFloat y = 0;
};
struct NSSize {
  CGFloat width = 0;
  CGFloat height = 0;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
};

// The runtime's own functions, the same on both runtimes.
extern "C" {
Id objc_getClass(const char* name);
Id objc_lookUpClass(const char* name);
Sel sel_registerName(const char* name);
const char* sel_getName(Sel selector);
Id objc_allocateClassPair(Id superclass, const char* name, std::size_t extra_bytes);
void objc_registerClassPair(Id cls);
bool class_addMethod(Id cls, Sel name, Imp implementation, const char* types);
bool class_addIvar(Id cls, const char* name, std::size_t size, std::uint8_t log2_alignment,
                   const char* types);
void* class_getInstanceVariable(Id cls, const char* name);
std::ptrdiff_t ivar_getOffset(void* ivar);
void* objc_getProtocol(const char* name);
bool class_addProtocol(Id cls, void* protocol);
void* class_getInstanceMethod(Id cls, Sel name);
const char* method_getTypeEncoding(void* method);
}

namespace runtime {
// The function that answers `selector` for `receiver`, to be called with the exact
// C signature of the method. `large_struct_result`: the method returns a structure
// of more than 16 bytes (an NSRect), which Apple's x86-64 runtime sends differently.
Imp method_for(Id receiver, Sel selector, bool large_struct_result);
// Once per process, on the main thread, before the first class is used.
void start_process();
// Before a thread that Foundation did not start uses any object.
void enter_thread();
}  // namespace runtime

// A selector of the table; its name is checked against the table while compiling.
class Selector {
 public:
  consteval Selector(const char* name) : name_(name) {
    if (!selector_listed(name_)) throw "selector missing from selector_table.hpp";
  }
  Sel get() const { return sel_registerName(name_); }

 private:
  const char* name_;
};

// Structures over 16 bytes (NSRect) are returned through memory on x86-64.
template <class R>
struct OverSixteenBytes : std::bool_constant<(sizeof(R) > 16)> {};
template <class R>
constexpr bool is_large_struct = std::conjunction_v<std::is_class<R>, OverSixteenBytes<R>>;

// Sends with the exact C signature R(Id, Sel, A...): the arguments' types must be
// those of the method's declaration (NSInteger, CGFloat, NSRect, ...).
template <class R = void, class... A>
R send_selector(Id receiver, Sel sel, A... arguments) {
  auto function = reinterpret_cast<R (*)(Id, Sel, A...)>(
      runtime::method_for(receiver, sel, is_large_struct<R>));
  return function(receiver, sel, arguments...);
}
template <class R = void, class... A>
R send(Id receiver, Selector selector, A... arguments) {
  return send_selector<R>(receiver, selector.get(), arguments...);
}

// The class named so; nullptr when no loaded library defines it.
inline Id cls(const char* name) {
  return objc_lookUpClass(name);
}

// A class made at run time: its methods are C++ functions taking (self, _cmd, ...),
// and each object carries one C++ pointer. Made once per process under its name.
class ClassBuilder {
 public:
  // A class of that name made before is taken as it is.
  ClassBuilder(const char* name, const char* superclass);
  template <class R, class... A>
  ClassBuilder& method(Selector selector, R (*function)(Id, Sel, A...), const char* types) {
    add(selector, reinterpret_cast<Imp>(function), types);
    return *this;
  }
  // Declared only when the runtime knows the protocol: conformance is never checked
  // by AppKit or WebKit, which ask respondsToSelector: instead.
  ClassBuilder& protocol(const char* name);
  Id finish();

 private:
  void add(Selector selector, Imp function, const char* types);
  const char* name_;
  Id cls_ = nullptr;
};

// The C++ pointer that objects of a built class carry.
void set_pointer(Id object, void* pointer);
void* pointer_of(Id object);
template <class T>
T* get_pointer(Id object) {
  return static_cast<T*>(pointer_of(object));
}

// The encoding of BOOL in method types, which differs between runtimes and CPUs.
const char* bool_encoding();

// An NSString, autoreleased.
Id ns_string(std::string_view text);
// The UTF-8 text of an NSString; empty for nil.
std::string utf8(Id string);

// Objects autoreleased while it lives are released when it ends.
class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  Id pool_;
};

// Holds one reference of an object and releases it on destruction.
class Retained {
 public:
  Retained() = default;
  // Takes over a reference the caller owns (from alloc/init, new, copy).
  static Retained adopt(Id object) {
    Retained r;
    r.object_ = object;
    return r;
  }
  // Adds a reference of its own.
  static Retained retain(Id object);
  Retained(Retained&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Retained& operator=(Retained&& other) noexcept;
  Retained(const Retained&) = delete;
  Retained& operator=(const Retained&) = delete;
  ~Retained() { reset(); }
  void reset();
  Id get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Id object_ = nullptr;
};

}  // namespace ormlyn::platform::cocoa
