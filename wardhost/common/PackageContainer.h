// Package containers ("QPKG"): the core service's enciphered data files (block page template, category
// database, process analyser data, firewall rules). A 13-byte header (magic "QPKG", version 1, 8 bytes
// not read) and a body: the content compressed as a zlib stream, then enciphered with AES-128-CBC and
// PKCS #7 padding.
//
// The key and initialisation vector come from HKLM "Software\Telvar Fullguard" "PackageKey" (REG_BINARY,
// 16 bytes of key then 16 of IV); without that value the shipped ones are used, so shipped files read
// as they always did. They are never logged. Contents are unauthenticated input: bodies above 16 MiB and
// contents above 64 MiB are refused.
#pragma once

#include <string>

// Appends the plain content of the container file to `content`; false on any failure (missing or short
// file, wrong magic or version, a body that does not decipher or inflate). Never throws, logs nothing.
bool ReadPackageContainer(std::string& content, const std::wstring& path);

// The same over the file's bytes.
bool ParsePackageContainer(std::string& content, const std::string& fileBytes);

// The bytes of a container holding `content`, made with the same key (for the tools that make the
// shipped files, and for tests); throws std::runtime_error when the key setting is unusable.
std::string MakePackageContainer(const std::string& content);
