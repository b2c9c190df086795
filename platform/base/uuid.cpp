// UUIDs of the RPC run time from the kernel's random source.
#include <rpc.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

// Makes random UUIDs and turns them into wide text. The text comes from new[] and belongs to the
// caller, who hands it to RpcStringFreeW for the matching delete[]. The calls share no state, so
// their order matters only for that one string.
RPC_STATUS WINAPI UuidCreate(UUID* Uuid) {
    if (!Uuid)
        return ERROR_INVALID_PARAMETER;
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on behind the bytes it already has.
    while (got < sizeof(bytes)) {
        ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return RPC_S_UUID_NO_ADDRESS;
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(&Uuid->Data1, bytes, 4);
    std::memcpy(&Uuid->Data2, bytes + 4, 2);
    std::memcpy(&Uuid->Data3, bytes + 6, 2);
    std::memcpy(Uuid->Data4, bytes + 8, 8);
    // Version 4 and the RFC 4122 variant, as Windows makes them.
    Uuid->Data3 = static_cast<uint16_t>((Uuid->Data3 & 0x0FFF) | 0x4000);
    // The top two bits become 10: 0xFF turns into 0x3F and then 0xBF.
    Uuid->Data4[0] = static_cast<uint8_t>((Uuid->Data4[0] & 0x3F) | 0x80);
    return RPC_S_OK;
}

RPC_STATUS WINAPI UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid) {
    if (!Uuid || !StringUuid)
        return ERROR_INVALID_PARAMETER;
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Uuid->Data1,
                  Uuid->Data2, Uuid->Data3, Uuid->Data4[0], Uuid->Data4[1], Uuid->Data4[2], Uuid->Data4[3],
                  Uuid->Data4[4], Uuid->Data4[5], Uuid->Data4[6], Uuid->Data4[7]);
    wchar_t* out = new (std::nothrow) wchar_t[37];
    if (!out)
        return RPC_S_OUT_OF_MEMORY;
    for (size_t i = 0; i < 37; ++i)
        out[i] = static_cast<wchar_t>(text[i]);
    *StringUuid = out;
    return RPC_S_OK;
}

RPC_STATUS WINAPI RpcStringFreeW(RPC_WSTR* String) {
    if (String) {
        delete[] * String;
        *String = nullptr;
    }
    return RPC_S_OK;
}
