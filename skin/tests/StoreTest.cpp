// Lookups of the store: strings, colours and their attribute forms, variables and attribute nodes.
#include "skin/engine/SkinResources.h"
#include "skin/tests/SkinFixture.h"

#include <gtest/gtest.h>

namespace {

// One store serves the process; LoadedSkin fills it, so the tests load a skin first and then ask
// here.
CSkinResources& Store() {
    return GetSkinResources();
}

TEST(SkinStore, StringsColoursAndResourceKeys) {
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(R"(
  <strings><s id="1">Caf&#xE9;</s><s id="2"/></strings>
  <colors><c id="TEXT_COLOR" rgb="255"/><c id="Blue" rgb="16711680"/></colors>)"));
    ASSERT_EQ(skin.Result(), S_OK);
    std::string a = "stale";
    // A missing string returns -1 and clears the stale output, while one that is present but empty
    // returns 0.
    EXPECT_EQ(Store().LoadCStringA(99, a), -1);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(Store().LoadCStringA(2, a), 0);
    std::wstring w;
    EXPECT_EQ(Store().LoadCStringW(1, w), 4);
    EXPECT_EQ(w, L"Caf\u00e9");
    // The narrow length depends on the code page: the accented letter takes one byte in some and
    // two in UTF-8.
    EXPECT_GE(Store().LoadCString(1, a), 4);

    EXPECT_EQ(Store().GetColor("TEXT_COLOR"), 255u);
    EXPECT_EQ(Store().GetColor("text_color"), CLR_INVALID);
    // Numeric ids become 0xFFFF0000 plus the id in decimal: 4294901760 + 100 = 4294901860. Names
    // pass through unchanged.
    EXPECT_EQ(CSkinResources::ResourceKey(MAKEINTRESOURCEA(100)), "4294901860");
    EXPECT_EQ(CSkinResources::ResourceKey(MAKEINTRESOURCEA(0)), "4294901760");
    EXPECT_EQ(CSkinResources::ResourceKey(MAKEINTRESOURCEA(32512)), "4294934272");
    EXPECT_EQ(CSkinResources::ResourceKey(MAKEINTRESOURCEA(65535)), "4294967295");
    EXPECT_EQ(CSkinResources::ResourceKey("logo"), "logo");

    // Digits alone are read as decimal, so "808080" is not a hex colour. Text with hex letters is
    // read as hex, and "Blue" is looked up in the skin, where 16711680 is 0xFF0000. An empty value
    // succeeds with CLR_INVALID.
    struct {
        const wchar_t* text;
        COLORREF color;
        HRESULT hr;
    } const cases[] = {
        {L"808080", 808080, S_OK}, {L"FF8000", 0xFF8000, S_OK},   {L"0xFF00FF", 0xFF00FF, S_OK},
        {L"Blue", 0xFF0000, S_OK}, {L"#FF8000", 0, E_INVALIDARG}, {L"", CLR_INVALID, S_OK},
        {L"zz", 0, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        _variant_t value(c.text);
        // Starting at 1, a value no case expects, shows that the output is written on failure too.
        COLORREF out = 1;
        EXPECT_EQ(Store().ColorFromAttribute(&value, &out), c.hr) << c.text;
        EXPECT_EQ(out, c.color) << c.text;
    }
}

TEST(SkinStore, AttributeNodesAndValueTables) {
    CSkinNode node;
    node.Insert(L"description", _variant_t(L"scan button"));
    node.Insert(L"caption", _variant_t(L"Go"));
    // The first value for a name is kept, so the lookup below still finds "Go".
    node.Insert(L"caption", _variant_t(L"later"));
    EXPECT_EQ(node.GetAttribute(L"caption", nullptr), E_POINTER);
    VARIANT out;
    // Preset so that the failed lookup can be seen to leave the caller's variant untouched.
    out.vt = VT_I4;
    out.lVal = 42;
    EXPECT_EQ(node.GetAttribute(L"absent", &out), E_INVALIDARG);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 42);
    ASSERT_EQ(node.GetAttribute(L"caption", &out), S_OK);
    EXPECT_EQ(std::wstring(out.bstrVal), L"Go");
    VariantClear(&out);
    // GetDescription hands out a pointer that is not cleared here, unlike the value from
    // GetAttribute, which the caller clears.
    VARIANT* description = nullptr;
    EXPECT_EQ(node.GetDescription(nullptr), E_POINTER);
    ASSERT_EQ(node.GetDescription(&description), S_OK);
    EXPECT_EQ(std::wstring(description->bstrVal), L"scan button");
    CSkinNode bare;
    EXPECT_EQ(bare.GetDescription(&description), E_INVALIDARG);

    Store().AddMessageBoxValue(L"font", _variant_t(L"Tahoma"));
    Store().AddMessageBoxValue(L"font", _variant_t(L"Arial"));  // kept first; no lookup reads the table
    Store().AddBrowseValue(L"frame", _variant_t(3L));
}

}  // namespace
