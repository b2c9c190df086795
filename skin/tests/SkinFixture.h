// Skin files and picture files that the skin tests write for themselves.
#pragma once

#include <windows.h>

#include <testsupport/TempFolder.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace SkinTest {

std::string Hex(const std::vector<BYTE>& bytes);
// A bottom-up 24-bit .bmp file image.
std::vector<BYTE> MakeBmp(int width, int height, const std::function<COLORREF(int x, int y)>& pixel);
struct IconImage {
    int width, height;
    COLORREF color;
    // Columns left of this are transparent in the AND mask.
    int clearColumns = 0;
    WORD hotX = 0, hotY = 0;
};
// An .ico (or .cur) file image of 32-bit images with their AND masks.
std::vector<BYTE> MakeIconFile(const std::vector<IconImage>& images, bool cursor);
// A ui.xml with the XML-Data namespace declared on its document element.
std::string SkinXml(const std::string& body);
// A binary item: <item id=... attrs dt:dt="bin.hex">hex</item>.
std::string BinItem(const std::string& id, const std::vector<BYTE>& bytes, const std::string& attrs = "");

// Writes the skin into a fresh temporary folder and loads it; unloads on destruction.
class LoadedSkin {
public:
    explicit LoadedSkin(const std::string& xml);
    ~LoadedSkin();
    HRESULT Result() const { return m_result; }

private:
    TestSupport::TempFolder m_folder;
    HRESULT m_result;
};

// Writes a PNG of the bitmap below the build's ui-png folder.
void SavePng(HBITMAP bitmap, const std::string& name);

}  // namespace SkinTest
