// QscLib: the user-mode library of the file-system filter. Results below 0 are failures unless a
// function says otherwise. Connection handles are 32-bit values.
#pragma once

#include <windows.h>

#include <cstdint>

// Message buffer: QSC_MESSAGE_SIZE bytes, an OVERLAPPED at its start that the caller zeroes before each post.
#define QSC_MESSAGE_SIZE 65600
#define QSC_MESSAGE_KIND_OFFSET 36    // one byte: 1 open, 2 execute; other kinds need no reply
#define QSC_MESSAGE_OBJECT_OFFSET 40  // ours: 32-bit, the opened file the request is about (see below)
#define QSC_MESSAGE_PATH_OFFSET 64    // the file's NT path, UTF-16LE, NUL-terminated
#define QSC_REQUEST_OPEN 1
#define QSC_REQUEST_EXECUTE 2

// Verdicts of QscLib_FileReplyMessage.
#define QSC_VERDICT_INFECTED 0  // denied; the file stays blocked until released
#define QSC_VERDICT_CLEAN 1     // the access goes on; the verdict is kept while the file is unchanged
#define QSC_VERDICT_REFUSE 2    // ours: this access is denied and nothing is kept (the file was not scanned)

// Extension filter modes: which files the filter asks about.
#define QSC_EXT_FILTER_EXCLUDE 0  // every file but those with a listed extension (an empty list: all)
#define QSC_EXT_FILTER_INCLUDE 1  // only files with a listed extension

int QscLib_DriverOpen(DWORD* handle, DWORD flags);
int QscLib_ScannerAttach(DWORD handle);
// Thread 0 is the calling thread. File accesses of a registered thread are let through unasked.
int QscLib_ThreadReg(DWORD handle, DWORD threadId);
int QscLib_ThreadUnReg(DWORD handle, DWORD threadId);
// Posts a buffer for the next request; it completes on the completion port bound to the handle.
int QscLib_FileGetMessageAsync(DWORD handle, void* message);
// The message buffer of a completion, or null when the completion is not a message.
void* QscLib_FileMessageFromOverlapped(LPOVERLAPPED overlapped);
// 1 lets the access go on; 0 denies it, and the file stays blocked until released.
int QscLib_FileReplyMessage(DWORD handle, void* message, BYTE verdict);
int QscLib_ExtFilterSet(DWORD handle, const void* record, DWORD size);
int QscLib_BlockedFileRelease(DWORD handle, const void* record, DWORD size, BYTE flag);
// 0 on success, the buffer then holding the drive name ("C:").
int QscLib_GetDosName(LPCWSTR ntDeviceName, LPWSTR buffer, DWORD size);
int QscLib_DriverClose(DWORD handle);

// Ours: forgets which files were found clean, so every file is asked about again (the verdict rules
// changed: new signatures, other scan options).
int QscLib_ForgetVerdicts(DWORD handle);
// Ours: lets every blocked file go, so each is asked about again at its next open (the exemptions changed).
int QscLib_ReleaseBlockedFiles(DWORD handle);
// Ours: the name through which the scanner reads the very file a message is about (the one that was
// opened, whatever its path names meanwhile); valid until the message is answered. 0 on success.
int QscLib_FileMessageObjectName(const void* message, LPWSTR buffer, DWORD size);
// Ours: waits up to `milliseconds` for a line about time without protection. Opens are answered by the
// rule HKLM "FilterDenyUnanswered" (0 allow, 1 deny) when no worker answered them within HKLM
// "FilterScanTimeout" ms (default 60000), or when the service stopped answering altogether (stopped,
// hung) for HKLM "FilterAnswerTimeout" ms (default 5000); an ended service is reported at the next start.
// 0 with the line in the buffer; -1 when none came.
int QscLib_TakeProtectionReport(DWORD handle, LPWSTR buffer, DWORD size, DWORD milliseconds);
// Ours: what the attached connection marked, for the log ("C: file system; D: mount").
int QscLib_DescribeMarks(DWORD handle, LPWSTR buffer, DWORD size);
