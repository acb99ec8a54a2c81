// Preloaded into a sanitizer-built viewer by the window tests: unloading a
// library does nothing, so that the leak checker at exit can still name the
// libraries loaded for the window whose own allocations it finds, and the
// suppressions can match them by name. Leaks of the viewer's own stay
// reported.
extern "C" int dlclose(void*)
{
    return 0;
}
