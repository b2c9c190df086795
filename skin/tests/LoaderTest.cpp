// Reading ui.xml: what each section puts in the store, and which files fail with which code, keeping what.
#include "skin/engine/SkinResources.h"
#include "skin/tests/SkinFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using SkinTest::LoadedSkin;
using SkinTest::SkinXml;

CSkinResources& Store() {
    return GetSkinResources();
}

// The marker keeps a failed lookup apart from a string that is stored but empty, which comes back
// as L"".
std::wstring StringOf(UINT id) {
    std::wstring s;
    return Store().LoadCStringW(id, s) < 0 ? L"<absent>" : s;
}

bool HasDialog(WORD id) {
    return Store().LoadDialogData(MAKEINTRESOURCEA(id)) != nullptr;
}

// The number behind this id is 4294901860 - 4294901760 = 100, and the bitmap below is 101; the
// checks look them up by those numbers.
const std::string kDialogs = "<dialogs><d id=\"4294901860\" caption=\"Scan\"/></dialogs>";
const std::string kBitmaps =
    "<bitmaps>" +
    SkinTest::BinItem("4294901861", SkinTest::MakeBmp(4, 4, [](int, int) { return RGB(1, 2, 3); })) +
    "</bitmaps>";

// One skin that must fail: the sections put into the document, the code the load must return, and
// a check of the store made while that skin is still loaded.
struct FailureCase {
    const char* name;
    std::string body;
    HRESULT result;
    std::function<void()> kept;  // what the store holds afterwards
};

// Reading stops at the first bad item and nothing is rolled back, so items before it stay and
// items after it are absent. A word where a number is needed gives DISP_E_TYPEMISMATCH, a number
// out of range such as -1 gives DISP_E_OVERFLOW, and a stray node between items gives
// E_NOINTERFACE.
TEST(SkinLoader, FailuresGiveTheirCodeAndKeepWhatWasReadBefore) {
    const FailureCase cases[] = {
        {"comment between strings",
         kDialogs + kBitmaps + "<strings><s id=\"1\">one</s><!-- x --><s id=\"2\">two</s></strings>",
         E_NOINTERFACE,
         [] {
             EXPECT_TRUE(HasDialog(100));
             EXPECT_NE(Store().FindBitmap(MAKEINTRESOURCEA(101)), nullptr);
             EXPECT_EQ(StringOf(1), L"one");
             // String 2 is well formed, but it stands after the comment that ended the reading.
             EXPECT_EQ(StringOf(2), L"<absent>");
         }},
        {"text among colours", "<colors><c id=\"A\" rgb=\"1\"/>junk<c id=\"B\" rgb=\"2\"/></colors>",
         E_NOINTERFACE,
         [] {
             EXPECT_EQ(Store().GetColor("A"), 1u);
             EXPECT_EQ(Store().GetColor("B"), CLR_INVALID);
         }},
        {"string id not a number", "<strings><s id=\"1\">a</s><s id=\"seven\">b</s></strings>",
         DISP_E_TYPEMISMATCH, [] { EXPECT_EQ(StringOf(1), L"a"); }},
        {"string id negative", "<strings><s id=\"-1\">a</s></strings>", DISP_E_OVERFLOW, [] {}},
        {"item without id", kDialogs + "<strings><s>a</s></strings>", DISP_E_TYPEMISMATCH,
         [] { EXPECT_TRUE(HasDialog(100)); }},
        {"string whose first child is an element", "<strings><s id=\"3\"><b>x</b></s></strings>",
         DISP_E_TYPEMISMATCH, [] { EXPECT_EQ(StringOf(3), L"<absent>"); }},
        {"colour without rgb", "<colors><c id=\"A\"/></colors>", DISP_E_TYPEMISMATCH,
         [] { EXPECT_EQ(Store().GetColor("A"), CLR_INVALID); }},
        {"bitmap named, not numbered", "<bitmaps><b id=\"logo\"/></bitmaps>", DISP_E_TYPEMISMATCH, [] {}},
        {"bitmap count not a number", "<bitmaps><b id=\"4294901760\" count=\"many\"/></bitmaps>",
         DISP_E_TYPEMISMATCH, [] {}},
        {"bitmap empty count", "<bitmaps><b id=\"4294901760\" count=\"\"/></bitmaps>", DISP_E_TYPEMISMATCH,
         [] {}},
        {"bitmap mask not a number", "<bitmaps><b id=\"4294901760\" mask=\"pink\"/></bitmaps>",
         DISP_E_TYPEMISMATCH, [] {}},
        {"binary without bintype", "<binarys><b id=\"x\"/></binarys>", DISP_E_TYPEMISMATCH, [] {}},
        {"dialog without id", kBitmaps + "<dialogs><d caption=\"x\"/></dialogs>", DISP_E_TYPEMISMATCH,
         [] { EXPECT_EQ(Store().FindBitmap(MAKEINTRESOURCEA(101)), nullptr); }},  // dialogs are read first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The skin lives for one turn of the loop. One case stores colour A as 1 and a later one
        // expects A to be absent, so nothing may carry over between them.
        LoadedSkin skin(SkinXml(c.body));
        EXPECT_EQ(skin.Result(), c.result);
        // This has to run before skin goes out of scope.
        c.kept();
    }
}

TEST(SkinLoader, FilesThatCannotBeReadAndEmptyDocuments) {
    EXPECT_EQ(LoadSkin("/no/such/folder/ui.xml"), E_INVALIDARG);
    std::wstring s;
    // After the failed load the store still answers, with -1 for a string it does not have.
    EXPECT_EQ(Store().LoadCStringW(1, s), -1);
    {
        // XML that is not well formed gives the same code as a file that is not there.
        LoadedSkin bad("<skin><strings></skin>");
        EXPECT_EQ(bad.Result(), E_INVALIDARG);
    }
    {
        // A document without sections is a valid skin; its lookups simply find nothing.
        LoadedSkin empty("<skin/>");
        EXPECT_EQ(empty.Result(), S_OK);
        EXPECT_EQ(Store().LoadDialog(MAKEINTRESOURCEA(100)), nullptr);
        EXPECT_EQ(Store().GetColor("TEXT_COLOR"), CLR_INVALID);
    }
    EXPECT_EQ(Store().ReadSkinDocument(nullptr), E_INVALIDARG);
}

TEST(SkinLoader, SectionsKeysAndFirstItemWins) {
    // Rules that meet in this one document: of two strings sections the later counts, of two items
    // with the same id the first, and section names are case-sensitive.
    LoadedSkin skin(SkinXml(R"(
  <!-- a comment under the document element is fine -->
  <strings><s id="1">first section</s></strings>
  <strings><s id="7">seven</s><s id="7">again</s><s id="8"/><s id="9"><![CDATA[<raw>]]></s>
    <s id="10"><!--note-->after</s><s id="11">a&amp;b</s></strings>
  <Strings><s id="12">ignored</s></Strings>
  <dialogs>
    <d id="100" caption="plain number"/>
    <d id="4294901860" caption="Scan" locked="1" style="1"><controls><c id="1"/></controls>
      <controls><c id="2" class="CVSButton"/><c id="3"/></controls></d>
    <d id="4294901861"/>
    <d id="named"/>
  </dialogs>
  <icons><i id="logo"/></icons>
  <colors><c id="TEXT_COLOR" rgb="255"/></colors>
  <variables><v id="ComboHeight" value="21"/><v id="NoValue"/></variables>
  <binarys><b id="blob" bintype="raw" dt:dt="bin.base64">AQID</b></binarys>)"));
    ASSERT_EQ(skin.Result(), S_OK);
    // Id 1 stands only in the first strings section, which the second one displaces.
    EXPECT_EQ(StringOf(1), L"<absent>");
    EXPECT_EQ(StringOf(7), L"seven");
    EXPECT_EQ(StringOf(8), L"");
    EXPECT_EQ(StringOf(9), L"<raw>");
    // The text is taken from the first child node alone. Here that is the comment, so "note" is
    // stored and "after" is not.
    EXPECT_EQ(StringOf(10), L"note");
    EXPECT_EQ(StringOf(11), L"a&b");
    EXPECT_EQ(StringOf(12), L"<absent>");

    // Number 100 finds the item with the high word 0xFFFF, captioned "Scan". The item with the
    // plain id "100" is filed under a name.
    CSkinDialogData* scan = Store().LoadDialogData(MAKEINTRESOURCEA(100));
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(scan->m_nodes.size(), 3u);  // the dialog and the second controls' two children
    // The element carries id, caption, locked and style; locked is dropped, which leaves three.
    EXPECT_EQ(scan->m_nodes[0].Size(), 3u);
    _variant_t v;
    EXPECT_EQ(scan->m_nodes[0].GetAttribute(L"locked", &v), E_INVALIDARG);
    EXPECT_EQ(scan->m_nodes[0].GetAttribute(L"caption", &v), S_OK);
    EXPECT_EQ(std::wstring(v.bstrVal), L"Scan");
    // Frees the caption string before v receives the next value.
    v.Clear();
    EXPECT_EQ(scan->m_nodes[1].GetAttribute(L"class", &v), S_OK);
    EXPECT_EQ(std::wstring(v.bstrVal), L"CVSButton");
    ASSERT_NE(Store().LoadDialogData(MAKEINTRESOURCEA(101)), nullptr);
    EXPECT_EQ(Store().LoadDialogData(MAKEINTRESOURCEA(101))->m_nodes.size(), 1u);
    EXPECT_NE(Store().LoadDialogData("named"), nullptr);
    EXPECT_NE(Store().LoadDialogData("100"), nullptr);  // filed, but never found by number

    // GetVariable sets the type in each case: a string for a value, VT_NULL for a variable without
    // one, VT_EMPTY for an unknown name. Only the string owns memory that has to be cleared.
    VARIANT var;
    Store().GetVariable(&var, "ComboHeight");
    EXPECT_EQ(var.vt, VT_BSTR);
    VariantClear(&var);
    Store().GetVariable(&var, "NoValue");
    EXPECT_EQ(var.vt, VT_NULL);
    Store().GetVariable(&var, "Absent");
    EXPECT_EQ(var.vt, VT_EMPTY);

    const CSkinBinaryData* blob = Store().FindBinary("blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->type, L"raw");
    // The item's base64 text is stored decoded.
    EXPECT_EQ(blob->bytes, (std::vector<BYTE>{1, 2, 3}));
}

// Single bitmaps and strips are kept in separate tables, so the two items numbered 10 do not
// collide although they share an id. A count of 0 means a single bitmap, while an empty count
// fails the load.
TEST(SkinLoader, BitmapTablesAndBinaryItemsAcrossLoads) {
    auto bmp = SkinTest::MakeBmp(8, 2, [](int, int) { return RGB(9, 9, 9); });
    {
        LoadedSkin skin(SkinXml("<bitmaps>" + SkinTest::BinItem("4294901770", bmp) +
                                SkinTest::BinItem("4294901770", bmp, "count=\"3\"") +
                                SkinTest::BinItem("4294901771", bmp, "count=\"0\"") +
                                "</bitmaps><binarys><b id=\"keep\" bintype=\"t\"/></binarys>"));
        ASSERT_EQ(skin.Result(), S_OK);
        CSkinBitmapData* first = Store().FindBitmap(MAKEINTRESOURCEA(10));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(dynamic_cast<CSkinImageListData*>(first), nullptr);      // the first item, a single bitmap
        EXPECT_NE(Store().LoadCImageList(MAKEINTRESOURCEA(10)), nullptr);  // the strip, filed apart
        EXPECT_EQ(Store().LoadCImageList(MAKEINTRESOURCEA(11)), nullptr);  // count 0: a single bitmap
        EXPECT_NE(Store().GetBitmap(MAKEINTRESOURCEA(11)), nullptr);
        // The item names no mask, so it gets magenta.
        EXPECT_EQ(Store().FindBitmap(MAKEINTRESOURCEA(10))->Mask(), 0xFF00FFu);
    }
    // The binary items outlive an unload and a load without their section.
    LoadedSkin second(SkinXml("<strings/>"));
    ASSERT_EQ(second.Result(), S_OK);
    EXPECT_NE(Store().FindBinary("keep"), nullptr);
    // Bitmaps, unlike binary items, go with their skin.
    EXPECT_EQ(Store().FindBitmap(MAKEINTRESOURCEA(10)), nullptr);
}

TEST(SkinLoader, IconsMayBeNamedWhereBitmapsMayNot) {
    LoadedSkin skin(SkinXml("<icons><i id=\"logo\"/></icons>"));
    EXPECT_EQ(skin.Result(), S_OK);
    // The same id that was accepted for an icon fails here, because a bitmap's id has to convert
    // to a number.
    LoadedSkin bitmap(SkinXml("<bitmaps><i id=\"logo\"/></bitmaps>"));
    EXPECT_EQ(bitmap.Result(), DISP_E_TYPEMISMATCH);
}

}  // namespace
