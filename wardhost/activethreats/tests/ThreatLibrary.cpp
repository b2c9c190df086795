// A library whose data carries the engine's known test pattern, so that a process that maps it runs a
// module that the engine reports.
extern "C" const char g_telvarTestMark[] =
    "TELVAR-FULLGUARD-TEST-PATTERN-"
    "KNOWN";

extern "C" const char* TelvarTestMark() {
    return g_telvarTestMark;
}
