// SystemParametersInfo: the few parameters the programs read.
#include <windows.h>

#include "ui/gdi/GdiObjects.h"

#include <cstring>

namespace {

// Answers a small set of system-wide UI queries: the sizes and fonts of window frames, and the
// desktop work area. The wide and ANSI entry points switch on the action and hand the caller's
// buffer to shared helpers, templated where the two structures differ just in character type. An
// action outside the set, or a null buffer, ends in FALSE with ERROR_INVALID_PARAMETER.
template <class LogFont>
void Tahoma(LogFont& font, LONG weight) {
    std::memset(&font, 0, sizeof(font));
    // A negative height asks for the character height, not the cell height: 11 pixels is about 8
    // points at 96 dpi.
    font.lfHeight = -11;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    // The branch must be chosen at compile time, because strcpy does not compile for a wchar_t
    // face name.
    if constexpr (sizeof(font.lfFaceName[0]) == 1)
        std::strcpy(font.lfFaceName, "Tahoma");
    else
        std::wcscpy(font.lfFaceName, L"Tahoma");
}

template <class Metrics>
BOOL FillMetrics(Metrics* metrics) {
    UINT size = metrics ? metrics->cbSize : 0;
    // Two sizes are accepted: the full structure and the older one without its last int,
    // iPaddedBorderWidth.
    if (!metrics || (size != sizeof(Metrics) && size != sizeof(Metrics) - sizeof(int))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Clears from behind cbSize up to the caller's own size, so a short structure is not written
    // past its end.
    std::memset(reinterpret_cast<char*>(metrics) + sizeof(UINT), 0, size - sizeof(UINT));
    metrics->iBorderWidth = 1;
    metrics->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
    metrics->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
    metrics->iCaptionWidth = GetSystemMetrics(SM_CXSIZE);
    metrics->iCaptionHeight = GetSystemMetrics(SM_CYSIZE);
    Tahoma(metrics->lfCaptionFont, FW_BOLD);
    metrics->iSmCaptionWidth = GetSystemMetrics(SM_CXSMSIZE);
    metrics->iSmCaptionHeight = GetSystemMetrics(SM_CYSMSIZE);
    Tahoma(metrics->lfSmCaptionFont, FW_BOLD);
    metrics->iMenuWidth = GetSystemMetrics(SM_CXMENUSIZE);
    metrics->iMenuHeight = GetSystemMetrics(SM_CYMENUSIZE);
    Tahoma(metrics->lfMenuFont, FW_NORMAL);
    Tahoma(metrics->lfStatusFont, FW_NORMAL);
    Tahoma(metrics->lfMessageFont, FW_NORMAL);
    return TRUE;
}

BOOL WorkArea(PVOID parameter) {
    if (!parameter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<RECT*>(parameter) = Gdi::WorkArea();
    return TRUE;
}

}  // namespace

BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
    switch (uiAction) {
        case SPI_GETNONCLIENTMETRICS:
            return FillMetrics(static_cast<NONCLIENTMETRICSW*>(pvParam));
        case SPI_GETWORKAREA:
            return WorkArea(pvParam);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT, PVOID pvParam, UINT) {
    switch (uiAction) {
        case SPI_GETNONCLIENTMETRICS:
            return FillMetrics(static_cast<NONCLIENTMETRICSA*>(pvParam));
        case SPI_GETWORKAREA:
            return WorkArea(pvParam);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}
