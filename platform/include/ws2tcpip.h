// The TCP/IP additions of WinSock 2 (the IPv6 address types), which the platform keeps in one header.
#pragma once

#include "win/winsock.h"
