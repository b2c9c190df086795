#include "wardhost/mailmonitor/mime/MimeHeader.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/mailmonitor/mime/MimeChar.h"
#include "wardhost/mailmonitor/mime/MimeCodeFactory.h"

namespace Mailmon {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A decoded value may hold line ends of its own ("=0D=0A" in a Q word, CR LF in a B word). Written
// back as they are, they would end the field early and start header lines, or the body, that were
// never parsed or scanned; each is therefore written as a folded line end.
int CountLineEnds(const std::string& text) {
    int count = 0;
    for (char c : text)
        if (c == '\r' || c == '\n')
            ++count;
    return count;
}

void PutFolded(CMimeOutput& out, const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            if (!out.Put(c))
                return;
            continue;
        }
        // A fold that is already one stays as it is.
        if (c == '\r' && i + 2 < length && text[i + 1] == '\n' && IsBlank(text[i + 2])) {
            if (!out.Put(text + i, 3))
                return;
            i += 2;
            continue;
        }
        if (!out.Put("\r\n ", 3))
            return;
        if (c == '\r' && i + 1 < length && text[i + 1] == '\n')
            ++i;
    }
}

}  // namespace

// ---- one field ----

int CMimeField::Load(const char* text, int length) {
    int at = 0;
    // Lines that begin with white space before any field belong to no field.
    for (;;) {
        if (at >= length || text[at] == '\r')
            return 0;
        if (!CMimeChar::IsSpace(static_cast<unsigned char>(text[at])))
            break;
        const void* lineEnd = std::memchr(text + at, '\n', length - at);
        if (!lineEnd)
            return 0;
        at = static_cast<int>(static_cast<const char*>(lineEnd) - text) + 1;
    }

    int stop = at;
    while (stop < length && text[stop] != ':' && text[stop] != '\r' && text[stop] != '\n' &&
           text[stop] != '\0')
        ++stop;
    int valueStart = at;
    std::string fieldName;
    if (stop < length && text[stop] == ':') {
        fieldName.assign(text + at, stop - at);
        valueStart = stop + 1;
    }
    while (valueStart < length && IsBlank(text[valueStart]))
        ++valueStart;

    // The value runs to the CR LF that is not followed by a folded line.
    int valueEnd = -1;
    for (int i = valueStart; i + 1 < length; ++i) {
        if (text[i] != '\r' || text[i + 1] != '\n')
            continue;
        if (i + 2 < length && IsBlank(text[i + 2])) {
            ++i;
            continue;
        }
        valueEnd = i;
        break;
    }
    if (valueEnd < 0)
        return 0;

    auto coder = CMimeCodeFactory::CreateFieldCoder(fieldName);
    coder->SetInput(text + valueStart, valueEnd - valueStart, false);
    std::string decoded(static_cast<size_t>(coder->GetDecodeLength()), '\0');
    decoded.resize(static_cast<size_t>(coder->Decode(decoded.data(), static_cast<int>(decoded.size()))));
    name = std::move(fieldName);
    value = std::move(decoded);
    charset = coder->GetCharset();
    return valueEnd + 2;
}

int CMimeField::GetLength() const {
    auto coder = CMimeCodeFactory::CreateFieldCoder(name);
    coder->SetCharset(charset);
    coder->SetInput(value.data(), static_cast<int>(value.size()), true);
    // Store folds the encoded text, not the value: the encoder may pass line ends on or add some of its
    // own, and each bare one grows by two when it is folded.
    const int bound = coder->GetEncodeLength();
    std::string encoded(static_cast<size_t>(bound), '\0');
    encoded.resize(static_cast<size_t>(coder->Encode(encoded.data(), bound)));
    return CMimeChar::ClampLength(static_cast<long long>(name.size()) + 4 + bound +
                                  2LL * CountLineEnds(encoded));
}

int CMimeField::Store(char* output, int capacity) const {
    if (static_cast<long long>(capacity) < static_cast<long long>(name.size()) + 4)
        return 0;
    CMimeOutput out(output, capacity);
    out.Put(name.data(), static_cast<int>(name.size()));
    out.Put(": ", 2);
    auto coder = CMimeCodeFactory::CreateFieldCoder(name);
    coder->SetCharset(charset);
    coder->SetInput(value.data(), static_cast<int>(value.size()), true);
    std::string encoded(static_cast<size_t>(coder->GetEncodeLength()), '\0');
    encoded.resize(static_cast<size_t>(coder->Encode(encoded.data(), static_cast<int>(encoded.size()))));
    // The value gets what is left once the closing CR LF is set aside.
    CMimeOutput valueOut(out.Buffer() + out.Length(), out.Room() - 2);
    PutFolded(valueOut, encoded.data(), static_cast<int>(encoded.size()));
    out.Advance(valueOut.Length());
    out.Put("\r\n", 2);
    return out.Length();
}

// ---- the header ----

CMimeHeader::~CMimeHeader() = default;

void CMimeHeader::Clear() {
    m_fields.clear();
}

int CMimeHeader::GetLength() const {
    long long total = 2;
    for (const auto& field : m_fields)
        total += field.GetLength();
    return CMimeChar::ClampLength(total);
}

int CMimeHeader::Store(char* output, int capacity) const {
    CMimeOutput out(output, capacity);
    for (const auto& field : m_fields) {
        const int written = field.Store(out.Buffer() + out.Length(), out.Room());
        if (written <= 0)
            return written;
        out.Advance(written);
    }
    out.Put("\r\n", 2);
    return out.Length();
}

int CMimeHeader::Load(const char* data, int length) {
    if (!data || length <= 0)
        return 0;
    int at = 0;
    while (at < length && data[at] != '\r' && data[at] != '\0') {
        CMimeField field;
        const int consumed = field.Load(data + at, length - at);
        if (consumed < 1)
            return consumed;
        m_fields.push_back(std::move(field));
        at += consumed;
    }
    if (at < length && data[at] == '\r') {
        // The blank line; a lone CR at the very end must not carry the body past the data.
        at += length - at >= 2 ? 2 : 1;
    }
    return at;
}

const CMimeField* CMimeHeader::GetField(const std::string& name) const {
    for (const auto& field : m_fields)
        if (field.name.size() == name.size() && _strnicmp(field.name.data(), name.data(), name.size()) == 0)
            return &field;
    return nullptr;
}

CMimeField* CMimeHeader::GetField(const std::string& name) {
    return const_cast<CMimeField*>(static_cast<const CMimeHeader*>(this)->GetField(name));
}

namespace {

struct RawParameter {
    std::string name;
    std::string value;
};

// The parameters of a field value in their order, names as written.
std::vector<RawParameter> ParseParameters(const std::string& v) {
    std::vector<RawParameter> parameters;
    const size_t n = v.size();
    const auto u = [&](size_t i) { return static_cast<unsigned char>(v[i]); };
    size_t at = v.find(';');
    if (at == std::string::npos)
        return parameters;
    for (;;) {
        while (at < n && (CMimeChar::IsSpace(u(at)) || v[at] == ';'))
            ++at;
        const size_t nameStart = at;
        const size_t equals = v.find('=', at);
        if (equals == std::string::npos)
            return parameters;
        size_t nameEnd = equals;
        while (nameEnd > nameStart && CMimeChar::IsSpace(u(nameEnd - 1)))
            --nameEnd;
        size_t valueStart = equals + 1;
        while (valueStart < n && CMimeChar::IsSpace(u(valueStart)))
            ++valueStart;
        size_t valueEnd, next;
        if (valueStart < n && v[valueStart] == '"') {
            const size_t close = v.find('"', valueStart + 1);
            if (close == std::string::npos) {
                // An unclosed quote gives an empty value.
                valueEnd = valueStart;
                next = valueStart + 1;
            } else {
                ++valueStart;
                valueEnd = close;
                next = close + 1;
            }
        } else {
            valueEnd = valueStart;
            while (valueEnd < n) {
                const unsigned char c = u(valueEnd);
                if (CMimeChar::IsControl(c) || c == ' ' || (CMimeChar::IsSpecial(c) && c != '.'))
                    break;
                ++valueEnd;
            }
            next = valueEnd;
        }
        parameters.push_back(
            {v.substr(nameStart, nameEnd - nameStart), v.substr(valueStart, valueEnd - valueStart)});
        at = next;
        if (at >= n)
            return parameters;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// An extended value: "%xx" escapes decoded; the first section also drops its "charset'language'".
std::string DecodeExtended(const std::string& value, bool first) {
    size_t at = 0;
    if (first) {
        const size_t quote = value.find('\'');
        const size_t second = quote == std::string::npos ? quote : value.find('\'', quote + 1);
        if (second != std::string::npos)
            at = second + 1;
    }
    std::string text;
    for (; at < value.size(); ++at) {
        const int high = value[at] == '%' && at + 2 < value.size() ? HexDigit(value[at + 1]) : -1;
        const int low = high >= 0 ? HexDigit(value[at + 2]) : -1;
        if (low >= 0) {
            text += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            text += value[at];
        }
    }
    return text;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && _strnicmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string CMimeHeader::GetFieldParameter(const std::string& fieldName, const std::string& parameter) const {
    const CMimeField* field = GetField(fieldName);
    if (!field)
        return {};
    const std::vector<RawParameter> parameters = ParseParameters(field->value);
    // The plain form first; "filename*" is another parameter than "filename".
    for (const RawParameter& p : parameters)
        if (SameName(p.name, parameter))
            return p.value;
    // Parameter value continuations and extended values: "name*=", "name*0=", "name*0*=", "name*1=" ...
    for (const RawParameter& p : parameters)
        if (SameName(p.name, parameter + "*"))
            return DecodeExtended(p.value, true);
    std::string joined;
    bool any = false;
    for (int section = 0; section < 1000; ++section) {
        const std::string plain = parameter + "*" + std::to_string(section);
        const RawParameter* found = nullptr;
        bool extended = false;
        for (const RawParameter& p : parameters) {
            if (SameName(p.name, plain) || SameName(p.name, plain + "*")) {
                found = &p;
                extended = p.name.size() > plain.size();
                break;
            }
        }
        if (!found)
            break;
        joined += extended ? DecodeExtended(found->value, section == 0) : found->value;
        any = true;
    }
    return any ? joined : std::string();
}

int CMimeHeader::GetMediaType() const {
    const CMimeField* field = GetField("Content-Type");
    if (!field)
        return MEDIA_TEXT;
    static const char* const kNames[] = {"text",        "image",     "audio",  "video",
                                         "application", "multipart", "message"};
    for (int type = 0; type < 7; ++type) {
        const size_t length = std::strlen(kNames[type]);
        if (field->value.size() >= length && _strnicmp(field->value.data(), kNames[type], length) == 0)
            return type;
    }
    return MEDIA_OTHER;
}

}  // namespace Mailmon
