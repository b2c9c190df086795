// The class library's extensions the programs include; what they use of them is in afxwin.h.
#pragma once
#include "afxwin.h"
