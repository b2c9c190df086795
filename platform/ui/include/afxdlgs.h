// The class library's standard dialogs; the programs build their own from templates (afxwin.h).
#pragma once
#include "afxwin.h"
