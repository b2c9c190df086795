// Holders of one system handle each: released on destruction or on an explicit release, after which
// they hold null. Null and INVALID_HANDLE_VALUE are never released.
#pragma once

#include <windows.h>

#include <utility>

namespace QCL {

template <class T, class Traits>
class CHandleHolder {
public:
    CHandleHolder() = default;
    explicit CHandleHolder(T value) : m_value(value) {}
    ~CHandleHolder() { Reset(); }
    CHandleHolder(const CHandleHolder&) = delete;
    CHandleHolder& operator=(const CHandleHolder&) = delete;
    CHandleHolder(CHandleHolder&& other) noexcept : m_value(std::exchange(other.m_value, T())) {}
    CHandleHolder& operator=(CHandleHolder&& other) noexcept {
        if (this != &other) {
            Reset();
            m_value = std::exchange(other.m_value, T());
        }
        return *this;
    }

    T Get() const { return m_value; }
    explicit operator bool() const { return IsSet(); }
    // Gives the handle up without releasing it.
    T Detach() { return std::exchange(m_value, T()); }
    // Releases the held handle and takes another.
    void Reset(T value = T()) {
        if (IsSet())
            Traits::Release(m_value);
        m_value = value;
    }

protected:
    bool IsSet() const { return m_value != T() && reinterpret_cast<HANDLE>(m_value) != INVALID_HANDLE_VALUE; }

private:
    T m_value = T();
};

struct LocalMemoryTraits {
    static void Release(HLOCAL value) { LocalFree(value); }
};
struct ServiceHandleTraits {
    static void Release(SC_HANDLE value) { CloseServiceHandle(value); }
};
struct ModuleTraits {
    static void Release(HMODULE value) { FreeLibrary(value); }
};
struct KernelHandleTraits {
    static void Release(HANDLE value) { CloseHandle(value); }
};

// The argument vector of CommandLineToArgvW (and any other LocalAlloc block).
class LocalMemory : public CHandleHolder<HLOCAL, LocalMemoryTraits> {
public:
    using CHandleHolder::CHandleHolder;
    void Free() { Reset(); }
};

// A service control manager or service handle.
class ServiceHandle : public CHandleHolder<SC_HANDLE, ServiceHandleTraits> {
public:
    using CHandleHolder::CHandleHolder;
    void Close() { Reset(); }
};

// A loaded module.
class Module : public CHandleHolder<HMODULE, ModuleTraits> {
public:
    using CHandleHolder::CHandleHolder;
    void Free() { Reset(); }
};

// A kernel object handle.
class Handle : public CHandleHolder<HANDLE, KernelHandleTraits> {
public:
    using CHandleHolder::CHandleHolder;
    void Close() { Reset(); }
};

}  // namespace QCL
