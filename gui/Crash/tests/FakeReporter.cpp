// Stands in for the crash-report sender: records each start's arguments, one line per start, in the file
// that TELVAR_TEST_REPORTER_LOG names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* log = std::getenv("TELVAR_TEST_REPORTER_LOG");
    if (!log)
        return 2;
    FILE* out = std::fopen(log, "a");
    if (!out)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, i > 1 ? " %s" : "%s", argv[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
}
