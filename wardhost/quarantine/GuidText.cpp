/*
 * Makes a random identifier with the system's RPC runtime and returns it as text, throwing if
 * either step fails.
 */
#include "wardhost/quarantine/GuidText.h"

#include <rpc.h>

#include "wardhost/quarantine/QuarantineErrors.h"

namespace Quarantine {

std::wstring MakeGuidText() {
    UUID uuid;
    if (UuidCreate(&uuid) != RPC_S_OK)
        throw QuarantineException("Failed to create guid");
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text)
        throw QuarantineException("Failed to convert guid to string");
    // The runtime allocated the text, so it is copied before being freed.
    std::wstring result(text);
    RpcStringFreeW(&text);
    return result;
}

}  // namespace Quarantine
