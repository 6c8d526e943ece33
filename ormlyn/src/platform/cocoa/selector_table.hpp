/*
 * Lists, as constexpr data, every selector name the backend may use, each with an owner and a
 * declaration text, and provides selector_listed to search the list. The Selector constructor in
 * objc.hpp is consteval and calls selector_listed on its argument. A name absent from the table
 * therefore makes the constructor throw during constant evaluation, and the send that named it
 * fails to build. Only the name column takes part in that check; owner and declaration are text
 * for people and tests. A new send needs its row added here before it compiles.
 */
#pragma once
// Every selector the Cocoa backend sends or implements, once, with the class or
// protocol it belongs to and its declaration as Apple's headers give it. Checking the
// backend against a new SDK is one read of this table; a send whose selector is
// missing here does not compile (objc.hpp), and the web view's tests check that the
// WebKit selectors sent are exactly the WebKit rows.
//
// Owners in parentheses are the backend's own classes, which implement the selector
// for AppKit or WebKit to call. Where one selector goes to several classes, the
// owner names each.

#include <string_view>

namespace ormlyn::platform::cocoa {

// One row of the table. All three fields are string_views over string literals, so the array is a
// literal type usable in constant evaluation, needs no allocation, and its views stay valid for
// the whole program.
struct SelectorEntry {
  // Free text that nothing in this file parses. It may be one class, several classes joined by ",
  // ", or a backend class in parentheses followed by the class or protocol it serves. Values can
  // repeat across rows.
  std::string_view owner;
  // Compared character for character with the string given to Selector, colons and case included:
  // "setTitle:" is listed, but "setTitle" or "SetTitle:" would not match. One row serves every
  // class that sends it, so Selector("frame") is accepted through the single "NSWindow, NSScreen"
  // row.
  std::string_view name;
  // Informative only: no code compares it with the argument types of a send. Matching C types
  // (NSInteger, CGFloat, float, NSRect) must still be chosen by hand at each send. Some rows add a
  // note in parentheses, such as a macOS version, a deprecation or the key used with key-value
  // coding.
  std::string_view declaration;
};

// The order and grouping are for reading only: lookup is a linear scan that stops at the first
// equal name, so a duplicated name would pass unnoticed. As an inline variable, it has one
// definition across all translation units that include this header. Because Selector is consteval,
// the scan costs compile time only, while Selector::get still calls sel_registerName at run time
// on every send.
inline constexpr SelectorEntry selector_table[] = {
    // Foundation
    {"NSObject", "alloc", "+ (instancetype)alloc"},
    {"NSObject", "new", "+ (instancetype)new"},
    {"NSObject", "class", "- (Class)class"},
    {"NSObject", "retain", "- (instancetype)retain"},
    {"NSObject", "release", "- (oneway void)release"},
    {"NSObject", "autorelease", "- (instancetype)autorelease"},
    {"NSObject", "respondsToSelector:", "- (BOOL)respondsToSelector:(SEL)aSelector"},
    {"NSObject", "isKindOfClass:", "- (BOOL)isKindOfClass:(Class)aClass"},
    {"NSObject", "performSelectorOnMainThread:withObject:waitUntilDone:",
     "- (void)performSelectorOnMainThread:(SEL)aSelector withObject:(id)arg "
     "waitUntilDone:(BOOL)wait"},
    {"NSAutoreleasePool", "drain", "- (void)drain"},
    {"NSString", "initWithBytes:length:encoding:",
     "- (instancetype)initWithBytes:(const void *)bytes length:(NSUInteger)len "
     "encoding:(NSStringEncoding)encoding"},
    {"NSString", "UTF8String", "@property(readonly) const char *UTF8String"},
    {"NSArray", "arrayWithObject:", "+ (instancetype)arrayWithObject:(ObjectType)anObject"},
    {"NSArray", "count", "@property(readonly) NSUInteger count"},
    {"NSArray", "objectAtIndex:", "- (ObjectType)objectAtIndex:(NSUInteger)index"},
    {"NSDictionary", "objectForKey:", "- (ObjectType)objectForKey:(KeyType)aKey"},
    {"NSNumber", "numberWithBool:", "+ (NSNumber *)numberWithBool:(BOOL)value"},
    {"NSUUID", "initWithUUIDBytes:", "- (instancetype)initWithUUIDBytes:(const uuid_t)bytes"},
    {"NSURL", "URLWithString:", "+ (instancetype)URLWithString:(NSString *)URLString"},
    {"NSURL", "absoluteString", "@property(readonly, copy) NSString *absoluteString"},
    {"NSURL", "path", "@property(readonly, copy) NSString *path"},
    {"NSURLRequest", "requestWithURL:", "+ (instancetype)requestWithURL:(NSURL *)URL"},
    {"NSURLRequest, NSURLResponse", "URL", "@property(readonly, copy) NSURL *URL"},
    {"NSHTTPURLResponse", "statusCode", "@property(readonly) NSInteger statusCode"},
    {"NSError", "domain", "@property(readonly, copy) NSErrorDomain domain"},
    {"NSError", "code", "@property(readonly) NSInteger code"},
    {"NSError", "localizedDescription", "@property(readonly, copy) NSString *localizedDescription"},
    {"NSBundle",
     "bundleWithIdentifier:", "+ (NSBundle *)bundleWithIdentifier:(NSString *)identifier"},
    {"NSBundle", "infoDictionary", "@property(readonly, copy) NSDictionary *infoDictionary"},

    // AppKit: the application and its events
    {"NSApplication", "sharedApplication",
     "@property(class, readonly, strong) NSApplication *sharedApplication"},
    {"NSApplication", "setActivationPolicy:",
     "- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy"},
    {"NSApplication", "activateIgnoringOtherApps:", "- (void)activateIgnoringOtherApps:(BOOL)flag"},
    {"NSApplication, NSWindow", "setDelegate:",
     "@property(weak) id<NSApplicationDelegate> delegate / id<NSWindowDelegate> delegate"},
    {"NSApplication", "setMainMenu:", "@property(strong) NSMenu *mainMenu"},
    {"NSApplication", "finishLaunching", "- (void)finishLaunching"},
    {"NSApplication", "nextEventMatchingMask:untilDate:inMode:dequeue:",
     "- (NSEvent *)nextEventMatchingMask:(NSEventMask)mask untilDate:(NSDate *)expiration "
     "inMode:(NSRunLoopMode)mode dequeue:(BOOL)deqFlag"},
    {"NSApplication", "sendEvent:", "- (void)sendEvent:(NSEvent *)event"},
    {"NSDate", "distantFuture", "@property(class, readonly, copy) NSDate *distantFuture"},
    {"NSApplication",
     "postEvent:atStart:", "- (void)postEvent:(NSEvent *)event atStart:(BOOL)flag"},
    {"NSEvent",
     "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:"
     "data1:data2:",
     "+ (NSEvent *)otherEventWithType:(NSEventType)type location:(NSPoint)location "
     "modifierFlags:(NSEventModifierFlags)flags timestamp:(NSTimeInterval)time "
     "windowNumber:(NSInteger)wNum context:(NSGraphicsContext *)unusedPassNil "
     "subtype:(short)subtype data1:(NSInteger)d1 data2:(NSInteger)d2"},
    {"NSEvent",
     "mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
     "eventNumber:clickCount:pressure:",
     "+ (NSEvent *)mouseEventWithType:(NSEventType)type location:(NSPoint)location "
     "modifierFlags:(NSEventModifierFlags)flags timestamp:(NSTimeInterval)time "
     "windowNumber:(NSInteger)wNum context:(NSGraphicsContext *)unusedPassNil "
     "eventNumber:(NSInteger)eNum clickCount:(NSInteger)cNum pressure:(float)pressure"},
    {"(OrmlynApplicationDelegate) NSApplicationDelegate",
     "applicationShouldHandleReopen:hasVisibleWindows:",
     "- (BOOL)applicationShouldHandleReopen:(NSApplication *)sender "
     "hasVisibleWindows:(BOOL)flag"},
    {"(OrmlynApplicationDelegate) NSApplicationDelegate",
     "applicationShouldTerminateAfterLastWindowClosed:",
     "- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication *)sender"},
    {"(OrmlynLoopWaker)", "drainPostedEvents:", "- (void)drainPostedEvents:(id)unused"},
    {"(OrmlynLoopWaker)", "wakeUpTimerFired:", "- (void)wakeUpTimerFired:(id)unused"},
    {"NSMenu", "initWithTitle:", "- (instancetype)initWithTitle:(NSString *)title"},
    {"NSMenu", "addItem:", "- (void)addItem:(NSMenuItem *)newItem"},
    {"NSMenuItem", "initWithTitle:action:keyEquivalent:",
     "- (instancetype)initWithTitle:(NSString *)string action:(SEL)selector "
     "keyEquivalent:(NSString *)charCode"},
    {"NSMenuItem", "setSubmenu:", "@property(strong) NSMenu *submenu"},
    // The standard edit actions, sent by the menu to the first responder.
    {"NSResponder (edit action)", "undo:", "- (void)undo:(id)sender"},
    {"NSResponder (edit action)", "redo:", "- (void)redo:(id)sender"},
    {"NSResponder (edit action)", "cut:", "- (void)cut:(id)sender"},
    {"NSResponder (edit action)", "copy:", "- (void)copy:(id)sender"},
    {"NSResponder (edit action)", "paste:", "- (void)paste:(id)sender"},
    {"NSResponder (edit action)", "selectAll:", "- (void)selectAll:(id)sender"},

    // AppKit: windows and screens
    {"NSWindow", "initWithContentRect:styleMask:backing:defer:",
     "- (instancetype)initWithContentRect:(NSRect)contentRect styleMask:(NSWindowStyleMask)style "
     "backing:(NSBackingStoreType)backingStoreType defer:(BOOL)flag"},
    {"NSWindow, NSSavePanel", "setTitle:", "@property(copy) NSString *title"},
    {"NSWindow",
     "setReleasedWhenClosed:", "@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed"},
    {"NSWindow", "setBackgroundColor:", "@property(copy) NSColor *backgroundColor"},
    {"NSWindow", "setContentView:", "@property(strong) __kindof NSView *contentView"},
    {"NSWindow", "contentView", "@property(strong) __kindof NSView *contentView"},
    {"NSWindow", "makeKeyAndOrderFront:", "- (void)makeKeyAndOrderFront:(id)sender"},
    {"NSWindow", "makeFirstResponder:", "- (BOOL)makeFirstResponder:(NSResponder *)responder"},
    {"NSWindow", "orderOut:", "- (void)orderOut:(id)sender"},
    {"NSWindow", "miniaturize:", "- (void)miniaturize:(id)sender"},
    {"NSWindow", "deminiaturize:", "- (void)deminiaturize:(id)sender"},
    {"NSWindow", "isVisible", "@property(getter=isVisible, readonly) BOOL visible"},
    {"NSWindow", "isMiniaturized", "@property(getter=isMiniaturized, readonly) BOOL miniaturized"},
    {"NSWindow", "close", "- (void)close"},
    {"NSWindow, NSScreen", "frame", "@property(readonly) NSRect frame"},
    {"NSWindow", "setFrameOrigin:", "- (void)setFrameOrigin:(NSPoint)point"},
    {"NSWindow", "screen", "@property(readonly, strong) NSScreen *screen"},
    {"NSWindow, NSScreen", "backingScaleFactor", "@property(readonly) CGFloat backingScaleFactor"},
    {"NSWindow", "windowNumber", "@property(readonly) NSInteger windowNumber"},
    {"NSWindow", "mouseLocationOutsideOfEventStream",
     "@property(readonly) NSPoint mouseLocationOutsideOfEventStream"},
    {"NSWindow",
     "performWindowDragWithEvent:", "- (void)performWindowDragWithEvent:(NSEvent *)event"},
    {"(OrmlynWindow) NSWindow", "canBecomeKeyWindow",
     "@property(readonly) BOOL canBecomeKeyWindow"},
    {"(OrmlynWindowDelegate) NSWindowDelegate",
     "windowShouldClose:", "- (BOOL)windowShouldClose:(NSWindow *)sender"},
    {"NSView", "bounds", "@property NSRect bounds"},
    {"NSView", "setAutoresizingMask:", "@property NSAutoresizingMaskOptions autoresizingMask"},
    {"NSScreen", "mainScreen", "@property(class, readonly, strong) NSScreen *mainScreen"},
    {"NSScreen", "screens", "@property(class, readonly, copy) NSArray<NSScreen *> *screens"},
    {"NSColor", "colorWithSRGBRed:green:blue:alpha:",
     "+ (NSColor *)colorWithSRGBRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue "
     "alpha:(CGFloat)alpha"},

    // AppKit: dialogs
    {"NSAlert", "setMessageText:", "@property(copy) NSString *messageText"},
    {"NSAlert", "setInformativeText:", "@property(copy) NSString *informativeText"},
    {"NSAlert", "setAlertStyle:", "@property NSAlertStyle alertStyle"},
    {"NSAlert", "addButtonWithTitle:", "- (NSButton *)addButtonWithTitle:(NSString *)title"},
    {"NSAlert, NSSavePanel", "runModal", "- (NSModalResponse)runModal"},
    {"NSButton", "setKeyEquivalent:", "@property(copy) NSString *keyEquivalent"},
    {"NSOpenPanel", "openPanel", "+ (NSOpenPanel *)openPanel"},
    {"NSOpenPanel", "setCanChooseFiles:", "@property BOOL canChooseFiles"},
    {"NSOpenPanel", "setCanChooseDirectories:", "@property BOOL canChooseDirectories"},
    {"NSOpenPanel", "setAllowsMultipleSelection:", "@property BOOL allowsMultipleSelection"},
    {"NSSavePanel", "setAllowedFileTypes:",
     "@property(copy) NSArray<NSString *> *allowedFileTypes (deprecated in macOS 12, still "
     "honoured)"},
    {"NSOpenPanel", "URLs", "@property(readonly, copy) NSArray<NSURL *> *URLs"},

    // WebKit
    {"WKWebViewConfiguration", "userContentController",
     "@property(nonatomic, strong) WKUserContentController *userContentController"},
    {"WKWebViewConfiguration",
     "setWebsiteDataStore:", "@property(nonatomic, strong) WKWebsiteDataStore *websiteDataStore"},
    {"WKWebViewConfiguration", "setValue:forKey:",
     "- (void)setValue:(id)value forKey:(NSString *)key (NSObject key-value coding; key "
     "\"drawsBackground\", not public)"},
    {"WKUserContentController", "addScriptMessageHandler:name:",
     "- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler "
     "name:(NSString *)name"},
    {"WKUserContentController", "removeScriptMessageHandlerForName:",
     "- (void)removeScriptMessageHandlerForName:(NSString *)name"},
    {"WKUserContentController",
     "addUserScript:", "- (void)addUserScript:(WKUserScript *)userScript"},
    {"WKUserScript", "initWithSource:injectionTime:forMainFrameOnly:",
     "- (instancetype)initWithSource:(NSString *)source "
     "injectionTime:(WKUserScriptInjectionTime)injectionTime "
     "forMainFrameOnly:(BOOL)forMainFrameOnly"},
    {"WKWebsiteDataStore", "dataStoreForIdentifier:",
     "+ (WKWebsiteDataStore *)dataStoreForIdentifier:(NSUUID *)identifier (macOS 14)"},
    {"WKWebView", "initWithFrame:configuration:",
     "- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration "
     "*)configuration"},
    {"WKWebView",
     "setUIDelegate:", "@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate"},
    {"WKWebView", "setNavigationDelegate:",
     "@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate"},
    {"WKWebView", "setUnderPageBackgroundColor:",
     "@property(nonatomic, null_resettable, copy) NSColor *underPageBackgroundColor (macOS 12)"},
    {"WKWebView", "loadRequest:", "- (WKNavigation *)loadRequest:(NSURLRequest *)request"},
    {"WKWebView", "loadHTMLString:baseURL:",
     "- (WKNavigation *)loadHTMLString:(NSString *)string baseURL:(NSURL *)baseURL"},
    {"WKWebView", "evaluateJavaScript:completionHandler:",
     "- (void)evaluateJavaScript:(NSString *)javaScriptString "
     "completionHandler:(void (^)(id, NSError *))completionHandler"},
    {"WKScriptMessage", "body", "@property(nonatomic, readonly, copy) id body"},
    {"WKScriptMessage", "frameInfo", "@property(nonatomic, readonly, copy) WKFrameInfo *frameInfo"},
    {"WKFrameInfo", "isMainFrame",
     "@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame"},
    {"WKNavigationAction, WKFrameInfo", "request",
     "@property(nonatomic, readonly, copy) NSURLRequest *request"},
    {"WKNavigationAction", "targetFrame",
     "@property(nonatomic, readonly, strong) WKFrameInfo *targetFrame"},
    {"WKNavigationResponse", "isForMainFrame",
     "@property(nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame"},
    {"WKNavigationResponse", "response",
     "@property(nonatomic, readonly, copy) NSURLResponse *response"},
    {"(OrmlynScriptMessageHandler) WKScriptMessageHandler",
     "userContentController:didReceiveScriptMessage:",
     "- (void)userContentController:(WKUserContentController *)userContentController "
     "didReceiveScriptMessage:(WKScriptMessage *)message"},
    {"(OrmlynWebViewDelegate) WKUIDelegate",
     "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
     "- (WKWebView *)webView:(WKWebView *)webView createWebViewWithConfiguration:"
     "(WKWebViewConfiguration *)configuration forNavigationAction:(WKNavigationAction "
     "*)navigationAction windowFeatures:(WKWindowFeatures *)windowFeatures"},
    {"(OrmlynWebViewDelegate) WKNavigationDelegate",
     "webView:decidePolicyForNavigationAction:decisionHandler:",
     "- (void)webView:(WKWebView *)webView decidePolicyForNavigationAction:(WKNavigationAction "
     "*)navigationAction decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler"},
    {"(OrmlynWebViewDelegate) WKNavigationDelegate",
     "webView:decidePolicyForNavigationResponse:decisionHandler:",
     "- (void)webView:(WKWebView *)webView decidePolicyForNavigationResponse:"
     "(WKNavigationResponse *)navigationResponse decisionHandler:(void "
     "(^)(WKNavigationResponsePolicy))decisionHandler"},
    {"(OrmlynWebViewDelegate) WKNavigationDelegate", "webView:didFinishNavigation:",
     "- (void)webView:(WKWebView *)webView didFinishNavigation:(WKNavigation *)navigation"},
    {"(OrmlynWebViewDelegate) WKNavigationDelegate",
     "webView:didFailProvisionalNavigation:withError:",
     "- (void)webView:(WKWebView *)webView didFailProvisionalNavigation:(WKNavigation "
     "*)navigation withError:(NSError *)error"},
    {"(OrmlynWebViewDelegate) WKNavigationDelegate", "webView:didFailNavigation:withError:",
     "- (void)webView:(WKWebView *)webView didFailNavigation:(WKNavigation *)navigation "
     "withError:(NSError *)error"},
};

// constexpr so that the consteval Selector constructor can call it during compilation; it can also
// run at run time. The cost is one pass over all rows per selector named in the code. The const
// char* given to Selector converts to a string_view by a constexpr length count, so the name must
// be a null-terminated literal.
constexpr bool selector_listed(std::string_view name) {
  for (const auto& entry : selector_table) {
    // string_view equality compares lengths first, then characters, so a prefix never matches:
    // "URL" does not match "URLs" or "URLWithString:".
    if (entry.name == name) return true;
  }
  // Reached only when no row matches. Selector then executes its throw, which a constant
  // evaluation cannot contain, so the build stops at that Selector with the thrown message in the
  // diagnostic.
  return false;
}

}  // namespace ormlyn::platform::cocoa
