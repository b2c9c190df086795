// Where the product's files live, first lines of text files, the update's temporary version file. Paths are
// narrow; a failed system call gives an empty result, never an error.
#pragma once

#include <windows.h>

#include <string>

bool IsVistaOrLater();
std::string GetCommonAppDataFolder();
// The product's data folder is created on the way; empty when the common folder is unknown.
std::string GetProductDataFilePath(const std::string& name);
std::string GetLogsFilePath(const std::string& name);
std::string GetCrashDumpsFilePath(const std::string& name);
std::string GetCommonFilesProductPath(const std::string& name);
std::string GetUserTempFilePath(const std::string& name);
// The folder of the module's file (null: this program) and the name.
std::string GetModuleFolderFilePath(HMODULE module, const std::string& name);
std::string GetCoreServiceFolderFilePath(const std::string& name);

// Without the line break; empty when the file cannot be opened.
std::string ReadFirstLine(const std::string& path);
// At most 1023 characters, the line feed kept when the line is shorter, then cut to `max` unless it is
// all ones.
std::string ReadFirstLineUpTo(const std::string& path, DWORD max);

bool IsSetupPackagePresent();
// Throws CFileException when the file cannot be created.
void WriteTempVersionFile(const std::string& text);
void DeleteTempVersionFile();
std::string ReadTempVersionFile();

// Removes and dispatches every message waiting in the calling thread's queue.
void PumpWaitingMessages();
