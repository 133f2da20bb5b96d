// Reading a PKCS#12 file with legacy encryption makes OpenSSL 3.0 load its legacy provider, whose child
// library context lives until the process ends and is never freed, not even by OpenSSL's own clean-up at
// exit. LeakSanitizer would report it after every such test; it is suppressed by the allocating function,
// which needs full stacks through libcrypto (built without frame pointers) to be seen.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:OSSL_PROVIDER_try_load\n";
}

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
