#pragma once
#include "windows.h"

// UUIDs of the RPC run time, as far as the system makes and prints them.
typedef GUID UUID;
typedef long RPC_STATUS;
typedef wchar_t* RPC_WSTR;

#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_UUID_NO_ADDRESS 1739L

// A random (version 4) UUID.
RPC_STATUS WINAPI UuidCreate(UUID* Uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces; free it with RpcStringFreeW.
RPC_STATUS WINAPI UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
RPC_STATUS WINAPI RpcStringFreeW(RPC_WSTR* String);
