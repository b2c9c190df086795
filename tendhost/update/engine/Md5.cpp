/*
 * Computes MD5 digests, of bytes given in pieces or of a whole file as hex text. MD5Init sets the
 * state, MD5Update collects input into 64-byte blocks and sends each full one through
 * Md5Transform, and MD5Final pads the rest, appends the bit count and writes the digest. The three
 * share one MD5_CTX and must run in that order; a context needs MD5Init again after MD5Final,
 * which clears it. ComputeFileMd5 runs the sequence over a file and passes the digest to Md5ToHex.
 */
#include "tendhost/update/engine/Md5.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// One 0x80 byte and 63 zeros: the longest padding MD5Final asks for is 64 bytes, so the array
// covers every case.
constexpr unsigned char kMd5Padding[64] = {0x80};

// A bitwise choice: where a bit of x is set the result takes y's bit, elsewhere z's. Md5G does the
// same with z as the selector.
inline uint32_t Md5F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t Md5G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t Md5H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t Md5I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}
// Needs n from 1 to 31, since a shift by 32 is undefined for a 32-bit value. The steps below pass
// 4 to 23.
inline uint32_t Md5RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Computes a = b + rotate(a + F(b, c, d) + x + ac, s), with sums wrapping modulo 2^32 as MD5
// requires. The mixing function is a template argument, so the four rounds share this body. Only a
// changes, which is why the callers rotate the argument order.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t)>
inline void Md5Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a += F(b, c, d) + x + ac;
    a = Md5RotateLeft(a, s) + b;
}

// Writes words low byte first whatever the machine's byte order: 0x67452301 becomes 01 23 45 67.
// The length is in bytes and must be a multiple of 4. Md5Decode is the inverse.
void Md5Encode(unsigned char* output, const uint32_t* input, size_t length) {
    for (size_t i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

void Md5Decode(uint32_t* output, const unsigned char* input, size_t length) {
    for (size_t i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}

// Mixes one 64-byte block into the state. Each of the four rounds uses all sixteen words once, in
// its own order and with its own function and shifts. The steps depend on each other's results, so
// neither their order nor a constant can change without changing every digest.
void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Md5Decode(x, block, 64);

    Md5Step<Md5F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Md5Step<Md5F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Md5Step<Md5F>(c, d, a, b, x[2], 17, 0x242070db);
    Md5Step<Md5F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Md5Step<Md5F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Md5Step<Md5F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Md5Step<Md5F>(c, d, a, b, x[6], 17, 0xa8304613);
    Md5Step<Md5F>(b, c, d, a, x[7], 22, 0xfd469501);
    Md5Step<Md5F>(a, b, c, d, x[8], 7, 0x698098d8);
    Md5Step<Md5F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Md5Step<Md5F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Md5Step<Md5F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Md5Step<Md5F>(a, b, c, d, x[12], 7, 0x6b901122);
    Md5Step<Md5F>(d, a, b, c, x[13], 12, 0xfd987193);
    Md5Step<Md5F>(c, d, a, b, x[14], 17, 0xa679438e);
    Md5Step<Md5F>(b, c, d, a, x[15], 22, 0x49b40821);

    // From here the words are no longer taken in sequence: this round advances the index by 5
    // modulo 16 (1, 6, 11, 0), the next by 3 from 5, and the last by 7 from 0.
    Md5Step<Md5G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Md5Step<Md5G>(d, a, b, c, x[6], 9, 0xc040b340);
    Md5Step<Md5G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Md5Step<Md5G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Md5Step<Md5G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Md5Step<Md5G>(d, a, b, c, x[10], 9, 0x02441453);
    Md5Step<Md5G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Md5Step<Md5G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Md5Step<Md5G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Md5Step<Md5G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Md5Step<Md5G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Md5Step<Md5G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Md5Step<Md5G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Md5Step<Md5G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Md5Step<Md5G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Md5Step<Md5G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Md5Step<Md5H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Md5Step<Md5H>(d, a, b, c, x[8], 11, 0x8771f681);
    Md5Step<Md5H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Md5Step<Md5H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Md5Step<Md5H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Md5Step<Md5H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Md5Step<Md5H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Md5Step<Md5H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Md5Step<Md5H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Md5Step<Md5H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Md5Step<Md5H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Md5Step<Md5H>(b, c, d, a, x[6], 23, 0x04881d05);
    Md5Step<Md5H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Md5Step<Md5H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Md5Step<Md5H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Md5Step<Md5H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    Md5Step<Md5I>(a, b, c, d, x[0], 6, 0xf4292244);
    Md5Step<Md5I>(d, a, b, c, x[7], 10, 0x432aff97);
    Md5Step<Md5I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Md5Step<Md5I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Md5Step<Md5I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Md5Step<Md5I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Md5Step<Md5I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Md5Step<Md5I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Md5Step<Md5I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Md5Step<Md5I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Md5Step<Md5I>(c, d, a, b, x[6], 15, 0xa3014314);
    Md5Step<Md5I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Md5Step<Md5I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Md5Step<Md5I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Md5Step<Md5I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Md5Step<Md5I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the old state, not stored over it, so the digest depends on
    // all earlier blocks too.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof(x));
}

}  // namespace

void MD5Init(MD5_CTX* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, size_t length) {
    // The count is in bits, so shifting by 3 gives bytes and the mask gives the fill of the
    // buffer: after 70 bytes the count is 560, and 560 >> 3 = 70 leaves index 6.
    size_t index = (context->count[0] >> 3) & 0x3F;
    // Both halves are joined to 64 bits so that a carry out of the low word reaches the high one;
    // the length is widened before the shift so that its top bits survive on 32-bit builds.
    uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                    (static_cast<uint64_t>(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);
    size_t partLength = 64 - index;
    size_t i = 0;
    // With 10 bytes buffered and 100 given, 54 complete the first block, no further full block
    // fits, and the last 46 go to the start of the buffer. Input that does not fill the block
    // skips this and is just appended.
    if (length >= partLength) {
        std::memcpy(&context->buffer[index], input, partLength);
        Md5Transform(context->state, context->buffer);
        // Full blocks are transformed straight from the input without passing through the buffer.
        for (i = partLength; i + 63 < length; i += 64)
            Md5Transform(context->state, &input[i]);
        index = 0;
    }
    std::memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(MD5_CTX* context) {
    unsigned char bits[8];
    // The bit count must be saved before the padding goes in, because MD5Update counts the padding
    // as well.
    Md5Encode(bits, context->count, 8);
    size_t index = (context->count[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving 8 for the bit count. Index 3 gives 53 bytes of padding;
    // index 60 has no room left, so 60 bytes carry it into a second block. At least one byte is
    // added, even at index 56, which gives 64.
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kMd5Padding, padLength);
    MD5Update(context, bits, 8);
    Md5Encode(context->digest, context->state, 16);
    std::memset(context->state, 0, sizeof(context->state));
    std::memset(context->count, 0, sizeof(context->count));
    std::memset(context->buffer, 0, sizeof(context->buffer));
}

char* Md5ToHex(const unsigned char* digest) {
    char text[33] = {};
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in text[32], the end of the array.
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + i * 2, 3, "%02x", digest[i]);
    return strdup(text);
}

// Reads the file in 1024-byte pieces, so its size does not matter for memory. The share flags let
// it read a file that another process has open for writing. An empty file is no error and gives
// the MD5 of no bytes.
char* ComputeFileMd5(const char* path) {
    try {
        MD5_CTX context;
        MD5Init(&context);
        // The system's file call, so that the Windows-form path names the right file.
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return nullptr;
        unsigned char block[1024];
        DWORD read = 0;
        bool failed = false;
        for (;;) {
            if (!ReadFile(file, block, sizeof(block), &read, nullptr)) {
                failed = true;
                break;
            }
            // A successful read of zero bytes is the end of the file; a failed call is told apart
            // above by its return value.
            if (read == 0)
                break;
            MD5Update(&context, block, read);
        }
        MD5Final(&context);
        CloseHandle(file);
        // A read error midway would give the digest of a part of the file.
        if (failed)
            return nullptr;
        return Md5ToHex(context.digest);
    } catch (const std::exception&) {
        return nullptr;
    }
}
