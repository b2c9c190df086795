/*
 * Builds skins and pictures in memory so that tests need no stored data files. Picture bytes are
 * assembled field by field in little-endian order, turned into hex items and wrapped in a skin
 * document, which LoadedSkin writes to a temporary folder and loads. The loaded skin is shared by
 * the whole process, so a LoadedSkin object's lifetime marks the span in which lookups see it.
 */
#include "skin/tests/SkinFixture.h"

#include "skin/engine/SkinResources.h"

#include <telvar/UiCapture.h>

#include <cstring>

namespace SkinTest {

namespace {

// The type sets the field's width, so callers name it explicitly. Bytes go out lowest first:
// 0x4D42 as a WORD becomes 42 4D, the letters BM.
template <class T>
void Put(std::vector<BYTE>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<BYTE>(static_cast<unsigned long long>(value) >> (8 * i)));
}

}  // namespace

std::string Hex(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<BYTE> MakeBmp(int width, int height, const std::function<COLORREF(int x, int y)>& pixel) {
    // Rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12.
    int stride = (width * 3 + 3) & ~3;
    std::vector<BYTE> out;
    Put<WORD>(out, 0x4D42);
    // 54 is the 14-byte file header plus the 40-byte info header, so a 3 by 3 image totals 54 + 36
    // = 90 bytes.
    Put<DWORD>(out, 54 + stride * height);
    Put<DWORD>(out, 0);
    Put<DWORD>(out, 54);
    Put<DWORD>(out, 40);
    Put<LONG>(out, width);
    Put<LONG>(out, height);
    Put<WORD>(out, 1);
    Put<WORD>(out, 24);
    for (int i = 0; i < 6; ++i)
        Put<DWORD>(out, 0);
    // A positive height means the bottom row is stored first, and pixels are stored blue, green,
    // red.
    for (int y = height - 1; y >= 0; --y) {
        size_t start = out.size();
        for (int x = 0; x < width; ++x) {
            COLORREF c = pixel(x, y);
            out.push_back(GetBValue(c));
            out.push_back(GetGValue(c));
            out.push_back(GetRValue(c));
        }
        out.resize(start + stride, 0);
    }
    return out;
}

std::vector<BYTE> MakeIconFile(const std::vector<IconImage>& images, bool cursor) {
    std::vector<std::vector<BYTE>> bodies;
    for (const IconImage& im : images) {
        std::vector<BYTE> b;
        Put<DWORD>(b, 40);
        Put<LONG>(b, im.width);
        // The height covers the colour rows and the mask rows together, hence the doubling.
        Put<LONG>(b, im.height * 2);
        Put<WORD>(b, 1);
        Put<WORD>(b, 32);
        for (int i = 0; i < 6; ++i)
            Put<DWORD>(b, 0);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                bool clear = x < im.clearColumns;
                b.push_back(clear ? 0 : GetBValue(im.color));
                b.push_back(clear ? 0 : GetGValue(im.color));
                b.push_back(clear ? 0 : GetRValue(im.color));
                b.push_back(clear ? 0 : 255);
            }
        int maskStride = ((im.width + 31) / 32) * 4;
        for (int y = 0; y < im.height; ++y) {
            std::vector<BYTE> row(maskStride, 0);
            // The leftmost pixel is the highest bit: column 9 sets 0x40 in byte 1. clearColumns
            // must not exceed the width.
            for (int x = 0; x < im.clearColumns; ++x)
                row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            b.insert(b.end(), row.begin(), row.end());
        }
        bodies.push_back(std::move(b));
    }
    std::vector<BYTE> out;
    Put<WORD>(out, 0);
    Put<WORD>(out, cursor ? 2 : 1);
    Put<WORD>(out, static_cast<WORD>(images.size()));
    // Image data starts after the 6-byte header and 16 bytes per entry, so with two images the
    // first body is at 38.
    DWORD offset = static_cast<DWORD>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<BYTE>(images[i].width));
        out.push_back(static_cast<BYTE>(images[i].height));
        out.push_back(0);
        out.push_back(0);
        // The same two fields hold the hotspot in a cursor, but planes and bit depth in an icon.
        Put<WORD>(out, cursor ? images[i].hotX : 1);
        Put<WORD>(out, cursor ? images[i].hotY : 32);
        Put<DWORD>(out, static_cast<DWORD>(bodies[i].size()));
        Put<DWORD>(out, offset);
        offset += static_cast<DWORD>(bodies[i].size());
    }
    for (const auto& b : bodies)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::string SkinXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin "
           "xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\n" +
           body + "\n</skin>\n";
}

std::string BinItem(const std::string& id, const std::vector<BYTE>& bytes, const std::string& attrs) {
    return "<item id=\"" + id + "\" " + attrs + " dt:dt=\"bin.hex\">" + Hex(bytes) + "</item>";
}

// A failed load is only recorded, so tests must check Result() before relying on the skin.
LoadedSkin::LoadedSkin(const std::string& xml) {
    auto path = m_folder.WriteFile("ui.xml", xml);
    m_result = LoadSkin(path.string().c_str());
}

// The body runs before the members are destroyed, so the skin is unloaded while its folder still
// exists.
LoadedSkin::~LoadedSkin() {
    UnloadSkin();
}

void SavePng(HBITMAP bitmap, const std::string& name) {
    std::filesystem::path dir(TELVAR_UI_PNG_DIR);
    std::filesystem::create_directories(dir / "skin");
    Platform::SaveBitmapPng(bitmap, dir / "skin" / (name + ".png"));
}

}  // namespace SkinTest
