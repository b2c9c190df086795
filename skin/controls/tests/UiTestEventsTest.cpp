/*
 * Checks the messages that tell a test driver which control was used. The fixture creates a sink
 * window and builds window trees whose descriptions form the control paths; events are posted to
 * the sink and taken from the message queue by Received. The sink is set for the whole process, so
 * SetUp installs it and TearDown removes it before the windows go. One further test covers the
 * skin's system colours and default font.
 */
#include <afxwin.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../UiTestEvents.h"

namespace {

// Windows carry their skin description as a VARIANT string in their user data, as the skin engine sets it.
class UiTestWindows : public ::testing::Test {
protected:
    void SetUp() override {
        m_sink = Make(nullptr, nullptr);
        SetUiTestSink(m_sink, TRUE);
    }
    void TearDown() override {
        SetUiTestSink(nullptr, FALSE);
        // Latest first, because destroying a parent also destroys its children and would leave
        // dead handles in the list.
        for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
            DestroyWindow(*it);
        // The strings are released after the windows, which hold pointers to these entries until
        // they are destroyed.
        for (VARIANT& v : m_descriptions)
            VariantClear(&v);
    }
    HWND Make(HWND parent, const wchar_t* description) {
        HWND window = CreateWindowExW(0, L"STATIC", L"", parent ? WS_CHILD : WS_OVERLAPPED, 0, 0, 10, 10,
                                      parent, nullptr, nullptr, nullptr);
        m_windows.push_back(window);
        if (description) {
            VARIANT& v = m_descriptions.emplace_back();
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(description);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&v));
        }
        return window;
    }
    // Every text posted to the sink so far, freed as the receiver must.
    std::vector<std::string> Received() {
        std::vector<std::string> texts;
        MSG msg;
        // Takes this one message type for the sink and leaves other messages in the queue. It does
        // not wait, so only what has already been posted is returned.
        while (PeekMessageW(&msg, m_sink, WM_UITESTEVENT, WM_UITESTEVENT, PM_REMOVE)) {
            auto* text = reinterpret_cast<char*>(msg.wParam);
            texts.emplace_back(text);
            delete[] text;
        }
        return texts;
    }

    HWND m_sink = nullptr;
    std::vector<HWND> m_windows;
    std::deque<VARIANT> m_descriptions;  // stays put: windows point at its entries
};

TEST_F(UiTestWindows, PathsJoinDescriptionsAndAHashStartsAfresh) {
    HWND dialog = Make(nullptr, L"#Settings");
    // A window without a description adds nothing to the path, so it shares the path of its
    // parent.
    HWND page = Make(dialog, nullptr);
    HWND tree = Make(page, L"tree");
    HWND inner = Make(tree, L"#Inner");
    HWND leaf = Make(inner, L"leaf");
    EXPECT_EQ(GetUiTestControlPath(dialog), "Settings");
    EXPECT_EQ(GetUiTestControlPath(page), "Settings");
    EXPECT_EQ(GetUiTestControlPath(tree), "Settings.tree");
    EXPECT_EQ(GetUiTestControlPath(leaf), "Inner.leaf");

    // The event's text follows the path after a dot. UITEST_NO_EVENT sends the bare path.
    ASSERT_TRUE(PostUiTestEvent(GetUiTestControlPath(tree), UiTestTreeUsed));
    ASSERT_TRUE(PostUiTestEvent(GetUiTestControlPath(leaf), UITEST_NO_EVENT));
    ASSERT_TRUE(PostUiTestEvent("Main.ok", UiTestButtonClicked));
    EXPECT_EQ(Received(), (std::vector<std::string>{"Settings.tree.TreeLickedCtrl used;", "Inner.leaf",
                                                    "Main.ok.Button clicked;"}));
}

TEST_F(UiTestWindows, NothingIsPostedWithoutAPathOrASink) {
    HWND bare = Make(Make(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetUiTestControlPath(bare), "");
    EXPECT_FALSE(PostUiTestEvent(GetUiTestControlPath(bare), UiTestButtonClicked));
    // The sink window stays the same; the flag alone switches posting off.
    SetUiTestSink(m_sink, FALSE);
    EXPECT_FALSE(PostUiTestEvent("Main.ok", UiTestButtonClicked));
    EXPECT_TRUE(Received().empty());
}

TEST(SkinServices, SystemColoursAndTheDefaultFont) {
    // 255 is no system colour index, and the helper answers it with the button face colour.
    EXPECT_EQ(GetSkinSysColor(255), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetSkinSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW));
    CFont font;
    ASSERT_TRUE(CreateDefaultSkinFont(&font));
    LOGFONTW made = {};
    ASSERT_TRUE(font.GetLogFont(&made));
    // A negative height asks for the height of the characters, without the internal leading.
    EXPECT_EQ(made.lfHeight, -11);
    EXPECT_EQ(made.lfWeight, FW_NORMAL);
    EXPECT_EQ(made.lfQuality, ANTIALIASED_QUALITY);
    EXPECT_STREQ(made.lfFaceName, L"Tahoma");
}

}  // namespace
