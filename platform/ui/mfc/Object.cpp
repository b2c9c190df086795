// Run-time classes, strings, exceptions, files and archives of the class library.
#include <afx.h>
#include <afxwin.h>

#include <cstdio>
#include <mutex>
#include <vector>

CDumpContext afxDump;

// ---- run-time classes
namespace {

// The lock and the list are made on first use, because classes register from static initializers
// whose order across source files is not fixed. They are never destroyed, so lookups during
// program exit still find them.
std::mutex& ClassLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<CRuntimeClass*>& Classes() {
    static auto* v = new std::vector<CRuntimeClass*>;
    return *v;
}

}  // namespace

// Constructed once per class as a static object. The descriptor's address is stored, so the
// descriptor must live as long as the program.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) {
    std::lock_guard<std::mutex> g(ClassLock());
    Classes().push_back(pNewClass);
}

// Returns null for a class that has no factory function, so callers have to check.
CObject* CRuntimeClass::CreateObject() {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // The walk starts at the class itself, so a class counts as derived from itself. It ends at
    // CObject, whose descriptor has no base function.
    for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
        if (c == pBaseClass)
            return TRUE;
    return FALSE;
}

// A linear, case-sensitive search under the lock. If two classes share a name, the one registered
// first wins.
CRuntimeClass* PASCAL CRuntimeClass::FromName(LPCSTR lpszClassName) {
    if (!lpszClassName)
        return nullptr;
    std::lock_guard<std::mutex> g(ClassLock());
    for (CRuntimeClass* c : Classes())
        if (strcmp(c->m_lpszClassName, lpszClassName) == 0)
            return c;
    return nullptr;
}

CRuntimeClass* PASCAL CRuntimeClass::FromName(LPCWSTR lpszClassName) {
    return lpszClassName ? FromName(AfxString::Narrow(lpszClassName).c_str()) : nullptr;
}

CObject* PASCAL CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
    CRuntimeClass* c = FromName(lpszClassName);
    return c ? c->CreateObject() : nullptr;
}

CObject* PASCAL CRuntimeClass::CreateObject(LPCWSTR lpszClassName) {
    CRuntimeClass* c = FromName(lpszClassName);
    return c ? c->CreateObject() : nullptr;
}

// Schema 0xFFFF marks a class as not serializable, which is what IsSerializable tests.
CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr, nullptr};
static AFX_CLASSINIT _init_CObject(&CObject::classCObject);

CRuntimeClass* PASCAL CObject::GetThisClass() {
    return &classCObject;
}
CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}
void CObject::Serialize(CArchive&) {}
void CObject::Dump(CDumpContext&) const {}

BOOL CObject::IsSerializable() const {
    return GetRuntimeClass()->m_wSchema != 0xFFFF;
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

IMPLEMENT_DYNAMIC(CMapPtrToPtr, CObject)

// ---- strings
namespace AfxString {

// A negative n means that s is null-terminated; otherwise exactly n bytes are converted and no
// terminator is needed.
std::wstring Widen(const char* s, int n) {
    if (!s)
        return std::wstring();
    int len = n < 0 ? static_cast<int>(strlen(s)) : n;
    // The conversion call treats a length of zero as an error, so empty input is answered here.
    if (len == 0)
        return std::wstring();
    // With an explicit length the measured size contains no terminator, so it is exactly the
    // length of the result.
    int need = MultiByteToWideChar(CP_ACP, 0, s, len, nullptr, 0);
    std::wstring out(static_cast<size_t>(need), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, len, out.data(), need);
    return out;
}

// The reverse of Widen, with the same meaning of n. Characters that the ANSI code page lacks are
// replaced, so the round trip can lose text.
std::string Narrow(const wchar_t* s, int n) {
    if (!s)
        return std::string();
    int len = n < 0 ? static_cast<int>(wcslen(s)) : n;
    if (len == 0)
        return std::string();
    int need = WideCharToMultiByte(CP_ACP, 0, s, len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, s, len, out.data(), need, nullptr, nullptr);
    return out;
}

namespace {

// Rewrites a Windows printf format for the C library's wide (or narrow) printf: the width of %s and %c
// follows the function on Windows, %S the other one, %hs/%ls fix it; %I64, %I32 and %I are sizes.
template <class T>
std::basic_string<T> Translate(const T* f) {
    constexpr bool wide = sizeof(T) != 1;
    std::basic_string<T> out;
    for (; *f; ++f) {
        out += *f;
        if (*f != '%')
            continue;
        ++f;
        // A doubled percent sign is literal text and takes no argument, so both characters are
        // copied and nothing is translated.
        if (*f == '%') {
            out += *f;
            continue;
        }
        while (*f == T('-') || *f == '+' || *f == ' ' || *f == '#' || *f == '0')
            out += *f++;
        // A star is copied like a digit, so the printf call still takes that width or precision
        // from the arguments.
        while (*f && ((*f >= '0' && *f <= '9') || *f == '*' || *f == '.'))
            out += *f++;
        int width = 0;  // -1 narrow, 1 wide, 0 the function's own
        if (*f == 'h') {
            width = -1;
            ++f;
            // Before a string or character letter the h only selects the width and is dropped;
            // before a number, as in %hd, it is a real size and stays.
            if (*f != 's' && *f != 'c' && *f != 'S' && *f != 'C')
                out += 'h';
            if (*f == 'h')
                out += *f++;
        } else if (*f == 'l' || *f == 'w') {
            width = 1;
            ++f;
            if (*f != 's' && *f != 'c' && *f != 'S' && *f != 'C')
                out += 'l';
            if (*f == 'l')
                out += *f++;
        } else if (*f == 'I') {
            if (f[1] == '6' && f[2] == '4') {
                out += 'l';
                out += 'l';
                f += 3;
            } else if (f[1] == '3' && f[2] == '2') {
                f += 3;
            } else {
                out += 'z';
                ++f;
            }
        } else if (*f == 'L' || *f == 'z' || *f == 'j' || *f == 't' || *f == 'q') {
            out += *f++;
        }
        // The format ended inside a conversion. Leaving here keeps the loop's own increment from
        // stepping past the terminator.
        if (!*f)
            break;
        T conv = *f;
        if (conv == 's' || conv == 'c' || conv == 'S' || conv == 'C') {
            bool upper = conv == 'S' || conv == 'C';
            // An explicit size wins; otherwise lower case follows the function and upper case is
            // the opposite. So a plain %S is narrow in the wide version and wide in the narrow
            // one.
            bool argWide = width == 1 || (width == 0 && (upper ? !wide : wide));
            if (argWide)
                out += 'l';
            // The letter is always written in lower case, because the l added above now carries
            // the width.
            out += upper ? static_cast<T>(conv + ('a' - 'A')) : conv;
        } else {
            out += conv;
        }
    }
    return out;
}

}  // namespace

// vswprintf does not tell how much room it needs, only that it failed, so the buffer grows by four
// and the call is repeated. A null format or a lasting failure gives an empty string.
std::wstring FormatV(const wchar_t* format, va_list args) {
    if (!format)
        return std::wstring();
    std::wstring f = Translate(format);
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        // Each attempt uses up its argument list, so it works on a fresh copy.
        va_copy(copy, args);
        int n = vswprintf(buf.data(), buf.size(), f.c_str(), copy);
        va_end(copy);
        if (n >= 0)
            return std::wstring(buf.data(), static_cast<size_t>(n));
        // A format error fails at every size, so growth must end. From 256 the sizes reach 2^24,
        // which still passes this test, so the last attempt has 2^26 characters.
        if (buf.size() > (1u << 24))
            return std::wstring();
        buf.resize(buf.size() * 4);
    }
}

// vsnprintf reports the full length, so one call measures and the next writes. The first uses a
// copy; the second uses up args itself.
std::string FormatV(const char* format, va_list args) {
    if (!format)
        return std::string();
    std::string f = Translate(format);
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, f.c_str(), copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // One extra character holds the terminator that vsnprintf writes; the resize below cuts it off
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), f.c_str(), args);
    out.resize(static_cast<size_t>(n));
    return out;
}

int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a, b);
}
int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    return lstrcmpiW(a, b);
}

}  // namespace AfxString

// ---- exceptions
IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (lpszError && nMaxError)
        *lpszError = 0;
    return FALSE;
}

// Returns 0 without showing a box when the exception has no message, otherwise the answer from
// AfxMessageBox.
int CException::ReportError(UINT nType, UINT) {
    TCHAR text[512];
    if (!GetErrorMessage(text, _countof(text)))
        return 0;
    return AfxMessageBox(text, nType);
}

// Exceptions are thrown as pointers, so whoever catches one ends it with this call. Objects
// without the auto-delete flag survive it, and the pointer must not be used afterwards in either
// case.
void CException::Delete() {
    if (m_bAutoDelete)
        delete this;
}

BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (!lpszError || !nMaxError)
        return FALSE;
    CString text;
    text.Format(L"%s: error %d (system error %ld)",
                m_strFileName.IsEmpty() ? L"file" : m_strFileName.GetString(), m_cause,
                static_cast<long>(m_lOsError));
    // Cuts the text to nMaxError characters, terminator included.
    lstrcpynW(lpszError, text, static_cast<int>(nMaxError));
    return TRUE;
}

// Several system codes share one cause, and an unlisted code becomes genericException. Open,
// ThrowOsError and the exception object keep the system code next to the cause, so the detail is
// not lost.
int PASCAL CFileException::OsErrorToException(LONG lOsError) {
    switch (lOsError) {
        case 0:
            return none;
        case ERROR_FILE_NOT_FOUND:
            return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return badPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return accessDenied;
        case ERROR_INVALID_HANDLE:
            return invalidFile;
        case ERROR_SHARING_VIOLATION:
            return sharingViolation;
        case ERROR_LOCK_VIOLATION:
            return lockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return diskFull;
        case ERROR_HANDLE_EOF:
            return endOfFile;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK:
            return badSeek;
    }
    return genericException;
}

// Code 0 throws nothing, so control can return to the caller.
void PASCAL CFileException::ThrowOsError(LONG lOsError, LPCTSTR lpszFileName) {
    if (lOsError != 0)
        AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

void AFXAPI AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
    throw new CFileException(cause, lOsError, lpszFileName);
}
void AFXAPI AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName) {
    throw new CArchiveException(cause, lpszArchiveName);
}
void AFXAPI AfxThrowMemoryException() {
    throw new CMemoryException;
}
void AFXAPI AfxThrowNotSupportedException() {
    throw new CNotSupportedException;
}
void AFXAPI AfxThrowInvalidArgException() {
    throw new CInvalidArgException;
}

// ---- files
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CMemFile, CFile)

CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) {
    // Made before the attempt so that Open can fill it in. On failure this same object is thrown
    // and belongs to the catcher; on success it is deleted unused.
    CFileException* e = new CFileException;
    if (!Open(lpszFileName, nOpenFlags, e))
        throw e;
    delete e;
}

CFile::~CFile() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

// Reports failure by FALSE and, if given, through pError; it does not throw. The handle and name
// members change only on success.
BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    DWORD access = (nOpenFlags & 3) == modeRead    ? GENERIC_READ
                   : (nOpenFlags & 3) == modeWrite ? GENERIC_WRITE
                                                   : GENERIC_READ | GENERIC_WRITE;
    // Zero shares nothing and stays in force for a sharing mode not listed below.
    DWORD share = 0;
    switch (nOpenFlags & 0x70) {
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
        case shareCompat:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
    }
    // Creating truncates an existing file unless modeNoTruncate is also set, which opens it with
    // its contents. Without modeCreate the file must already exist.
    DWORD creation = (nOpenFlags & modeCreate) ? ((nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS)
                                               : OPEN_EXISTING;
    HANDLE h = CreateFileW(lpszFileName, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (pError) {
            // The system code is read before anything else is called, since a later call could
            // replace it.
            pError->m_lOsError = static_cast<LONG>(GetLastError());
            pError->m_cause = CFileException::OsErrorToException(pError->m_lOsError);
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_hFile = h;
    m_strFileName = lpszFileName;
    return TRUE;
}

// Fewer bytes than asked, even 0, is the normal sign of the end of the file and does not throw.
UINT CFile::Read(void* lpBuf, UINT nCount) {
    DWORD got = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &got, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    DWORD put = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &put, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    // The call can succeed and still write only part of the data; that is reported as a full disk,
    // so a normal return means that everything was written.
    if (put < nCount)
        AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    LARGE_INTEGER d, pos;
    d.QuadPart = lOff;
    // nFrom goes to the system unchanged, so the class's begin, current and end must keep the
    // values of the FILE_ constants.
    if (!SetFilePointerEx(m_hFile, d, &pos, nFrom))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG dwNewLen) {
    // The system cuts or extends a file at its current position, so the position is saved, moved
    // to the new end and put back. At position 100, a new length of 40 leaves it at 40, while a
    // new length of 200 leaves it at 100.
    ULONGLONG at = GetPosition();
    Seek(static_cast<LONGLONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    Seek(static_cast<LONGLONG>(at < dwNewLen ? at : dwNewLen), begin);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    // Moving by zero from the current place changes nothing and reports where the file stands.
    if (!SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return static_cast<ULONGLONG>(pos.QuadPart);
}

void CFile::Flush() {
    if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

void CFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        BOOL ok = CloseHandle(m_hFile);
        // Cleared before the possible throw, so the destructor does not close the same handle
        // again.
        m_hFile = INVALID_HANDLE_VALUE;
        if (!ok)
            CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    }
}

// Unlike Close it ignores a failure to close and never throws, and it may be called on a file that
// is not open.
void CFile::Abort() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

// The third argument is ignored; Write enlarges the data to just the size it needs.
CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT) : m_data(lpBuffer, nBufferSize) {}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    // With 10 bytes held and the position at 8, a request for 5 yields 2. A position at or past
    // the end yields 0.
    size_t n = m_pos < m_data.size() ? std::min<size_t>(nCount, m_data.size() - m_pos) : 0;
    memcpy(lpBuf, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
    // Writing overwrites from the position and grows the data only for the part past the end: 5
    // bytes at position 8 of 10 make it 13 long.
    if (m_pos + nCount > m_data.size())
        m_data.resize(m_pos + nCount);
    memcpy(m_data.data() + m_pos, lpBuf, nCount);
    m_pos += nCount;
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
    LONGLONG base = nFrom == begin     ? 0
                    : nFrom == current ? static_cast<LONGLONG>(m_pos)
                                       : static_cast<LONGLONG>(m_data.size());
    // Tested before the position changes, so a failed seek leaves it as it was. Positions past the
    // end are allowed.
    if (base + lOff < 0)
        AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK);
    m_pos = static_cast<size_t>(base + lOff);
    return m_pos;
}

// The caller gets a copy from malloc and must release it with free. The object is empty
// afterwards, so the length has to be asked for first.
BYTE* CMemFile::Detach() {
    // At least one byte is requested, because malloc(0) may return null.
    BYTE* p = static_cast<BYTE*>(malloc(m_data.size() ? m_data.size() : 1));
    memcpy(p, m_data.data(), m_data.size());
    m_data.clear();
    m_pos = 0;
    return p;
}

// ---- archives
CArchive::CArchive(CFile* pFile, UINT nMode, int, void*) : m_pFile(pFile), m_nMode(nMode) {
    if (pFile)
        m_strFileName = pFile->GetFilePath();
}

CArchive::~CArchive() {
    // After Close or Abort the file pointer is null and nothing is written here. With
    // bNoFlushOnDelete, bytes still buffered are dropped.
    if (m_pFile && IsStoring() && !(m_nMode & bNoFlushOnDelete)) {
        try {
            Flush();
        } catch (CException* e) {
            // A destructor cannot report it; Close reports the same failure when the caller calls it.
            e->Delete();
        }
    }
}

UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (!IsLoading())
        AfxThrowArchiveException(CArchiveException::writeOnly, m_strFileName);
    UINT got = 0;
    // One read may give less than asked, so it repeats until the request is met or a read returns
    // 0. A short count is returned, not thrown; callers that need all the bytes must compare.
    while (got < nMax) {
        UINT n = m_pFile->Read(static_cast<BYTE*>(lpBuf) + got, nMax - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Data collects in memory and goes to the file when at least 4096 bytes are held: 4000 buffered
// plus 200 new are written as one block of 4200. File errors can therefore surface in a later call
// than the one that caused them.
void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (!IsStoring())
        AfxThrowArchiveException(CArchiveException::readOnly, m_strFileName);
    m_buffer.append(static_cast<const BYTE*>(lpBuf), nMax);
    if (m_buffer.size() >= 4096)
        Flush();
}

void CArchive::Flush() {
    if (IsStoring() && !m_buffer.empty()) {
        std::basic_string<BYTE> out;
        // The buffer is emptied before the write, so if that throws, a later Flush or the
        // destructor does not send the same bytes twice.
        out.swap(m_buffer);
        m_pFile->Write(out.data(), static_cast<UINT>(out.size()));
    }
}

// Lets go of the file but does not close it. A second call does nothing, because the buffer is
// already empty.
void CArchive::Close() {
    Flush();
    m_pFile = nullptr;
}

void CArchive::Abort() {
    // Discarding the buffer first means that unsaved data never reaches the file.
    m_buffer.clear();
    m_pFile = nullptr;
}

// Uses the shortest of four forms, each all-ones value announcing the next larger one. 200 is one
// byte; 300 is 0xFF and the word 300; 70000 is 0xFF, 0xFFFF and a double word.
void CArchive::WriteCount(ULONGLONG n) {
    if (n < 0xFF) {
        *this << static_cast<BYTE>(n);
        return;
    }
    *this << static_cast<BYTE>(0xFF);
    // The limit is 0xFFFE, not 0xFFFF, because that word marks a wide string. A count of 65534
    // therefore takes the double word form.
    if (n < 0xFFFE) {
        *this << static_cast<WORD>(n);
        return;
    }
    *this << static_cast<WORD>(0xFFFF);
    if (n < 0xFFFFFFFF) {
        *this << static_cast<DWORD>(n);
        return;
    }
    *this << static_cast<DWORD>(0xFFFFFFFF) << n;
}

// Mirrors WriteCount step by step; a change to one must be made in the other, or stored files can
// no longer be read.
ULONGLONG CArchive::ReadCount() {
    BYTE b = 0;
    *this >> b;
    if (b < 0xFF)
        return b;
    WORD w = 0;
    *this >> w;
    if (w == 0xFFFE)
        return ~0ULL;  // the Unicode marker; the caller reads the count again
    if (w < 0xFFFF)
        return w;
    DWORD d = 0;
    *this >> d;
    if (d < 0xFFFFFFFF)
        return d;
    ULONGLONG q = 0;
    *this >> q;
    return q;
}

// Narrow strings: the count and the bytes; wide ones: 0xFF 0xFFFE, the count and UTF-16 units.
CArchive& CArchive::operator<<(const CStringA& s) {
    WriteCount(static_cast<ULONGLONG>(s.GetLength()));
    Write(s.GetString(), static_cast<UINT>(s.GetLength()));
    return *this;
}

CArchive& CArchive::operator<<(const CStringW& s) {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFE);
    std::u16string units;
    for (wchar_t c : s.Str()) {
        auto v = static_cast<uint32_t>(c);
        // Where wchar_t holds a whole code point, one above 0xFFFF is split into two surrogates.
        // For 0x1F600 the rest is 0xF600, which gives 0xD83D and 0xDE00.
        if (v >= 0x10000) {
            v -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (v >> 10));
            units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            units += static_cast<char16_t>(v);
        }
    }
    // Counts UTF-16 units, not characters, so a split character counts as two; the reader relies
    // on this.
    WriteCount(units.size());
    for (char16_t u : units)
        *this << static_cast<WORD>(u);
    return *this;
}

// Reads through the wide version, so it accepts both stored forms; wide text is then converted to
// the narrow string.
CArchive& CArchive::operator>>(CStringA& s) {
    CStringW w;
    *this >> w;
    s = w;
    return *this;
}

CArchive& CArchive::operator>>(CStringW& s) {
    ULONGLONG n = ReadCount();
    bool wide = n == ~0ULL;
    if (wide)
        n = ReadCount();
    // String lengths are ints, so a larger count can only be bad data. The check comes before any
    // memory is reserved for it, and also stops a second wide marker.
    if (n > 0x7FFFFFFF)
        AfxThrowArchiveException(CArchiveException::genericException, m_strFileName);
    if (wide) {
        std::wstring out;
        for (ULONGLONG i = 0; i < n; ++i) {
            WORD u = 0;
            *this >> u;
            // A high surrogate as the last unit has no partner to read, so it is kept as it is and
            // the next item in the archive is not touched.
            if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
                WORD lo = 0;
                *this >> lo;
                ++i;
                // Joins the pair again: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The extra increment above accounts for the second unit.
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            } else {
                out += static_cast<wchar_t>(u);
            }
        }
        s = CStringW(out);
    } else {
        std::string bytes(static_cast<size_t>(n), '\0');
        // Read returns a short count at the end of the file, so a truncated string has to be
        // detected here.
        if (Read(bytes.data(), static_cast<UINT>(n)) != n)
            AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
        s = CStringW(bytes.c_str(), static_cast<int>(n));
    }
    return *this;
}

// Reads plain text up to a newline, which is consumed but not stored; every carriage return is
// dropped. A blank line gives TRUE and an empty string, and only an archive already at its end
// gives FALSE. "ab\r\ncd" yields "ab", then "cd", then FALSE.
BOOL CArchive::ReadString(CStringA& rString) {
    rString.Empty();
    char c;
    bool any = false;
    while (Read(&c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        if (c != '\r')
            rString += c;
    }
    return any;
}

// The text in the file is narrow, so a line is read as bytes and converted as a whole, which keeps
// multibyte characters together.
BOOL CArchive::ReadString(CStringW& rString) {
    CStringA line;
    BOOL ok = ReadString(line);
    rString = line;
    return ok;
}

// Writes the bare characters with no count and no newline; a caller that wants ReadString to find
// the line must include the newline. The pointer must not be null.
void CArchive::WriteString(LPCSTR lpsz) {
    Write(lpsz, static_cast<UINT>(strlen(lpsz)));
}

// Stores narrow text, matching what ReadString expects. A null pointer writes nothing.
void CArchive::WriteString(LPCWSTR lpsz) {
    std::string s = AfxString::Narrow(lpsz);
    Write(s.data(), static_cast<UINT>(s.size()));
}

// Objects: a null marker (0) or the class name and the object's own Serialize; no back references.
void CArchive::WriteObject(const CObject* pOb) {
    if (!pOb) {
        *this << static_cast<WORD>(0);
        return;
    }
    CRuntimeClass* c = pOb->GetRuntimeClass();
    CStringA name(c->m_lpszClassName);
    *this << static_cast<WORD>(0xFFFF) << static_cast<WORD>(c->m_wSchema) << name;
    // Serialize handles both directions and so is not const, hence the cast.
    const_cast<CObject*>(pOb)->Serialize(*this);
}

// The caller owns the object returned; null means that a null pointer was stored. The order of
// reads must match WriteObject.
CObject* CArchive::ReadObject(const CRuntimeClass* pClass) {
    WORD tag = 0;
    *this >> tag;
    if (tag == 0)
        return nullptr;
    WORD schema = 0;
    CStringA name;
    *this >> schema >> name;
    CRuntimeClass* c = CRuntimeClass::FromName(name.GetString());
    // A null pClass accepts any registered class. The class and schema are checked before an
    // object is made, so a mismatch throws with nothing to clean up.
    if (!c || (pClass && !c->IsDerivedFrom(pClass)))
        AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    if (c->m_wSchema != schema)
        AfxThrowArchiveException(CArchiveException::badSchema, m_strFileName);
    CObject* o = c->CreateObject();
    if (!o)
        AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    // Set before Serialize runs, so that the object's own code can find it in the archive.
    m_nObjectSchema = schema;
    o->Serialize(*this);
    return o;
}
