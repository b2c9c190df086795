// Bitmaps, image lists, icons and cursors made from the skin's picture items. The pictures are decoded by
// the window layer's checked decoders: a malformed item is absent.
#include "skin/engine/SkinResources.h"

#include <telvar/UiPictures.h>

#include <algorithm>

// Turns stored picture bytes into GDI handles when they are first asked for. Lookups go from
// ResourceKey to a record, which decodes its bytes once and keeps the result; image lists are then
// cut from the decoded strip, and button templates are composed from it at a requested width and
// cached. Handles from GetBitmap and the image list calls stay with the store and die with its
// records, while LoadBitmap, LoadIcon and LoadCursor make new ones for the caller. The lookups
// take the store's lock; the records have none of their own.
CSkinBitmapData::~CSkinBitmapData() {
    if (m_bitmap)
        DeleteObject(m_bitmap);
}

HBITMAP CSkinBitmapData::GetBitmap() {
    if (m_decoded)
        return m_bitmap;
    // Set before the attempt, so bytes that do not decode are tried once and give null from then
    // on. After a success the bytes are freed, since the bitmap replaces them.
    m_decoded = true;
    m_bitmap = Platform::BitmapFromBmpFile(m_bytes.data(), m_bytes.size());
    if (m_bitmap)
        std::vector<BYTE>().swap(m_bytes);
    return m_bitmap;
}

// Only the list is destroyed here; the base destructor then deletes the strip bitmap. That works
// because an image list keeps its own copy of the pixels.
CSkinImageListData::~CSkinImageListData() {
    if (m_list)
        ImageList_Destroy(m_list);
}

HIMAGELIST CSkinImageListData::GetImageList() {
    if (m_list)
        return m_list;
    HBITMAP bitmap = GetBitmap();
    if (!bitmap || m_count <= 0)
        return nullptr;
    BITMAP info{};
    if (!GetObject(bitmap, sizeof(info), &info))
        return nullptr;
    // The image width comes from the strip: 64 pixels and a count of 4 give 16. A strip narrower
    // than its count gives 0 and no list.
    int width = info.bmWidth / m_count;
    if (width <= 0)
        return nullptr;
    m_list = ImageList_Create(width, info.bmHeight, ILC_COLOR32 | ILC_MASK, m_count, 0);
    if (m_list)
        ImageList_AddMasked(m_list, bitmap, Mask());
    return m_list;
}

// Plain bitmaps are searched before image lists, so a plain bitmap wins if both hold the id. The
// returned pointer belongs to the store and is valid until the record is cleared, not just while
// the lock is held.
CSkinBitmapData* CSkinResources::FindBitmap(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::string key = ResourceKey(id);
    if (auto it = m_bitmaps.find(key); it != m_bitmaps.end())
        return it->second.get();
    if (auto it = m_imageLists.find(key); it != m_imageLists.end())
        return it->second.get();
    return nullptr;
}

HBITMAP CSkinResources::GetBitmap(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CSkinBitmapData* data = FindBitmap(id);
    return data ? data->GetBitmap() : nullptr;
}

// Sizes of 0 make CopyImage keep the original dimensions. The copy outlives a later Clear, and the
// caller has to delete it.
HBITMAP CSkinResources::LoadBitmap(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    HBITMAP own = GetBitmap(id);
    return own ? static_cast<HBITMAP>(CopyImage(own, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)) : nullptr;
}

// Finds items with a positive count; a plain bitmap under the same id gives null here.
HIMAGELIST CSkinResources::LoadCImageList(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_imageLists.find(ResourceKey(id));
    return it == m_imageLists.end() ? nullptr : it->second->GetImageList();
}

// The width is part of the cache key, so one strip can serve several button sizes. For a strip 22
// pixels wide and a width of 80 there are two templates: the result is 160 wide, and the second
// image takes columns 80 to 84 from the left edge, 85 to 154 from the stretched middle and 155 to
// 159 from source columns 17 to 21.
HIMAGELIST CSkinResources::LoadTplCImageList(LPCSTR id, int width) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::pair<std::string, int> cacheKey(ResourceKey(id), width);
    if (auto it = m_tplImageLists.find(cacheKey); it != m_tplImageLists.end())
        return it->second->list;
    CSkinBitmapData* data = FindBitmap(id);
    HBITMAP strip = data ? data->GetBitmap() : nullptr;
    if (!strip || width <= 0)
        return nullptr;
    BITMAP info{};
    if (!GetObject(strip, sizeof(info), &info))
        return nullptr;
    // Templates are 11 columns: 5 left, one middle column stretched to the width, 5 right.
    int n = info.bmWidth / 11;
    if (n <= 0 || info.bmHeight <= 0)
        return nullptr;
    int height = info.bmHeight;
    int middle = std::max(0, width - 10);  // a width below the two edges has no middle
    // Below 10 the two edges overlap and the right one, drawn last, wins: at width 8 it covers
    // columns 3 to 7.
    int edge = std::min(5, width);
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    HGDIOBJ oldSrc = SelectObject(src, strip);
    // The strip must already be selected into src. A fresh memory DC holds a monochrome bitmap,
    // and a bitmap made compatible with that would lose the colours.
    HBITMAP composed = CreateCompatibleBitmap(src, n * width, height);
    HIMAGELIST list = nullptr;
    if (composed) {
        HGDIOBJ oldDst = SelectObject(dst, composed);
        for (int i = 0; i < n; ++i) {
            int x = width * i;
            BitBlt(dst, x, 0, edge, height, src, 11 * i, 0, SRCCOPY);
            if (middle > 0)
                StretchBlt(dst, x + 5, 0, middle, height, src, 11 * i + 5, 0, 1, height, SRCCOPY);
            BitBlt(dst, x + width - edge, 0, edge, height, src, 11 * i + 11 - edge, 0, SRCCOPY);
        }
        // A bitmap cannot be added to an image list while it is selected into a DC, so it is
        // released first.
        SelectObject(dst, oldDst);
        list = ImageList_Create(width, height, ILC_COLORDDB | ILC_MASK, n, 0);
        // Green marks transparency in templates; the item's own mask is not used.
        if (list)
            ImageList_AddMasked(list, composed, RGB(0, 255, 0));
        DeleteObject(composed);
    }
    SelectObject(src, oldSrc);
    DeleteDC(src);
    DeleteDC(dst);
    if (!list)
        return nullptr;
    m_tplImageLists.emplace(cacheKey, std::make_shared<CSkinImageList>(list));
    return list;
}

// Decodes anew on each call, so the same item can be loaded at different sizes. TRUE asks for an
// icon; LoadCursor passes FALSE for a cursor.
HICON CSkinResources::LoadIcon(LPCSTR id, int cx, int cy, UINT flags) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_icons.find(ResourceKey(id));
    if (it == m_icons.end() || it->second->bytes.empty())
        return nullptr;
    const auto& bytes = it->second->bytes;
    return Platform::IconFromIcoFile(bytes.data(), bytes.size(), TRUE, cx, cy, flags);
}

HCURSOR CSkinResources::LoadCursor(LPCSTR id, int cx, int cy, UINT flags) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_cursors.find(ResourceKey(id));
    if (it == m_cursors.end() || it->second->bytes.empty())
        return nullptr;
    const auto& bytes = it->second->bytes;
    return static_cast<HCURSOR>(Platform::IconFromIcoFile(bytes.data(), bytes.size(), FALSE, cx, cy, flags));
}
