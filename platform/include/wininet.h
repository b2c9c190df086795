#pragma once
#include "windows.h"
#include "win/inet.h"
