// The common controls' shared drawing and their class registration.
#include "Common.h"

#include "ui/user/User.h"

namespace Comctl {

void Register(LPCWSTR name, WNDPROC proc, UINT style) {
    WNDCLASSEXW wc{sizeof(wc),
                   style | CS_GLOBALCLASS,
                   proc,
                   0,
                   sizeof(LONG_PTR),
                   nullptr,
                   nullptr,
                   LoadCursorW(nullptr, IDC_ARROW),
                   nullptr,
                   nullptr,
                   name,
                   nullptr};
    User::AddClass(wc, true);
}

void Triangle(HDC hdc, const RECT& r, char dir, int size, COLORREF colour) {
    // Drawn as lines of pixels so the edges stay exact: `size` lines, the tip one pixel wide.
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int first = (dir == 'u' || dir == 'd') ? cy - size / 2 : cx - size / 2;
    HBRUSH b = CreateSolidBrush(colour);
    for (int k = 0; k < size; ++k) {
        int half = (dir == 'u' || dir == 'l') ? k : size - 1 - k;
        RECT line = (dir == 'u' || dir == 'd') ? RECT{cx - half, first + k, cx + half + 1, first + k + 1}
                                               : RECT{first + k, cy - half, first + k + 1, cy + half + 1};
        FillRect(hdc, &line, b);
    }
    DeleteObject(b);
}

void ButtonFace(HDC hdc, RECT r, bool pressed) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_3DFACE));
    if (pressed)
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_3DSHADOW));
    else
        DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT);
}

}  // namespace Comctl
