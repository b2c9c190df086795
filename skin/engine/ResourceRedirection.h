// The programs' resource calls answer from the loaded skin first, through the window layer's import table.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>

void InstallResourceRedirection();
void RemoveResourceRedirection();

// The string-table block (16 strings) of block number `name` built from the skin strings; null when none of
// the block's strings is in the skin. The handle works with LoadResource, SizeofResource, LockResource.
HRSRC GetSkinStringBlock(LPCWSTR name);

// Fills a "#"-marked template's %NAME% placeholders from the pairs given; "%%" stays as it is.
std::wstring FormatNamedString(std::wstring tpl,
                               std::initializer_list<std::pair<std::wstring, std::wstring>> pairs);
