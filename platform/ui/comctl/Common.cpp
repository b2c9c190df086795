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
    // The run starts half of `size` before the centre: a top row for 'u' and 'd', a left column
    // for 'l' and 'r'.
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

HIMAGELIST CheckImages(int blanks) {
    // The clear box lands at index `blanks` and the ticked one at `blanks` + 1.
    const int cx = 16, cy = 16, n = blanks + 2;
    HIMAGELIST l = ImageList_Create(cx, cy, ILC_COLOR24 | ILC_MASK, n, 0);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, n * cx, cy);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all{0, 0, n * cx, cy};
    HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, &all, key);
    DeleteObject(key);
    for (int k = blanks; k < n; ++k) {
        RECT box{k * cx + 1, 1, k * cx + 14, 14};
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT);
        if (k == n - 1) {
            // The tick: seven columns, three pixels high each.
            int x0 = k * cx + 4, y0 = 6;
            // Offsets down from y0: the tick is lowest at column 2 (rows 10 to 12) and climbs to
            // rows 6 to 8 at column 6.
            static const int rise[7] = {2, 3, 4, 3, 2, 1, 0};
            for (int c = 0; c < 7; ++c) {
                RECT t{x0 + c, y0 + rise[c], x0 + c + 1, y0 + rise[c] + 3};
                FillRect(dc, &t, GetSysColorBrush(COLOR_WINDOWTEXT));
            }
        }
    }
    // The bitmap has to leave the DC before the image list reads it and before DeleteObject, which
    // fails on a selected bitmap.
    SelectObject(dc, old);
    DeleteDC(dc);
    // The strip is cut into 16-pixel images and the magenta becomes transparent. The list keeps
    // its own copy of the pixels; the caller owns the list.
    ImageList_AddMasked(l, bm, RGB(255, 0, 255));
    DeleteObject(bm);
    return l;
}

}  // namespace Comctl
