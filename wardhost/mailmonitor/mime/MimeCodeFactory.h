// The registries that give the coder for a transfer encoding and for a header field.
#pragma once

#include <memory>
#include <string>

#include "wardhost/mailmonitor/mime/FieldCode.h"
#include "wardhost/mailmonitor/mime/MimeCode.h"

namespace Mailmon {

class CMimeCodeFactory {
public:
    // "quoted-printable", "base64", or the pass-through coder for any other name ("7bit" when empty).
    static std::unique_ptr<CMimeCodeBase> CreateTransferCoder(const std::string& encoding);
    // The text, address or parameter coder by field name, or the plain field coder.
    static std::unique_ptr<CFieldCodeBase> CreateFieldCoder(const std::string& fieldName);
};

}  // namespace Mailmon
