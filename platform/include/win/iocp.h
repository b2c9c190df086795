// I/O completion ports: a queue of completions that threads wait on, fed by the objects bound to it.
#pragma once

#include "win/base.h"

// A new port (FileHandle INVALID_HANDLE_VALUE, ExistingCompletionPort null) or binds FileHandle to a port
// with the key. Only objects that complete I/O on a port can be bound (the filter library's connection).
HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                     ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads);
// FALSE with *lpOverlapped null: nothing was dequeued (WAIT_TIMEOUT, or ERROR_ABANDONED_WAIT_0 once the
// port's handle was closed).
BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                      PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                      DWORD dwMilliseconds);
BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                       ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped);
