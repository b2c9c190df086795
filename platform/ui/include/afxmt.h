// The class library's synchronisation objects over the kernel objects.
#pragma once

#include "afx.h"

// Puts one Lock and Unlock interface over kernel handles and critical sections, with CSingleLock
// tying a lock to a scope. Derived constructors fill m_hObject, the base waits on it and closes
// it, and each derived class decides what Unlock releases. CCriticalSection leaves the handle null
// and replaces Lock, so it never reaches the wait.
class CSyncObject : public CObject {
public:
    explicit CSyncObject(LPCTSTR pstrName) { (void)pstrName; }
    ~CSyncObject() override {
        if (m_hObject)
            CloseHandle(m_hObject);
    }
    operator HANDLE() const { return m_hObject; }
    virtual BOOL Lock(DWORD dwTimeout = INFINITE) {
        DWORD r = WaitForSingleObject(m_hObject, dwTimeout);
        // An abandoned mutex counts as acquired: its owner ended without releasing it, so the data
        // it guards may be half changed. Timeout and failure both give FALSE.
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    virtual BOOL Unlock() = 0;
    virtual BOOL Unlock(LONG, LPLONG = nullptr) { return TRUE; }

    HANDLE m_hObject = nullptr;
};

// Recursive, as the kernel's critical section is.
class CCriticalSection : public CSyncObject {
public:
    CCriticalSection() : CSyncObject(nullptr) { InitializeCriticalSection(&m_sect); }
    ~CCriticalSection() override { DeleteCriticalSection(&m_sect); }
    operator CRITICAL_SECTION*() { return &m_sect; }
    BOOL Lock() {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    // The timeout is ignored: a call through CSyncObject, even with 0, blocks until the section is
    // free.
    BOOL Lock(DWORD) override { return Lock(); }
    BOOL Unlock() override {
        LeaveCriticalSection(&m_sect);
        return TRUE;
    }

    CRITICAL_SECTION m_sect;
};

class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL bInitiallyOwn = FALSE, LPCTSTR lpszName = nullptr,
                    LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr)
        : CSyncObject(lpszName) {
        m_hObject = CreateMutexW(lpsaAttribute, bInitiallyOwn, lpszName);
    }
    BOOL Unlock() override { return ReleaseMutex(m_hObject); }
};

class CEvent : public CSyncObject {
public:
    explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE, LPCTSTR lpszName = nullptr,
                    LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr)
        : CSyncObject(lpszName) {
        // bInitiallyOwn sets the initial signalled state, since an event has no owner.
        m_hObject = CreateEventW(lpsaAttribute, bManualReset, bInitiallyOwn, lpszName);
    }
    BOOL SetEvent() { return ::SetEvent(m_hObject); }
    BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
    // Leaves the event as it is, so a CSingleLock going out of scope neither sets nor resets it.
    BOOL Unlock() override { return TRUE; }
};

class CSemaphore : public CSyncObject {
public:
    explicit CSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, LPCTSTR pstrName = nullptr,
                        LPSECURITY_ATTRIBUTES lpsaAttributes = nullptr)
        : CSyncObject(pstrName) {
        m_hObject = CreateSemaphoreW(lpsaAttributes, lInitialCount, lMaxCount, pstrName);
    }
    BOOL Unlock() override { return Unlock(1, nullptr); }
    // The release fails, and the count stays unchanged, if lCount would take it past the maximum.
    BOOL Unlock(LONG lCount, LPLONG lprevCount = nullptr) override {
        return ReleaseSemaphore(m_hObject, lCount, lprevCount);
    }
};

// Holds one object; unlocks it when it goes out of scope.
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* pObject, BOOL bInitialLock = FALSE) : m_pObject(pObject) {
        if (bInitialLock)
            Lock();
    }
    ~CSingleLock() { Unlock(); }
    BOOL Lock(DWORD dwTimeOut = INFINITE) {
        // A repeated Lock returns TRUE without a second wait, so one Unlock is enough even for a
        // recursive object.
        if (!m_bAcquired)
            m_bAcquired = m_pObject->Lock(dwTimeOut);
        return m_bAcquired;
    }
    BOOL Unlock() {
        // A failed release keeps the flag set, so the destructor tries again. When nothing is held
        // the object is not touched.
        if (m_bAcquired)
            m_bAcquired = !m_pObject->Unlock();
        return !m_bAcquired;
    }
    BOOL IsLocked() const { return m_bAcquired; }

private:
    CSyncObject* m_pObject;
    BOOL m_bAcquired = FALSE;
};
