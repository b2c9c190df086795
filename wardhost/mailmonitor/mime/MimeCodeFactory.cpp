/*
 * Turns a transfer-encoding token or a header field name into a new coder that the caller owns.
 * Two tables, one per coder family, pair names with creator functions. A lookup walks its table in
 * order, ignores ASCII case and takes the first match, so "BASE64" and "base64" give the same
 * coder. A name that matches nothing gets the table's fallback, so the result is never null.
 */
#include "wardhost/mailmonitor/mime/MimeCodeFactory.h"

#include <windows.h>

#include <functional>
#include <utility>
#include <vector>

#include "wardhost/mailmonitor/mime/MimeChar.h"

namespace Mailmon {

namespace {

template <class Coder>
struct CRegistry {
    using Creator = std::function<std::unique_ptr<Coder>()>;
    std::vector<std::pair<std::string, Creator>> entries;
    // Must be set before the first Create, because calling an empty std::function throws.
    Creator fallback;

    std::unique_ptr<Coder> Create(const std::string& name) const {
        for (const auto& [key, create] : entries)
            if (_stricmp(key.c_str(), name.c_str()) == 0)
                return create();
        return fallback();
    }
};

template <class Base, class Coder>
std::function<std::unique_ptr<Base>()> Make() {
    // The object is later deleted through Base, so Base needs a virtual destructor.
    return [] { return std::unique_ptr<Base>(new Coder()); };
}

// Filled once, on first use, and only read afterwards.
const CRegistry<CMimeCodeBase>& TransferCoders() {
    // The language runs this initialiser once even if several threads arrive together, so the
    // finished const table can be read without a lock.
    static const CRegistry<CMimeCodeBase> registry = [] {
        CRegistry<CMimeCodeBase> r;
        r.entries = {{"quoted-printable", Make<CMimeCodeBase, CMimeCodeQP>()},
                     {"base64", Make<CMimeCodeBase, CMimeCodeBase64>()}};
        r.fallback = Make<CMimeCodeBase, CMimeCodeBase>();
        return r;
    }();
    return registry;
}

const CRegistry<CFieldCodeBase>& FieldCoders() {
    static const CRegistry<CFieldCodeBase> registry = [] {
        CRegistry<CFieldCodeBase> r;
        for (const char* name : {"Subject", "Comments", "Content-Description"})
            r.entries.emplace_back(name, Make<CFieldCodeBase, CFieldCodeText>());
        for (const char* name : {"From", "To", "Resent-To", "Cc", "Resent-Cc", "Bcc", "Resent-Bcc",
                                 "Reply-To", "Resent-Reply-To"})
            r.entries.emplace_back(name, Make<CFieldCodeBase, CFieldCodeAddress>());
        for (const char* name : {"Content-Type", "Content-Disposition"})
            r.entries.emplace_back(name, Make<CFieldCodeBase, CFieldCodeParameter>());
        r.fallback = Make<CFieldCodeBase, CFieldCodeBase>();
        return r;
    }();
    return registry;
}

}  // namespace

std::unique_ptr<CMimeCodeBase> CMimeCodeFactory::CreateTransferCoder(const std::string& encoding) {
    // White space around the token (" base64 ", or a folded value) must not turn decoding off:
    // the part would then be scanned still encoded.
    size_t first = 0, last = encoding.size();
    while (first < last && CMimeChar::IsSpace(static_cast<unsigned char>(encoding[first])))
        ++first;
    while (last > first && CMimeChar::IsSpace(static_cast<unsigned char>(encoding[last - 1])))
        --last;
    // For " base64 " first stops at 1 and last at 7, which leaves the six letters. Blank input
    // ends with first == last and asks for the empty name.
    return TransferCoders().Create(encoding.substr(first, last - first));
}

std::unique_ptr<CFieldCodeBase> CMimeCodeFactory::CreateFieldCoder(const std::string& fieldName) {
    return FieldCoders().Create(fieldName);
}

}  // namespace Mailmon
