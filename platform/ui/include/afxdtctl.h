// The date-time picker's wrapper lives with the other common controls.
#pragma once
#include "afxcmn.h"
