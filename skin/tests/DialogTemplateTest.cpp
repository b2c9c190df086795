// Dialog frame templates in the DLGTEMPLATEEX layout, byte for byte.
#include "skin/engine/SkinResources.h"
#include "skin/tests/SkinFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<BYTE> Bytes(std::initializer_list<unsigned> words16) {
    std::vector<BYTE> out;
    for (unsigned w : words16) {
        out.push_back(static_cast<BYTE>(w));
        out.push_back(static_cast<BYTE>(w >> 8));
    }
    return out;
}

std::vector<BYTE> Template(WORD id) {
    CSkinDialogData* data = GetSkinResources().LoadDialogData(MAKEINTRESOURCEA(id));
    if (!data)
        return {};
    const BYTE* p = GetSkinResources().LoadDialog(MAKEINTRESOURCEA(id));
    return std::vector<BYTE>(p, p + data->TemplateSize());
}

TEST(SkinDialogTemplate, GoldensByteForByte) {
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(R"(<dialogs>
  <d id="4294901761"/>
  <d id="4294901762" style="2160590920" font_typeface="Tahoma" font_pointsize="8" font_weight="400" caption="Ab"/>
  <d id="4294901763" style="2160590920" font_typeface="MS Shell Dlg" font_pointsize="8"/>
  <d id="4294901764" style="2160590848" font_typeface="Tahoma" font_pointsize="8" help_id="7" style_ex="65536"
     left="-3" top="4" width="300" height="200"/>
  <d id="4294901765" caption="0123456789" style="64" font_typeface="T" font_italic="1" font_charset="204"/>
  <d id="4294901766" style="64" left="40000" width="ten" font_pointsize="8" font_typeface="Tahoma"/>
</dialogs>)"));
    ASSERT_EQ(skin.Result(), S_OK);

    // Only an id: the 26-byte header, empty menu, class and title, no font block.
    EXPECT_EQ(Template(1), Bytes({1, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Template(1).size(), 32u);

    // DS_FIXEDSYS dropped for any face but "MS Shell Dlg"; the font block follows the title.
    EXPECT_EQ(Template(2), Bytes({1, 0xFFFF, 0,   0, 0, 0,   0x0040, 0x80C8, 0,   0,   0,   0,   0,   0,
                                  0, 'A',    'b', 0, 8, 400, 0,      'T',    'a', 'h', 'o', 'm', 'a', 0}));
    std::vector<BYTE> shell = Template(3);
    ASSERT_GE(shell.size(), 16u);
    DWORD style;
    std::memcpy(&style, shell.data() + 12, 4);
    EXPECT_EQ(style, 0x80C80048u);
    EXPECT_EQ(shell.size(), 30u + 2 + 6 + 2 * 13);

    // No DS_SETFONT or DS_FIXEDSYS: no font block whatever font keys there are.
    EXPECT_EQ(Template(4), Bytes({1, 0xFFFF, 7, 0, 0, 1, 0, 0x80C8, 0, 0xFFFD, 4, 300, 200, 0, 0, 0}));

    // A title of ten characters puts the font block at offset 52.
    std::vector<BYTE> ten = Template(5);
    ASSERT_EQ(ten.size(), 52u + 6 + 4);
    EXPECT_EQ(ten[52 + 4], 1);
    EXPECT_EQ(ten[52 + 5], 204);
    EXPECT_EQ(ten[58], 'T');

    // Values that do not convert count as absent; the rest of the frame is still read.
    std::vector<BYTE> odd = Template(6);
    ASSERT_GE(odd.size(), 40u);
    EXPECT_EQ(odd[18], 0);  // left 40000 does not fit
    EXPECT_EQ(odd[22], 0);  // width "ten"
    EXPECT_EQ(odd[32], 8);  // the font block is there

    const BYTE* first = GetSkinResources().LoadDialog(MAKEINTRESOURCEA(2));
    EXPECT_EQ(GetSkinResources().LoadDialog(MAKEINTRESOURCEA(2)), first);
    EXPECT_EQ(GetSkinResources().LoadDialog(MAKEINTRESOURCEA(9)), nullptr);
}

}  // namespace
