// Compiles nothing of its own: the program only builds the shared precompiled headers for programs.
int main() {
    return 0;
}
