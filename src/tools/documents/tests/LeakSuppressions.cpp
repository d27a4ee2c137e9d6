// Libraries behind the document tools keep process-wide caches they never
// free: the HEVC encoder of HEIC output and fontconfig's pattern cache (under
// cairo and Pango). They are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:x265::x265_malloc\n"
           "leak:libfontconfig.so\n";
}
