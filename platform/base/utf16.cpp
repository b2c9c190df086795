// UTF-8 and UTF-16LE codecs behind the code-page functions and the explicit format encoders.
#include <telvar/Utf16.h>

#include "base/text.h"
#include "telvar/CodePoints.h"

namespace Platform {

// Decodes one code point at pos, which must be inside text, and returns -1 for a malformed
// sequence. It moves pos forward by at least one byte either way, so caller loops end. E2 82 AC
// gives 0x02, then 0x82, then 0x20AC.
long DecodeUtf8(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c;
    // C0 and C1 are left out because they could only start overlong forms. They fall to the last
    // branch with stray continuation bytes and are consumed singly.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        if (b0 == 0xF4)
            hi = 0x8F;  // beyond U+10FFFF
    } else {
        ++pos;
        return -1;
    }
    size_t i = pos + 1;
    for (int k = 0; k < need; ++k, ++i) {
        // A sequence cut off by the end of the text counts as one error and leaves pos at the end.
        if (i >= text.size()) {
            pos = i;
            return -1;
        }
        unsigned char b = byte(i);
        // Only the second byte has a narrowed range. ED A0 80 fails at A0, and the two remaining
        // bytes then fail on their own, giving three errors.
        unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
        if (b < min || b > max) {
            pos = i;  // the maximal bad prefix is one replacement; the offending byte starts anew
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos = i;
    return static_cast<long>(c);
}

// Joins surrogate pairs even where wchar_t could hold the whole code point: D83D DE00 becomes
// 0x10000 + 0xF400 + 0x200 = 0x1F600. pos must be inside text.
long NextWide(std::wstring_view text, size_t& pos) {
    auto c = static_cast<uint32_t>(text[pos++]);
    if (c >= 0xD800 && c <= 0xDBFF && pos < text.size()) {
        auto d = static_cast<uint32_t>(text[pos]);
        if (d >= 0xDC00 && d <= 0xDFFF) {
            ++pos;
            return static_cast<long>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        }
    }
    // An unpaired surrogate uses up one unit only, so the unit after it is still read by the next
    // call.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return -1;
    return static_cast<long>(c);
}

// Does not validate c; WideToUtf8 passes only values that NextWide accepted. The lead byte carries
// the length and top bits, and each further byte carries six bits.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Writes neither a byte order mark nor a terminator. Surrogates already in the input go out
// unchanged, paired or not.
std::string EncodeUtf16LE(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c >= 0x10000) {
            // With the offset removed, 20 bits remain for the two halves: 0x1F600 leaves 0xF600,
            // which gives D83D and DE00.
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Reads byte by byte, so data needs no alignment, and an odd last byte is ignored. Without
// stopAtNul, zero units are kept in the result.
std::wstring DecodeUtf16LE(const void* data, size_t bytes, bool stopAtNul) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t units = bytes / 2;
    std::wstring out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        if (u == 0 && stopAtNul)
            break;
        // The bound on i + 1 keeps the look-ahead inside the buffer. A high surrogate without its
        // partner becomes U+FFFD and the next unit is decoded separately.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t v = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        out += static_cast<wchar_t>(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    // Enough for any input, as each decoded character or error consumes at least one byte.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        long c = DecodeUtf8(text, pos);
        out += static_cast<wchar_t>(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    // Only a starting size, since one wide character can need up to four bytes.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        long c = NextWide(text, pos);
        if (c < 0)
            out += '?';
        else
            AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace Platform
