// Authenticode and CryptoAPI as far as the system uses them.
#pragma once

#include "win/trust.h"
