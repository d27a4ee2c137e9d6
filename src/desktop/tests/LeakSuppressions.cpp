// fontconfig keeps a process-wide pattern cache it never frees (reached
// through the text rendering of the screen tests' fixtures). Not a leak of
// this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
