// The suites that switch locales under LOCPATH: glibc keeps the list of
// LOCPATH's folders it builds on the first setlocale and never frees it,
// which the sanitizer build's leak checker is told here (the same as
// tests/sanitizer/lsan_locpath.supp for the programs the tests start).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
