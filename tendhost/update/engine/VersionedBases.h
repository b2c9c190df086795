// The engine's versioned bases folders: each engine update builds a complete "base-<n>" folder beside the
// old ones in the Bases folder and then points "avbd.cur" at it, so the running engine's files are never
// overwritten.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Version key to engine folder; built fresh for each lookup.
using BasesFolderMap = std::map<uint64_t, std::wstring>;

// The Bases folder, under the product's folder in the common program files folder.
std::wstring GetBasesFolder();
// Promotes the staged files of the Bases folder's "tmp" folder into a new engine folder; returns that folder.
std::wstring CommitEngineUpdate(const std::string& oldVersion, const std::string& newVersion);
// The new folder is built under another name as a copy of the old version's folder with the staged files
// over it, flushed, given "avbd.ver" last and renamed into place; only then does "avbd.cur" name it (written
// to a temporary file and renamed). A crash at any step leaves the old bases whole and in use. File-system
// failures throw std::runtime_error and leave no half-built folder.
std::wstring PromoteStagedBases(const std::wstring& staging, const std::string& oldVersion,
                                const std::string& newVersion);
// The engine folder whose "avbd.ver" holds the version; empty when none.
std::wstring FindBasesFolder(const std::string& version);
void CollectBasesFolders(BasesFolderMap& folders);
void AddBasesFolder(BasesFolderMap& folders, const std::wstring& folder);
// Both "Scanwerk.DLL" and "avbd.ver" are in it.
bool IsBasesFolder(const std::wstring& folder);
// "base-" + (largest existing number + 1): its path, and NextBasesFolder creates it.
std::wstring NextBasesFolderName();
std::wstring NextBasesFolder();
// A folder being built into the next "base-N" is named this prefix + "base-N" until it is complete.
inline constexpr const wchar_t* kBuildingPrefix = L"new-";
// Flushes every plain file directly in the folder to the disk; throws on the first failure.
void FlushFolderFiles(const std::wstring& folder);
bool ParseBaseFolderNumber(const std::wstring& name, int& number);
// Four parts split at "." or ",": 8, 8, 24 and 24 bits of the key.
bool ParseBasesVersion(const std::wstring& text, uint64_t& key);
// Throws std::runtime_error when the file cannot be opened or read.
std::wstring ReadFirstLineW(const std::wstring& path);
// Writes the text (system code page, no line end) to a temporary file beside it and renames that into
// place, so a reader never sees it half written.
void WriteTextFileW(const std::wstring& path, const std::wstring& text);
// Copies the plain files directly in the source folder; throws on the first failure.
void CopyFolderFiles(const std::wstring& source, const std::wstring& target, bool overwrite);
