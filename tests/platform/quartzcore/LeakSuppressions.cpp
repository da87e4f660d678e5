// fontconfig and pango keep process-wide font caches that the leak checker of an
// AddressSanitizer build reports; they are the libraries' own and live until exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n";
}
