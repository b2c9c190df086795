// The skinned push button under injected input, with its faces drawn from a real image list.
#include <afxcmn.h>
#include <afxwin.h>

#include <ControlTestSupport.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../engine/VSVersion.h"
#include "../DrawHelpers.h"
#include "../SkinPalette.h"
#include "../VSButton.h"

namespace {

constexpr int kImageWidth = 20;
constexpr int kImageHeight = 12;
// Appears as 0x285AA0 in rendered pixels, the value the key-colour check below looks for.
constexpr COLORREF kParentBack = RGB(40, 90, 160);

// What the button told its parent, and the parent's answer to the background query.
struct Command {
    UINT id;
    UINT code;
    HWND from;
};

// A parent window that records what a button sends it and plays the background protocol. The tests
// set backgroundAnswer and backgroundFill beforehand and read commands, backgroundRect and presses
// afterwards.
class CButtonParent : public CWnd {
public:
    std::vector<Command> commands;
    LRESULT backgroundAnswer = 0;
    RECT backgroundRect = {};
    COLORREF backgroundFill = RGB(250, 240, 10);
    std::vector<POINT> presses;  // WM_LBUTTONDOWN, in its client coordinates

    // Empties the record as well, so each step of a test sees just the notifications it caused
    // itself.
    std::vector<UINT> TakeCodes() {
        std::vector<UINT> codes;
        for (const Command& c : commands)
            codes.push_back(c.code);
        commands.clear();
        return codes;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            // The low word holds the control's id and the high word the notification code. The
            // message ends here, so the base class does not process it further.
            case WM_COMMAND:
                commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
                return 0;
            case WM_LBUTTONDOWN:
                presses.push_back({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            case WM_ERASEBKGND: {
                RECT all;
                ::GetClientRect(m_hWnd, &all);
                // The whole client area gets one known colour, so the pixels where a button is
                // transparent can be predicted. TRUE tells the system that the background is done.
                FillRectSolid(reinterpret_cast<HDC>(wParam), all, kParentBack);
                return TRUE;
            }
            // With 0, the default, the button manages without the parent's painting. A nonzero
            // answer leads to WM_VSPAINTBACKGROUND.
            case WM_VSCANPAINTBACKGROUND:
                return backgroundAnswer;
            case WM_VSPAINTBACKGROUND: {
                // The rectangle arrives in the parent's client coordinates, while the DC has its
                // origin at the button's corner. A button at (40,20)-(90,32) is therefore filled
                // as (0,0)-(50,12).
                backgroundRect = *reinterpret_cast<const RECT*>(lParam);
                RECT all = {0, 0, backgroundRect.right - backgroundRect.left,
                            backgroundRect.bottom - backgroundRect.top};
                FillRectSolid(reinterpret_cast<HDC>(wParam), all, backgroundFill);
                return 0;
            }
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// A strip of state images: a 3-pixel dark left edge and 4-pixel light right edge around rows of colours
// that are the same in every column, so any seam of the stretched middle shows; the top left pixel of each
// image is the key colour. Image i is tinted by i so every state's face differs.
void FillStrip(CImageList& images, int count) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP strip = CreateCompatibleBitmap(screen, kImageWidth * count, kImageHeight);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, strip);
    for (int i = 0; i < count; ++i)
        for (int y = 0; y < kImageHeight; ++y)
            for (int x = 0; x < kImageWidth; ++x) {
                // Image 0 has edges of (10,10,10) and (230,230,230), image 2 has (10,10,90) and
                // (230,230,150). FaceAt recognises the state image by this blue part of the left
                // edge, so the two formulas must change together.
                COLORREF c = RGB(60 * i, 20 * y, 200 - 40 * i);
                if (x < 3)
                    c = RGB(10, 10, 10 + 40 * i);
                else if (x >= kImageWidth - 4)
                    c = RGB(230, 230, 230 - 40 * i);
                if (x == 0 && y == 0)
                    c = SKIN_KEY_COLOR;
                SetPixel(dc, i * kImageWidth + x, y, c);
            }
    // An image list cannot take a bitmap that is selected into a DC, so it is released before Add.
    SelectObject(dc, old);
    DeleteDC(dc);
    // Created without a mask: the key-coloured pixel stays in the image as a plain colour, and
    // leaving it out is up to the button's drawing code.
    ASSERT_TRUE(images.Create(kImageWidth, kImageHeight, ILC_COLOR24, count, 0));
    // The CBitmap takes over the strip and deletes it at the end; the image list keeps a copy of
    // its own.
    CBitmap bitmap;
    bitmap.Attach(strip);
    ASSERT_EQ(images.Add(&bitmap, static_cast<CBitmap*>(nullptr)), 0);
}

// Which state image shows at a point of a button's left edge, or -1.
int FaceAt(HWND top, int x, int y) {
    ::UpdateWindow(top);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!Platform::RenderWindow(top, pixels, width, height))
        return -1;
    // Rendered pixels are stored row by row as 0xRRGGBB, the reverse byte order of a COLORREF. The
    // mask drops the top byte.
    uint32_t pixel = pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
    // Image i has the edge 0x0A0A00 plus 10 + 40 * i, for instance 0x0A0A5A for image 2. Any other
    // pixel, such as the parent's background or the key corner, ends in -1.
    for (int i = 0; i < 5; ++i)
        if (pixel == (0x0A0A00u | static_cast<uint32_t>(10 + 40 * i)))
            return i;
    return -1;
}

// Sets up a visible parent of 220x80 pixels and a strip of five state images, in the order normal,
// pressed, hover, focused, disabled. The tests inject input at points given in the parent's client
// coordinates.
class SkinButton : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            m_parent.CreateEx(0, nullptr, L"", WS_POPUP | WS_VISIBLE, CRect(10, 10, 230, 90), nullptr, 0));
        // Keyboard input goes to the foreground window, which the steps with the space key rely
        // on.
        SetForegroundWindow(m_parent.m_hWnd);
        FillStrip(m_images, 5);
    }
    void TearDown() override { m_parent.DestroyWindow(); }

    // A button at (x, y) with the strip attached, then widened as a dialog's layout does.
    void Make(CVSButton& button, UINT id, int x, int y, int width, LPCWSTR caption = L"") {
        // Created at 10x10 on purpose, so the size check after SetImage proves that the image, and
        // not the given rectangle, determined the size.
        ASSERT_TRUE(
            button.Create(caption, WS_CHILD | WS_VISIBLE, CRect(x, y, x + 10, y + 10), &m_parent, id));
        button.SetImage(&m_images, 0, TRUE);
        CRect placed;
        button.GetWindowRect(&placed);
        EXPECT_EQ(placed.Size(), CSize(kImageWidth, kImageHeight)) << "a template sizes the button";
        // The widths of the fixed left and right edges. They match the 3 and 4 pixels FillStrip
        // draws, and with other values the stretched middle would include edge pixels.
        button.SetOffsets(3, 4);
        button.MoveWindow(x, y, width, kImageHeight);
    }

    CButtonParent m_parent;
    CImageList m_images;
};

// Presses that are not meant as a double click are made at points apart.
enum class Act { MoveIn, MoveElsewhere, MoveOut, Down, Up, DoubleClick, SpaceDown, SpaceUp };

TEST_F(SkinButton, MouseAndSpaceDriveTheStateAndTheParentsNotifications) {
    CVSButton button;
    // Covers x from 40 to 119 and y from 20 to 31. MoveIn and MoveElsewhere aim inside it, MoveOut
    // at (5,5) is outside.
    Make(button, 42, 40, 20, 80);
    // face: the state image the button shows (a press makes it the focused button).
    struct Step {
        Act act;
        // What GetMouseState returns: 1 normal, 2 pressed, 3 hover. The focus is not part of it,
        // so state 1 goes with face 0 before the first press and with face 3 once the button has
        // the focus.
        int state;
        int face;
        // The exact codes in their order. Dragging out and back with the mouse button held sends
        // no enter or leave; after a release outside, the next entry is announced again. A double
        // click reports clicked, double clicked, clicked.
        std::vector<UINT> codes;
        const char* what;
    } steps[] = {
        {Act::MoveOut, 1, 0, {}, "outside"},
        {Act::MoveIn, 3, 2, {VSBN_MOUSEENTER}, "onto the button"},
        {Act::Down, 2, 1, {}, "press"},
        {Act::Up, 3, 2, {BN_CLICKED}, "release inside clicks"},
        {Act::MoveElsewhere, 3, 2, {}, "moving on the button"},
        {Act::Down, 2, 1, {}, "press again"},
        {Act::MoveOut, 1, 3, {}, "dragged out"},
        {Act::MoveIn, 2, 1, {}, "dragged back in looks pressed"},
        {Act::MoveOut, 1, 3, {}, "dragged out again"},
        {Act::Up, 1, 3, {}, "release outside sends no click"},
        {Act::MoveIn, 3, 2, {VSBN_MOUSEENTER}, "back onto it"},
        {Act::DoubleClick, 3, 2, {BN_CLICKED, BN_DOUBLECLICKED, BN_CLICKED}, "double click"},
        {Act::MoveOut, 1, 3, {VSBN_MOUSELEAVE}, "leaving"},
        {Act::SpaceDown, 2, 1, {}, "space down looks pressed wherever the cursor is"},
        {Act::SpaceUp, 1, 3, {BN_CLICKED}, "space up: the default processing clicks"},
    };
    auto move = [&](int x, int y) {
        POINT p = ControlTest::Screen(m_parent.m_hWnd, x, y);
        SetCursorPos(p.x, p.y);
    };
    for (const Step& step : steps) {
        switch (step.act) {
            case Act::MoveIn:
                move(60, 25);
                break;
            case Act::MoveElsewhere:
                move(100, 25);
                break;
            case Act::MoveOut:
                move(5, 5);
                break;
            case Act::Down:
                ControlTest::Button(true);
                break;
            case Act::Up:
                ControlTest::Button(false);
                break;
            case Act::DoubleClick:
                ControlTest::Button(true), ControlTest::Button(false);
                ControlTest::Button(true), ControlTest::Button(false);
                break;
            case Act::SpaceDown:
                // The key goes to the window with the focus, wherever the cursor is. At this step
                // the cursor is still outside the button.
                button.SetFocus();
                UserTest::Key(VK_SPACE, false);
                break;
            case Act::SpaceUp:
                UserTest::Key(VK_SPACE, true);
                break;
        }
        // Input is handled asynchronously, so the step waits until the state is right and at least
        // the expected number of notifications has come. If that does not happen, the test ends
        // here, since the later steps build on this one.
        ASSERT_TRUE(UserTest::PumpUntil([&] {
            return m_parent.commands.size() >= step.codes.size() && button.GetMouseState() == step.state;
        })) << step.what
            << ": state " << button.GetMouseState();
        // Runs the queue once more after the condition holds, so a surplus notification has the
        // chance to arrive and fail the exact comparison below.
        ControlTest::Pump();
        // Must come before TakeCodes, which clears the list.
        for (const Command& c : m_parent.commands) {
            EXPECT_EQ(c.id, 42u) << step.what;
            EXPECT_EQ(c.from, button.m_hWnd) << step.what;
        }
        EXPECT_EQ(m_parent.TakeCodes(), step.codes) << step.what;
        EXPECT_EQ(button.GetMouseState(), step.state) << step.what;
        // The point is column 1, row 5 of the button: within the three pixels of the left edge and
        // away from the key-coloured corner.
        EXPECT_EQ(FaceAt(m_parent.m_hWnd, 41, 25), step.face) << step.what;
    }
}

// The faces of a plain parent's buttons: the edges stay as drawn at every width and the middle rows run
// on without a seam; a state whose image the strip lacks shows the first image.
TEST_F(SkinButton, ThreeSlicesStretchWithoutSeams) {
    CVSButton narrow, wide, widest, disabled;
    // The first button has the width of the image itself, so nothing is stretched. At 67 pixels
    // the 13 middle columns of the image become 60, at 200 they become 193.
    Make(narrow, 1, 10, 10, kImageWidth);
    Make(wide, 2, 40, 10, 67);
    Make(widest, 3, 10, 40, 200, L"Scan now");
    widest.ShowWindowText(TRUE);
    widest.SetTextColors(RGB(255, 255, 255), 0, 0, 0, 0, 0);
    // Four images end at index 3, so there is none for the disabled state, index 4.
    CImageList four;
    FillStrip(four, 4);
    // Set up by hand because Make would attach the fixture's strip of five.
    ASSERT_TRUE(disabled.Create(L"", WS_CHILD | WS_VISIBLE, CRect(120, 10, 130, 20), &m_parent, 4));
    disabled.SetImage(&four, 0, TRUE);
    disabled.SetOffsets(3, 4);
    disabled.MoveWindow(120, 10, 50, kImageHeight);
    disabled.EnableWindow(FALSE);
    ControlTest::ExpectGolden(m_parent.m_hWnd, "skin-buttons.png");

    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(Platform::RenderWindow(m_parent.m_hWnd, pixels, width, height));
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; };
    // Runs over the stretched middle, x from 43 to 102, and compares each column with the first.
    // The image's middle columns are identical, so any difference is a seam made by the
    // stretching.
    for (int x = 40 + 3; x < 40 + 67 - 4; ++x)
        for (int y = 0; y < kImageHeight; ++y)
            ASSERT_EQ(at(x, 10 + y), at(40 + 3, 10 + y)) << "column " << x << " row " << y;
    EXPECT_EQ(at(40, 10), 0x285AA0u) << "the key colour shows the parent";
    // The last column of the button, one row below the top. 0xE6 is 230, and image 0 alone has
    // that value in blue too, so the check also identifies the image. The disabled button is
    // checked in the same way.
    EXPECT_EQ(at(40 + 66, 11), 0xE6E6E6u) << "the right edge is the image's";
    EXPECT_EQ(at(120 + 49, 11), 0xE6E6E6u) << "the missing disabled image falls back to the first";
}

TEST_F(SkinButton, AParentThatPaintsItsBackgroundFillsTheFaceBehindTheImage) {
    // Any nonzero answer will do; it has to be set before the button paints.
    m_parent.backgroundAnswer = 1;
    CVSButton button;
    Make(button, 7, 40, 20, 50);
    button.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ControlTest::Pump();
    EXPECT_EQ(CRect(m_parent.backgroundRect), CRect(40, 20, 90, 20 + kImageHeight));
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(Platform::RenderWindow(m_parent.m_hWnd, pixels, width, height));
    // The button's top left pixel has the key colour in the image, so the fill behind it shows:
    // (250,240,10) is 0xFAF00A. One column further in and five rows down, the image covers the
    // fill.
    EXPECT_EQ(pixels[static_cast<size_t>(20) * width + 40] & 0xFFFFFF, 0xFAF00Au) << "the parent's fill";
    EXPECT_EQ(pixels[static_cast<size_t>(25) * width + 41] & 0xFFFFFF, 0x0A0A0Au) << "the left edge";
}

// Without colours of its own the caption takes the palette's colour of the state.
TEST_F(SkinButton, CaptionColoursFollowTheStateFromThePalette) {
    const int indices[] = {SKCLR_BTNNORMAL, SKCLR_BTNSELECTED, SKCLR_BTNOVER, SKCLR_BTNFOCUS,
                           SKCLR_BTNDISABLED};
    // The palette belongs to the whole process, so the five entries are remembered here and put
    // back at the end.
    std::vector<COLORREF> saved;
    for (int i = 0; i < 5; ++i) {
        saved.push_back(GetSkinColor(indices[i]));
        // Red is 255 in all five and green tells them apart. No colour in the strip or the
        // parent's background has a red of 255, so a match can only be the caption.
        SetSkinColor(indices[i], RGB(255, 40 * i, 0));
    }
    CVSButton button;
    Make(button, 8, 40, 20, 120, L"WWWW");
    button.ShowWindowText(TRUE);
    // Unsmoothed, so the strokes are the caption colour itself.
    LOGFONTW font = {};
    GetObjectW(reinterpret_cast<HFONT>(button.SendMessage(WM_GETFONT)), sizeof font, &font);
    font.lfQuality = NONANTIALIASED_QUALITY;
    ASSERT_TRUE(button.SetLogFont(font, TRUE));
    // Which palette entries the caption's pixels show.
    auto shown = [&] {
        ::UpdateWindow(m_parent.m_hWnd);
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        std::vector<int> found;
        if (!Platform::RenderWindow(m_parent.m_hWnd, pixels, width, height))
            return found;
        // Looks through the button's rectangle for each colour in turn. Entry 2, for example, is
        // 0xFF5000, as 40 * 2 is 0x50 in the green byte.
        for (int i = 0; i < 5; ++i)
            for (int y = 20; y < 20 + kImageHeight; ++y)
                for (int x = 40; x < 160; ++x)
                    if ((pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF) ==
                        (0xFF0000u | static_cast<uint32_t>(40 * i) << 8)) {
                        found.push_back(indices[i]);
                        // Moves both counters to their ends, which leaves the two inner loops at
                        // once and lists each entry no more than once.
                        x = 160, y = 20 + kImageHeight;
                    }
        return found;
    };
    auto move = [&](int x, int y) {
        POINT p = ControlTest::Screen(m_parent.m_hWnd, x, y);
        SetCursorPos(p.x, p.y);
    };
    move(5, 5);
    // The button must start without the focus, or its caption would show the focus colour instead
    // of the normal one.
    m_parent.SetFocus();
    ControlTest::Pump();
    EXPECT_EQ(shown(), std::vector<int>{SKCLR_BTNNORMAL});
    move(60, 25);
    ASSERT_TRUE(UserTest::PumpUntil([&] { return button.GetMouseState() == CVSButton::StateHover; }));
    EXPECT_EQ(shown(), std::vector<int>{SKCLR_BTNOVER});
    ControlTest::Button(true);
    ASSERT_TRUE(UserTest::PumpUntil([&] { return button.GetMouseState() == CVSButton::StatePressed; }));
    EXPECT_EQ(shown(), std::vector<int>{SKCLR_BTNSELECTED});
    // The mouse button is still held. The state returns to normal, but the focus from the press
    // remains and decides the colour.
    move(5, 5);
    ASSERT_TRUE(UserTest::PumpUntil([&] { return button.GetMouseState() == CVSButton::StateNormal; }));
    EXPECT_EQ(shown(), std::vector<int>{SKCLR_BTNFOCUS}) << "the press gave the button the focus";
    // The held button is released before the window is disabled, so no press is left open.
    ControlTest::Button(false);
    ControlTest::Pump();
    button.EnableWindow(FALSE);
    EXPECT_EQ(shown(), std::vector<int>{SKCLR_BTNDISABLED});
    for (int i = 0; i < 5; ++i)
        SetSkinColor(indices[i], saved[i]);
}

TEST_F(SkinButton, TheDropDownButtonHandsItsPressToTheParent) {
    CVSDropDownButton button;
    Make(button, 5, 40, 20, 30);
    POINT at = ControlTest::Screen(m_parent.m_hWnd, 52, 27);
    SetCursorPos(at.x, at.y);
    ControlTest::Button(true);
    ASSERT_TRUE(UserTest::PumpUntil([&] { return !m_parent.presses.empty(); }));
    // The press arrives in the parent's coordinates. Relative to the button's own corner it would
    // be (12,7).
    EXPECT_EQ(m_parent.presses[0].x, 52);
    EXPECT_EQ(m_parent.presses[0].y, 27);
    // An ordinary push button captures the mouse while it is pressed. Here it must not, or the
    // moves that follow would go to the button instead of the parent.
    EXPECT_NE(::GetCapture(), button.m_hWnd) << "the parent takes the press on";
    ControlTest::Button(false);
    ControlTest::Pump();
}

TEST(SkinButtonText, CaptionsLoseTheirLastWordsToInitials) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateSkinFont(L"Tahoma", FW_NORMAL, FALSE);
    HGDIOBJ old = SelectObject(dc, font);
    // Measures the expected result in the same font, which gives a limit it just fits. The cases
    // thus hold whatever the actual glyph widths are.
    auto width = [&](const std::string& text) {
        SIZE size = {};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    // As the limit shrinks, the last word becomes an initial with a dot, then it is dropped and
    // the word before is cut: "Scan my c.", "Scan m.", "S.". After that the dot goes as well, and
    // at width 0 nothing is left. Spaces at both ends are removed even where the caption would
    // fit.
    struct Case {
        std::string text;
        std::string fits;
    } cases[] = {
        {"Scan my computer", "Scan my computer"},
        {"Scan my computer", "Scan my c."},
        {"Scan my computer", "Scan m."},
        {"Scan my computer", "S."},
        {"Scan my computer", "S"},
        {"Scan my computer", ""},
        {"Scan now", "Scan n."},
        {"  Scan now  ", "Scan now"},
        {"Scan a b", "Scan a."},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        CVSButton::ShortenTextToWidth(dc, width(c.fits), text);
        EXPECT_EQ(text, c.fits) << "'" << c.text << "' in " << width(c.fits);
    }
    std::string untouched = "Scan now";
    CVSButton::ShortenTextToWidth(dc, -1, untouched);
    EXPECT_EQ(untouched, "Scan now") << "a negative width changes nothing";
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}

TEST_F(SkinButton, FontsAndFormatSetters) {
    CVSButton button;
    Make(button, 9, 10, 10, 40);
    // Asks for the font anew at each call, so a setter that replaces the font object does not
    // leave the test with a stale handle.
    auto logFont = [&] {
        LOGFONTW font = {};
        GetObjectW(reinterpret_cast<HFONT>(button.SendMessage(WM_GETFONT)), sizeof font, &font);
        return font;
    };
    LOGFONTW initial = logFont();
    EXPECT_STREQ(initial.lfFaceName, L"Tahoma");
    EXPECT_EQ(initial.lfHeight, -11);
    EXPECT_EQ(initial.lfWeight, FW_NORMAL);

    button.SetFontSize(0);
    button.SetFontSize(-3);
    EXPECT_EQ(logFont().lfHeight, -11) << "sizes of 0 or less change nothing";
    button.SetFontSize(12);
    // 12 points at 96 dots per inch are 12 * 96 / 72 = 16 pixels, negative because it is the
    // character height.
    EXPECT_EQ(logFont().lfHeight, -16);
    button.SetFontBold(TRUE);
    button.SetFontItalic(TRUE);
    button.SetFontUnderline(TRUE);
    button.SetFontName(L"Verdana");
    // Read after all the setters, to show that each one changes its own attribute and keeps those
    // set before it, the size included.
    LOGFONTW changed = logFont();
    EXPECT_EQ(changed.lfWeight, FW_BOLD);
    EXPECT_TRUE(changed.lfItalic && changed.lfUnderline);
    EXPECT_STREQ(changed.lfFaceName, L"Verdana");
    EXPECT_EQ(changed.lfHeight, -16);

    // The character set is shared by the whole process, so the old value is kept and restored
    // after the checks.
    int charset = GetVSVersion().GetCharset();
    GetVSVersion().SetCharset(SHIFTJIS_CHARSET);
    // Bold is switched off first, so the bold weight found below can only come from showing the
    // text.
    button.SetFontBold(FALSE);
    button.ShowWindowText(TRUE);
    EXPECT_EQ(logFont().lfWeight, FW_BOLD) << "shown text is bold";
    EXPECT_EQ(logFont().lfCharSet, SHIFTJIS_CHARSET) << "every font takes the skin's character set";
    GetVSVersion().SetCharset(charset);

    // The setter returns the format in force before the call. It is still 0 here, and the next
    // call shows that passing 0 put the centred single-line default in its place.
    EXPECT_EQ(button.SetTextFormat(0), 0u);
    EXPECT_EQ(button.SetTextFormat(DT_LEFT | DT_SINGLELINE), UINT(DT_CENTER | DT_VCENTER | DT_SINGLELINE))
        << "a format of 0 kept the default";
    EXPECT_EQ(button.SetVerticalOffsets(2, 3), 2);
}

}  // namespace
