// The skin's owner-drawn push button: its face is one image of a state strip, drawn in three slices so one
// image serves any width; it tracks hover and press itself and tells its parent about clicks, double clicks
// and the mouse entering and leaving.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>

// Notifications beside BN_CLICKED and BN_DOUBLECLICKED.
#define VSBN_MOUSEENTER 10
#define VSBN_MOUSELEAVE 11

// The parent's background protocol: an answer of 1 to the query means it paints its background into the DC
// (wParam) for the rectangle in its client coordinates (lParam) on the second message.
#define WM_VSCANPAINTBACKGROUND 0x409
#define WM_VSPAINTBACKGROUND 0x40A

class CVSButton : public CButton {
    DECLARE_DYNAMIC(CVSButton)
public:
    enum MouseState { StateNormal = 1, StatePressed = 2, StateHover = 3 };

    CVSButton();
    ~CVSButton() override;

    virtual BOOL Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    INT_PTR OnToolHitTest(CPoint point, void* toolInfo) const override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    // The list is not owned. With the template flag the images are drawn in three slices and the window
    // takes the image size.
    void SetImage(CImageList* images, int baseIndex, BOOL isTemplate);
    // The caption insets; left and right are also the widths of the slices that are not stretched.
    void SetOffsets(int left, int right);
    int SetVerticalOffsets(int top, int bottom);
    // 0 keeps the current format and answers 0; else the previous format.
    UINT SetTextFormat(UINT format);
    void SetTruncateText(BOOL truncate);
    void SetTextColors(COLORREF normal, COLORREF selected, COLORREF over, COLORREF focus, COLORREF disabled,
                       COLORREF shadow, BOOL redraw = FALSE);
    void ShowWindowText(BOOL show, BOOL redraw = FALSE);
    BOOL SetLogFont(const LOGFONTW& font, BOOL redraw = FALSE);
    void SetFontName(LPCWSTR face, BOOL redraw = FALSE);
    void SetFontSize(int points, BOOL redraw = FALSE);
    void SetFontBold(BOOL bold, BOOL redraw = FALSE);
    void SetFontUnderline(BOOL underline, BOOL redraw = FALSE);
    void SetFontItalic(BOOL italic, BOOL redraw = FALSE);

    void DrawCaption(HDC dc, COLORREF color, const RECT& rect, BOOL disabled);
    // Cuts the last word down to its initial and a period, then the word before it, until the text fits.
    static void ShortenTextToWidth(HDC dc, int width, std::string& text);

    int GetMouseState() const { return m_state; }
    // Derived buttons set it while they move themselves.
    void SuppressHover(BOOL suppress) { m_suppressHover = suppress; }

protected:
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnMouseHover(UINT flags, CPoint point);
    afx_msg void OnMouseLeave();
    DECLARE_MESSAGE_MAP()

    void Redraw();
    void Notify(UINT code);
    void FitToImage();
    HFONT ButtonFont();
    // The current font's LOGFONT, changed, becomes the button's font.
    template <class Change>
    void ApplyFontChange(Change change, BOOL redraw);
    COLORREF CaptionColor(UINT itemState) const;
    bool CursorInside() const;

    HCURSOR m_normalCursor;
    HCURSOR m_hoverCursor;
    HCURSOR m_savedCursor = nullptr;
    int m_baseIndex = 0;
    int m_state = StateNormal;
    BOOL m_spaceHeld = FALSE;
    BOOL m_suppressHover = FALSE;
    BOOL m_template = FALSE;
    BOOL m_tracking = FALSE;
    BOOL m_showText = FALSE;
    int m_left = 0;
    int m_right = 0;
    int m_top = 0;
    int m_bottom = 0;
    COLORREF m_normalColor = 0;
    COLORREF m_selectedColor = 0;
    COLORREF m_overColor = 0;
    COLORREF m_focusColor = 0;
    COLORREF m_disabledColor = 0;
    COLORREF m_shadowColor = 0;
    BOOL m_colorsSet = FALSE;
    BOOL m_truncate = TRUE;
    CFont m_font;
    CImageList* m_images = nullptr;
    BOOL m_capturing = FALSE;
    int m_normalOffset = 0;
    int m_pressedOffset = 1;
    int m_hoverOffset = 2;
    int m_focusOffset = 3;
    int m_disabledOffset = 4;
    UINT m_textFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
};

// The date/time picker's calendar button: a press goes on to the parent as its own click.
class CVSDropDownButton : public CVSButton {
    DECLARE_DYNAMIC(CVSDropDownButton)
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
