// Libraries behind the tools keep process-wide state they never free: the
// HEVC encoder of HEIC output, fontconfig's pattern cache (under cairo and
// Pango), and OpenSSL's per-thread random generators (under libcurl and the
// UUIDs), which a worker thread still ending while the process exits leaves
// behind. They are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:x265::x265_malloc\n"
           "leak:libfontconfig.so\n"
           "leak:libcrypto.so\n";
}
