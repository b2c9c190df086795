// The program's own MD5 (RFC 1321) of whole files: the digest by which the upload server knows a sample.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];  // bits, low word first
    unsigned char buffer[64];
    unsigned char digest[16];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length);
// Writes the digest and clears the state, count and buffer.
void MD5Final(MD5_CTX* context);

// The digest of the file in 32 lower-case hexadecimal characters, or null when it cannot be read. The
// caller frees the text with free().
char* ComputeFileMd5(const char* path);
// 16 digest bytes as 32 lower-case hexadecimal characters; the caller frees the text with free().
char* Md5ToHex(const unsigned char* digest);
