// Linked into the test programs that run the toolkit in their own process. In the
// sanitizer build the toolkit's lifetime caches live there too, and the leak checker
// reads its options before main could set them, so they are given here.

extern "C" const char* __lsan_default_options() {
  return "suppressions=" ORMLYN_E2E_DIR "/toolkit_leaks.supp";
}
