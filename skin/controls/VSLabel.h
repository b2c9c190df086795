// The skinned static text: its own text (or an icon) in the skin's font and colours, opaque on a back colour
// or transparent over the skinned background of its parent dialog.
#pragma once

#include <afxwin.h>

// Does the parent paint a skinned background (1 yes), and draw it under a rectangle.
#define WM_SKIN_HASBACKGROUND 0x0409
#define WM_SKIN_DRAWBACKGROUND 0x040A
// Is the control's text cut off (1 yes).
#define WM_SKIN_TEXTCLIPPED 0x05DC

class CVSLabel : public CWnd {
    DECLARE_DYNAMIC(CVSLabel)
public:
    CVSLabel();
    ~CVSLabel() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Takes the window's text as the label's and its WS_EX_TRANSPARENT as the transparent flag.
    BOOL SubclassLabel(HWND window);

    CString GetText() const { return m_text; }
    // The label's own font, else the parent's, else DEFAULT_GUI_FONT.
    virtual HFONT GetTextFont();
    virtual COLORREF GetTextColor() { return m_textColor; }
    void SetTextFormat(UINT format) { m_format = format; }
    // While an icon is set it is shown instead of the text; the icon stays the caller's.
    HICON SetIcon(HICON icon);

    void SetText(LPCTSTR text, BOOL redraw = TRUE);
    void SetBackColor(COLORREF color, BOOL redraw = TRUE);
    void SetTextColor(COLORREF color, BOOL redraw = TRUE);
    void SetDisabledTextColor(COLORREF color, BOOL redraw = TRUE);
    void SetTransparent(BOOL on, BOOL redraw = TRUE);
    void SetFontName(LPCTSTR face, BOOL redraw = TRUE);
    void SetFontSize(int points, BOOL redraw = TRUE);
    void SetFontBold(BOOL on, BOOL redraw = TRUE);
    void SetFontUnderline(BOOL on, BOOL redraw = TRUE);
    void SetFontItalic(BOOL on, BOOL redraw = TRUE);
    BOOL SetLogFont(const LOGFONT* description, BOOL redraw = TRUE);

    // The DrawText flags the window's style gives.
    UINT StyleFormat() const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Redraw(BOOL redraw);
    // Changes some fields of the current font's description; nothing without a current font.
    template <class Change>
    void ChangeFont(Change change, BOOL redraw);
    void Paint();
    LRESULT TextClipped();

    BOOL m_transparent = FALSE;
    COLORREF m_textColor;
    COLORREF m_disabledTextColor;
    COLORREF m_backColor;
    COLORREF m_disabledBackColor;
    CString m_text;
    HICON m_icon = nullptr;
    CFont m_font;
    UINT m_format = 0;
};
