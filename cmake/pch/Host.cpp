// Compiles nothing of its own: the target only builds the shared precompiled headers.
