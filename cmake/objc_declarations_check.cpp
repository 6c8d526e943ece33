// Compiled by scripts/check-mac only. objc.hpp and objc_runtime_apple.cpp declare the
// Objective-C runtime's functions themselves, for Apple's runtime and the GNU one
// alike; here each is compared with Apple's declaration from apple-sdk-declarations/.
// One translation unit cannot declare a C function twice with different types, so
// Apple's declarations are renamed on the way in. Both must be called alike: the same
// parameters and result, where any pointer stands for any other (Apple's id, Class,
// SEL, Ivar and ours are distinct types of the same pointer) and bool for BOOL.

#define objc_getClass apple_objc_getClass
#define objc_lookUpClass apple_objc_lookUpClass
#define sel_registerName apple_sel_registerName
#define sel_getName apple_sel_getName
#define objc_allocateClassPair apple_objc_allocateClassPair
#define objc_registerClassPair apple_objc_registerClassPair
#define class_addMethod apple_class_addMethod
#define class_addIvar apple_class_addIvar
#define class_getInstanceVariable apple_class_getInstanceVariable
#define ivar_getOffset apple_ivar_getOffset
#define objc_getProtocol apple_objc_getProtocol
#define class_addProtocol apple_class_addProtocol
#define class_getInstanceMethod apple_class_getInstanceMethod
#define method_getTypeEncoding apple_method_getTypeEncoding
#include <objc/message.h>
#include <objc/runtime.h>
#undef objc_getClass
#undef objc_lookUpClass
#undef sel_registerName
#undef sel_getName
#undef objc_allocateClassPair
#undef objc_registerClassPair
#undef class_addMethod
#undef class_addIvar
#undef class_getInstanceVariable
#undef ivar_getOffset
#undef objc_getProtocol
#undef class_addProtocol
#undef class_getInstanceMethod
#undef method_getTypeEncoding

#include <type_traits>

#include "platform/cocoa/objc.hpp"

namespace {

namespace cocoa = ormlyn::platform::cocoa;

template <class T>
struct Passed {
  using type = T;
};
template <class T>
struct Passed<T*> {
  using type = void*;
};
template <>
struct Passed<signed char> {
  using type = bool;
};
template <class R, class... A>
struct Passed<R(A...)> {
  using type = Passed<R>::type(typename Passed<A>::type...);
};

template <class Apple, class Ours>
constexpr bool called_alike =
    std::is_same_v<typename Passed<Apple>::type, typename Passed<Ours>::type>;

#define CALLED_ALIKE(name)                                                   \
  static_assert(called_alike<decltype(apple_##name), decltype(cocoa::name)>, \
                #name " is not Apple's")
CALLED_ALIKE(objc_getClass);
CALLED_ALIKE(objc_lookUpClass);
CALLED_ALIKE(sel_registerName);
CALLED_ALIKE(sel_getName);
CALLED_ALIKE(objc_allocateClassPair);
CALLED_ALIKE(objc_registerClassPair);
CALLED_ALIKE(class_addMethod);
CALLED_ALIKE(class_addIvar);
CALLED_ALIKE(class_getInstanceVariable);
CALLED_ALIKE(ivar_getOffset);
CALLED_ALIKE(objc_getProtocol);
CALLED_ALIKE(class_addProtocol);
CALLED_ALIKE(class_getInstanceMethod);
CALLED_ALIKE(method_getTypeEncoding);

// objc_runtime_apple.cpp hands out objc_msgSend as the runtime's Imp.
static_assert(std::is_same_v<decltype(&objc_msgSend), cocoa::Imp>);

}  // namespace
