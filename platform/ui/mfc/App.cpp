// Threads and the application object: the message loop with PreTranslateMessage and idle time,
// AfxBeginThread, the program's start, and the library's message box.
#include <afxcmn.h>

#include "Mfc.h"

#include <vector>

using Mfc::State;

namespace {

// Runs a program's threads and its main loop. AfxWinMain needs a CWinApp already constructed,
// since the constructor is what fills g_app; it then calls InitApplication, InitInstance and Run
// in that order. Worker and user-interface threads start through AfxBeginThread and ThreadEntry,
// which records the thread object in State() so that AfxGetThread and AfxGetMainWnd find it. Run
// alternates OnIdle with PumpMessage, and PumpMessage offers each message to PreTranslateMessage
// before dispatching it. Resource lookups go through g_resources first and fall back to the
// program's own module.
CWinApp* g_app = nullptr;  // the one application object
// Null until AfxSetResourceHandle is called; null means that the program's own module serves as
// the resource module.
HINSTANCE g_resources = nullptr;

}  // namespace

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

// Closes only this object's handle; the thread itself may still be running, as it is when
// ThreadEntry deletes the object from inside the thread.
CWinThread::~CWinThread() {
    if (m_hThread)
        CloseHandle(m_hThread);
}

CWinThread* AFXAPI AfxGetThread() {
    return State().thread;
}

// An active window, when one is set, takes the place of the main window for all callers, including
// message pre-translation.
CWnd* CWinThread::GetMainWnd() {
    return m_pActiveWnd ? m_pActiveWnd : m_pMainWnd;
}

// GetMessageW fills m_msgCur with WM_QUIT before it returns 0, so after Run this is the code given
// to PostQuitMessage.
int CWinThread::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

void CWinThread::Delete() {
    if (m_bAutoDelete)
        delete this;
}

LRESULT CWinThread::ProcessWndProcException(CException*, const MSG* pMsg) {
    // The library's answers for a message whose handler threw: creation fails, painting is done.
    if (pMsg->message == WM_CREATE)
        return -1;
    // Without validation the update region would stay, and Windows would send WM_PAINT again and
    // again to the handler that threw.
    if (pMsg->message == WM_PAINT)
        ValidateRect(pMsg->hwnd, nullptr);
    return 0;
}

namespace {

// The first permanent object from the message's window up to (and including) hWndStop that takes it.
BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    // A null hWndStop never matches, so the walk then goes on to the topmost window. Windows
    // without a permanent object are passed over.
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(pMsg))
            return TRUE;
        if (h == hWndStop)
            break;
    }
    return FALSE;
}

// Handles messages posted to the thread rather than to a window. The maps are searched from the
// most derived class to the base, so a derived handler wins.
BOOL DispatchThreadMessage(CWinThread* t, MSG* m) {
    for (const AFX_MSGMAP* map = static_cast<CCmdTarget*>(t)->GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            // Two kinds of entry match: a fixed message number with the WPARAM/LPARAM signature,
            // or a registered message. For the latter nMessage is only the marker 0xC000, and nSig
            // holds the address of the variable with the real number, which is known only at run
            // time.
            bool hit = (e->nMessage == m->message && e->nSig == AfxSig_vWPLP) ||
                       (e->nMessage == 0xC000 && e->nCode == 1 && m->message >= 0xC000 &&
                        *reinterpret_cast<const UINT*>(e->nSig) == m->message);
            if (hit) {
                (t->*std::bit_cast<void (CWinThread::*)(WPARAM, LPARAM)>(e->pfn))(m->wParam, m->lParam);
                return TRUE;
            }
        }
    return FALSE;
}

}  // namespace

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    if (!pMsg->hwnd && DispatchThreadMessage(this, pMsg))
        return TRUE;
    // The main window may be null; HwndOf then supplies the stop handle and the last step below is
    // skipped.
    CWnd* main = AfxGetMainWnd();
    if (WalkPreTranslateTree(CWnd::HwndOf(main), pMsg))
        return TRUE;
    // A modeless window outside the main window still gets the main window's turn.
    if (main && pMsg->hwnd && ::GetAncestor(pMsg->hwnd, GA_ROOT) != CWnd::HwndOf(main))
        return main->PreTranslateMessage(pMsg);
    return FALSE;
}

// Returns FALSE only on WM_QUIT. A message taken by PreTranslateMessage is neither translated nor
// dispatched, but still counts as pumped.
BOOL CWinThread::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0))
        return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    // Kept per thread, as each thread runs its own loop. A mouse move at an unchanged position
    // does not restart idle work.
    static thread_local POINT last{-1, -1};
    if (pMsg->message == WM_MOUSEMOVE || pMsg->message == WM_NCMOUSEMOVE) {
        if (pMsg->pt.x == last.x && pMsg->pt.y == last.y)
            return FALSE;
        last = pMsg->pt;
        return TRUE;
    }
    // Painting must not count: idle work that invalidates a window would otherwise bring on its
    // own next round without end.
    return pMsg->message != WM_PAINT && pMsg->message != 0x0118;
}

// Returning TRUE asks for another call. Count 0 does nothing here, and count 1 frees the temporary
// wrapper objects and ends the idle round, so pointers to such wrappers must not be kept across
// messages.
BOOL CWinThread::OnIdle(LONG lCount) {
    if (lCount <= 0)
        return TRUE;
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    CGdiObject::DeleteTempMap();
    CMenu::DeleteTempMap();
    CImageList::DeleteTempMap();
    return FALSE;
}

int CWinThread::Run() {
    BOOL idle = TRUE;
    LONG count = 0;
    for (;;) {
        // Peeks without removing, so idle work stops as soon as a message waits. With an empty
        // queue OnIdle gets 0, then 1, returns FALSE, and PumpMessage below blocks until the next
        // message.
        while (idle && !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(count++))
                idle = FALSE;
        do {
            if (!PumpMessage())
                return ExitInstance();
            // Looks at the message just pumped, since PumpMessage leaves it in m_msgCur.
            if (IsIdleMessage(&m_msgCur)) {
                idle = TRUE;
                count = 0;
            }
        } while (::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

namespace {

// Lives on the creator's stack in CreateThread, so the new thread may read it only until it
// signals the event.
struct StartBlock {
    CWinThread* thread;
    HANDLE started;
};

DWORD WINAPI ThreadEntry(LPVOID p) {
    auto* start = static_cast<StartBlock*>(p);
    CWinThread* t = start->thread;
    // Must be set before the event is signalled, and before any thread code runs that calls
    // AfxGetThread.
    State().thread = t;
    SetEvent(start->started);  // the creator may go on: the object is this thread's now
    UINT result = 0;
    // With a procedure this is a worker thread and needs no message loop. Otherwise InitInstance
    // decides: on failure ExitInstance gives the result directly, on success Run calls
    // ExitInstance itself at WM_QUIT.
    if (t->m_pfnThreadProc) {
        result = t->m_pfnThreadProc(t->m_pThreadParams);
    } else if (!t->InitInstance()) {
        result = static_cast<UINT>(t->ExitInstance());
    } else {
        result = static_cast<UINT>(t->Run());
    }
    // May delete t, which is why the result sits in a local variable.
    AfxEndThread(result, TRUE);
    return result;
}

}  // namespace

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    StartBlock start{this, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Suspended starts are not offered by the thread layer: the thread starts at once.
    m_hThread = ::CreateThread(lpSecurityAttrs, nStackSize, ThreadEntry, &start,
                               dwCreateFlags & ~CREATE_SUSPENDED, &m_nThreadID);
    if (!m_hThread) {
        CloseHandle(start.started);
        return FALSE;
    }
    // Keeps start alive until the thread has read it. A suspended thread would never signal, so
    // this wait would not end if CREATE_SUSPENDED were passed on.
    WaitForSingleObject(start.started, INFINITE);
    CloseHandle(start.started);
    return TRUE;
}

// When m_bAutoDelete is set, the new thread deletes the object at its end, so the returned pointer
// holds only until then. If the thread cannot start, the object is deleted here and null is
// returned.
CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto* t = new CWinThread(pfnThreadProc, pParam);
    if (!t->CreateThread(dwCreateFlags, nStackSize, lpSecurityAttrs)) {
        delete t;
        return nullptr;
    }
    t->SetThreadPriority(nPriority);
    return t;
}

CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    // CreateObject gives null when the class cannot be created dynamically.
    auto* t = static_cast<CWinThread*>(pThreadClass->CreateObject());
    if (!t)
        return nullptr;
    if (!t->CreateThread(dwCreateFlags, nStackSize, lpSecurityAttrs)) {
        delete t;
        return nullptr;
    }
    t->SetThreadPriority(nPriority);
    return t;
}

void AFXAPI AfxEndThread(UINT, BOOL bDelete) {
    auto& s = State();
    CWinThread* t = s.thread;
    // Cleared before the object can go, so State() never keeps a pointer to a deleted thread
    // object.
    s.thread = nullptr;
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    CGdiObject::DeleteTempMap();
    CMenu::DeleteTempMap();
    if (t && bDelete)
        t->Delete();
}

// ---- the application
CWinApp::CWinApp(LPCTSTR lpszAppName) {
    if (lpszAppName)
        m_strAppName = lpszAppName;
    // Points into m_strAppName, so that string must not change while the pointer is in use.
    m_pszAppName = m_strAppName.IsEmpty() ? nullptr : m_strAppName.GetString();
    m_hInstance = GetModuleHandleW(nullptr);
    // Delete() must leave the application object alone, as it is not owned by a thread started
    // here.
    m_bAutoDelete = FALSE;
    g_app = this;
    State().thread = this;
    m_nThreadID = GetCurrentThreadId();
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
    if (State().thread == this)
        State().thread = nullptr;
    m_hThread = nullptr;  // the process's own thread is not closed
}

int CWinApp::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    // Copies the key first, because m_pszRegistryKey then points into the member string and not at
    // the caller's text.
    m_strRegistryKey = lpszRegistryKey;
    m_pszRegistryKey = m_strRegistryKey.GetString();
    m_pszProfileName = m_pszAppName;
}

HICON CWinApp::LoadIcon(LPCTSTR lpszResourceName) const {
    return ::LoadIconW(AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEW(14)), lpszResourceName);
}

HCURSOR CWinApp::LoadCursor(LPCTSTR lpszResourceName) const {
    return ::LoadCursorW(AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEW(12)), lpszResourceName);
}

// The first argument that is not a flag becomes the file to open; later ones and all flags are
// ignored unless a derived class handles them.
void CCommandLineInfo::ParseParam(LPCTSTR pszParam, BOOL bFlag, BOOL) {
    if (!bFlag && m_strFileName.IsEmpty()) {
        m_strFileName = pszParam;
        m_nShellCommand = FileOpen;
    }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Skips argv[0], the program. For "app /x a.txt" the calls are ("x", TRUE, FALSE) and then
    // ("a.txt", FALSE, TRUE).
    for (int i = 1; argv && i < argc; ++i) {
        LPCWSTR p = argv[i];
        BOOL flag = p[0] == L'/' || p[0] == L'-';
        rCmdInfo.ParseParam(flag ? p + 1 : p, flag, i == argc - 1);
    }
    LocalFree(argv);
}

CWinApp* AFXAPI AfxGetApp() {
    return g_app;
}

CWnd* AFXAPI AfxGetMainWnd() {
    CWinThread* t = AfxGetThread();
    // A thread that has no CWinThread object falls back to the application's main window.
    if (!t)
        t = g_app;
    return t ? t->GetMainWnd() : nullptr;
}

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AFXAPI AfxGetResourceHandle() {
    return g_resources ? g_resources : AfxGetInstanceHandle();
}

void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) {
    g_resources = hInstResource;
}

// Does not report a missing resource: the program's module is returned even if it lacks the name
// too, and the later load fails instead.
HINSTANCE AFXAPI AfxFindResourceHandle(LPCTSTR lpszName, LPCTSTR lpszType) {
    if (g_resources && FindResourceW(g_resources, lpszName, lpszType))
        return g_resources;
    return AfxGetInstanceHandle();
}

LPCTSTR AFXAPI AfxGetAppName() {
    return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : L"";
}

BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPTSTR lpCmdLine, int nCmdShow) {
    if (CWinApp* app = AfxGetApp()) {
        app->m_hInstance = hInstance ? hInstance : GetModuleHandleW(nullptr);
        app->m_lpCmdLine = lpCmdLine;
        app->m_nCmdShow = nCmdShow;
    }
    return TRUE;
}

int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow) || !app->InitApplication())
        return -1;
    // When InitInstance refuses, the message loop is skipped but ExitInstance still runs, so
    // cleanup there must cope with a half-finished start.
    int result = app->InitInstance() ? app->Run() : app->ExitInstance();
    AfxWinTerm();
    return result;
}

void AFXAPI AfxWinTerm() {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    CGdiObject::DeleteTempMap();
    CMenu::DeleteTempMap();
}

BOOL AFXAPI AfxEnableControlContainer() {
    return TRUE;
}

int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT) {
    CWnd* owner = CWnd::GetSafeOwner();
    return Mfc::MessageBox(CWnd::HwndOf(owner), lpszText, AfxGetAppName(), nType);
}

int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    // A missing string gives 0 and shows no box, and 0 is no button's id.
    if (!text.LoadString(nIDPrompt))
        return 0;
    return AfxMessageBox(text, nType, nIDHelp);
}

// ---- the message box: a modal dialog from a template built here
namespace Mfc {

namespace {

void Put(std::vector<WORD>& t, const std::wstring& s) {
    for (wchar_t c : s)
        t.push_back(static_cast<WORD>(c));
    t.push_back(0);
}

// Each dialog item must start on a DWORD boundary. The vector counts 16-bit words, so an odd size,
// such as 35, gets one word of padding.
void Align(std::vector<WORD>& t) {
    if (t.size() % 2)
        t.push_back(0);
}

// Writes the fields in the fixed order of DLGITEMTEMPLATE: style, extended style, position and
// size, id, class, text, and a zero for no creation data. The word 0xFFFF says that a class number
// follows instead of a class name.
void Item(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
          const std::wstring& text) {
    Align(t);
    t.push_back(LOWORD(style | WS_CHILD | WS_VISIBLE));
    t.push_back(HIWORD(style | WS_CHILD | WS_VISIBLE));
    t.push_back(0);
    t.push_back(0);
    for (short v : {x, y, cx, cy})
        t.push_back(static_cast<WORD>(v));
    t.push_back(id);
    t.push_back(0xFFFF);
    t.push_back(cls);
    Put(t, text);
    t.push_back(0);
}

INT_PTR CALLBACK BoxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    // BN_CLICKED is 0, so the commands the dialog manager sends for Enter and Escape end the box
    // here as well. The control's id becomes the box's result.
    if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::vector<std::pair<WORD, std::wstring>> buttons;
    // Only the low four bits choose the buttons; an unlisted value gets a single OK.
    switch (type & 0xF) {
        case MB_OKCANCEL:
            buttons = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}};
            break;
        case MB_YESNO:
            buttons = {{IDYES, L"&Yes"}, {IDNO, L"&No"}};
            break;
        default:
            buttons = {{IDOK, L"OK"}};
    }
    std::wstring body = text ? text : L"";
    short lines = 1;
    for (wchar_t c : body)
        lines += c == L'\n';
    // In dialog units: room for the buttons, or 4 per character up to 300, whichever is more.
    // "Hello" with OK gives max(70, 40) = 70; 100 characters give min(420, 300) = 300.
    short width = static_cast<short>(
        std::max<size_t>(60 * buttons.size() + 10, std::min<size_t>(body.size() * 4 + 20, 300)));
    short textHeight = static_cast<short>(lines * 10 + 4);
    std::vector<WORD> t;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.push_back(LOWORD(style));
    t.push_back(HIWORD(style));
    t.push_back(0);
    t.push_back(0);
    // One more than the buttons, for the text item; it must equal the number of Item calls below.
    t.push_back(static_cast<WORD>(buttons.size() + 1));
    for (short v : {short(0), short(0), width, static_cast<short>(textHeight + 34)})
        t.push_back(static_cast<WORD>(v));
    t.push_back(0);
    t.push_back(0);
    Put(t, caption ? caption : L"");
    // The point size and face name must be here because DS_SETFONT is set; the dialog manager
    // reads them only with that style.
    t.push_back(8);
    Put(t, L"MS Shell Dlg");
    // SS_NOPREFIX shows an ampersand in the message as it is, while in the button labels it marks
    // the access key.
    Item(t, SS_LEFT | SS_NOPREFIX, 10, 8, static_cast<short>(width - 20), textHeight, 0xFFFF, 0x0082, body);
    // Buttons are 50 wide at steps of 55, set to the right. Three in a width of 190 start at 190 -
    // 165 - 5 = 20, then 75 and 130, leaving 10 at the right edge.
    short x = static_cast<short>(width - 55 * static_cast<short>(buttons.size()) - 5);
    for (size_t i = 0; i < buttons.size(); ++i) {
        DWORD bs = WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        Item(t, bs, static_cast<short>(x + 55 * static_cast<short>(i)), static_cast<short>(textHeight + 14),
             50, 14, buttons[i].first, 0x0080, buttons[i].second);
    }
    INT_PTR r = DialogBoxIndirectParamW(AfxGetInstanceHandle(), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                        owner, BoxProc, 0);
    // A result of 0 or -1 means that the dialog could not be shown; the answer is then IDCANCEL if
    // there was a choice, else IDOK.
    return r > 0 ? static_cast<int>(r) : (buttons.size() > 1 ? IDCANCEL : IDOK);
}

}  // namespace Mfc
