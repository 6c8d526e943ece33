/*
 * Implements objc.hpp's helpers on the runtime's C functions. ClassBuilder registers a class once,
 * with one pointer-sized ivar. set_pointer and pointer_of reach that ivar through an offset cached
 * per class. The string, pool and reference helpers are single message sends.
 */
#include "platform/cocoa/objc.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ormlyn::platform::cocoa {
namespace {

constexpr const char* pointer_ivar = "cpp";
constexpr NSUInteger utf8_encoding = 4;  // NSUTF8StringEncoding

// Offsets of the pointer ivar, by class: built classes are few and never change.
std::mutex offsets_mutex;
std::unordered_map<Id, std::ptrdiff_t>& pointer_offsets() {
  static std::unordered_map<Id, std::ptrdiff_t> offsets;
  return offsets;
}

// Asks the object for its class, looks up the ivar offset once per class under the mutex, then
// returns the object's address plus that offset; with an offset of 8, the slot is at object+8.
void** pointer_slot(Id object) {
  Id cls = send<Id>(object, "class");
  std::lock_guard lock(offsets_mutex);
  auto& offsets = pointer_offsets();
  auto found = offsets.find(cls);
  if (found == offsets.end()) {
    found =
        offsets.emplace(cls, ivar_getOffset(class_getInstanceVariable(cls, pointer_ivar))).first;
  }
  return reinterpret_cast<void**>(reinterpret_cast<char*>(object) + found->second);
}

}  // namespace

ClassBuilder::ClassBuilder(const char* name, const char* superclass) : name_(name) {
  // When the name already exists, cls_ stays null: every later builder call does nothing, and
  // finish returns the existing class.
  if (objc_lookUpClass(name)) return;  // a second registration of a name crashes
  cls_ = objc_allocateClassPair(objc_getClass(superclass), name, 0);
  // Alignment is given as log2, so 3 means 8 bytes; "^v" encodes void*. Ivars can only be added
  // before the class pair is registered.
  class_addIvar(cls_, pointer_ivar, sizeof(void*), 3, "^v");
}

void ClassBuilder::add(Selector selector, Imp function, const char* types) {
  if (cls_) class_addMethod(cls_, selector.get(), function, types);
}

ClassBuilder& ClassBuilder::protocol(const char* name) {
  if (cls_) {
    if (void* found = objc_getProtocol(name)) class_addProtocol(cls_, found);
  }
  return *this;
}

Id ClassBuilder::finish() {
  if (!cls_) return objc_lookUpClass(name_);
  objc_registerClassPair(cls_);
  return cls_;
}

void set_pointer(Id object, void* pointer) {
  *pointer_slot(object) = pointer;
}

void* pointer_of(Id object) {
  return *pointer_slot(object);
}

const char* bool_encoding() {
  // The encoding the runtime gives BOOL results: c on Apple's x86-64, B on arm64,
  // C on the GNU runtime. Taken from a known BOOL method rather than assumed.
  static const std::string encoding = [] {
    void* method = class_getInstanceMethod(cls("NSObject"), sel_registerName("isProxy"));
    const char* types = method ? method_getTypeEncoding(method) : nullptr;
    // Keeps only the first character, which is the return type's code; "c" is used when no
    // encoding is found.
    return std::string(types && *types ? types : "c", 1);
  }();
  return encoding.c_str();
}

Id ns_string(std::string_view text) {
  Id string = send<Id>(cls("NSString"), "alloc");
  string = send<Id>(string, "initWithBytes:length:encoding:", static_cast<const void*>(text.data()),
                    static_cast<NSUInteger>(text.size()), utf8_encoding);
  // The caller gets an object owned by the innermost pool, so a pool must be in place.
  return send<Id>(string, "autorelease");
}

std::string utf8(Id string) {
  if (!string) return {};
  const char* text = send<const char*>(string, "UTF8String");
  return text ? std::string(text) : std::string();
}

AutoreleasePool::AutoreleasePool() : pool_(send<Id>(cls("NSAutoreleasePool"), "new")) {}

AutoreleasePool::~AutoreleasePool() {
  send(pool_, "drain");
}

Retained Retained::retain(Id object) {
  return adopt(object ? send<Id>(object, "retain") : nullptr);
}

Retained& Retained::operator=(Retained&& other) noexcept {
  // Without this guard, a self-move would release the object before taking it over.
  if (this != &other) {
    reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

void Retained::reset() {
  if (object_) send(object_, "release");
  object_ = nullptr;
}

}  // namespace ormlyn::platform::cocoa
