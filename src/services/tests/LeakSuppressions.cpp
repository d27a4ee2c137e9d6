// Libraries behind the services keep process-wide state they never free:
// OpenSSL's per-thread random generators (under libcurl and the UUIDs), which
// a worker thread still ending while the process exits leaves behind, and
// fontconfig's pattern cache (under the document tools). They are not leaks of
// this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n"
           "leak:libfontconfig.so\n";
}
