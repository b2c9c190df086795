// The class library's control container: AfxEnableControlContainer (afxwin.h) is all the programs call.
#pragma once
#include "afxwin.h"
