// What a UI test harness learns of the user's actions: each skinned control posts a text naming itself by the
// skin descriptions of its window and ancestors and the event ("Settings.tree.TreeLickedCtrl used;").
#pragma once

#include <afxwin.h>

#include <string>

// The message the sink window receives; wParam is a new char[] the receiver frees with delete[].
#define WM_UITESTEVENT 0x437
// Posts the bare path, with no event name.
#define UITEST_NO_EVENT 999

enum UiTestEvent {
    UiTestWindowShowed = 0,
    UiTestMenuTraced,
    UiTestButtonClicked,
    UiTestCheckChecked,
    UiTestCheckUnchecked,
    UiTestRadioClicked,
    UiTestTabSelectionChanged,
    UiTestLinkClicked,
    UiTestRichLinkClicked,
    UiTestComboSelectionChanged,
    UiTestWindowScrolled,
    UiTestMenuItemSelected,
    UiTestSpinSpinned,
    UiTestSliderMoved,
    UiTestCheckIndeterminated,
    UiTestUpDownCtrlSpinned,
    UiTestTreeUsed,
    UiTestListUsed,
    UiTestMessageBoxShowed,
    UiTestCheckComboUnchecked,
    UiTestCheckComboChecked,
    UiTestListBoxUsed,
};

// The harness's side: the program itself never sets the sink. Zero window or a clear flag posts nothing.
void SetUiTestSink(HWND window, BOOL on);

// The descriptions (a VARIANT string in each window's GWL_USERDATA) of the window and its ancestors joined
// with "."; a description that begins with "#" starts the path afresh.
std::string GetUiTestControlPath(HWND window);
// The post's result, or 0 when there is no sink or no path.
BOOL PostUiTestEvent(const std::string& path, int event);

// GetSysColor, where 255 stands for COLOR_BTNFACE.
COLORREF GetSkinSysColor(int index);
// The kit's default font: Tahoma, 8 points at 96 dots per inch, in the skin's character set.
BOOL CreateDefaultSkinFont(CFont* font);
