#pragma once
#include "windows.h"
#include "win/shellfolders.h"
