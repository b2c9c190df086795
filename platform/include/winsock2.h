// WinSock 2 as far as the system uses it: address types and their text conversions.
#pragma once

#include "win/winsock.h"
