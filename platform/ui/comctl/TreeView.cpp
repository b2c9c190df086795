// The tree view ("SysTreeView32"): items under items, expanded and collapsed with buttons and keys, one
// caret item, state and normal image lists, check boxes, hit tests and custom drawing, in the classic look.
#include "Common.h"

#include <cwctype>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {
namespace tv {

// Stores the items as a tree of heap nodes under a hidden root and shows its expanded part as a
// list of rows. An HTREEITEM is the address of a node, and State::live holds the nodes that exist,
// so Find can check a handle before it is followed. Handle takes the messages, Rows flattens the
// tree anew on request, and PartsOf places the pieces of a row for painting and hit tests alike.
// Changes to the rows are followed by Changed, which adjusts scrolling and repaints. Notifications
// run the parent's code in the middle of an operation, and that code may delete nodes.
struct Node {
    std::wstring text;
    bool callbackText = false;
    int image = 0, selImage = 0, children = 0;  // children: TVIF_CHILDREN's count, I_CHILDRENCALLBACK asks
    LPARAM lParam = 0;
    UINT state = 0;
    Node* parent = nullptr;
    std::vector<Node*> kids;
};

struct State {
    // The parent of the top-level items. It is not in live, has no row and no handle of its own,
    // and is the one node whose parent is null.
    Node root;
    // Owns the nodes. A node enters in Insert and leaves in Delete, together with its place in the
    // parent's kids, and the two must stay in step.
    std::unordered_set<Node*> live;
    Node *caret = nullptr, *drop = nullptr;
    // top is the index in Rows of the first row shown. height is what Measure worked out, and a
    // setHeight above 0 overrides the measuring.
    int top = 0, scrollX = 0, indent = 19, height = 0, setHeight = -1;
    HIMAGELIST normal = nullptr, stateList = nullptr, checkList = nullptr;
    // CLR_NONE and CLR_DEFAULT stand for the system colours, which are looked up at each paint, so
    // a change of the colour scheme needs no update here.
    COLORREF back = CLR_NONE, text = CLR_NONE, line = CLR_DEFAULT;
    HFONT font = nullptr;
    bool focused = false;
    // Goes through live because a Node does not free its kids. TVN_DELETEITEMW is not sent from
    // here; that is the work of Delete.
    ~State() {
        for (Node* n : live)
            delete n;
    }
};

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}
HTREEITEM Handle(Node* n) {
    return reinterpret_cast<HTREEITEM>(n);
}
// Looks the address up without reading through it, so a stale or made-up handle gives null.
// TVI_ROOT gives null as well, and callers that accept it test for it themselves.
Node* Find(State& s, HTREEITEM item) {
    auto* n = reinterpret_cast<Node*>(item);
    return s.live.count(n) ? n : nullptr;
}

// Counts the ancestors below the hidden root: a top-level item has depth 0, its child 1.
int Depth(const Node* n) {
    int d = 0;
    for (const Node* p = n->parent; p && p->parent; p = p->parent)
        ++d;
    return d;
}
bool Expanded(const Node* n) {
    return n->state & TVIS_EXPANDED;
}

// Real kids settle the question. Without them the stored count decides, or the parent is asked,
// each time anew, when it is I_CHILDRENCALLBACK; no answer leaves cChildren at 0 and means none.
// An item can so show a button before its children are inserted.
bool HasChildren(HWND h, const Node* n) {
    if (!n->kids.empty())
        return true;
    if (n->children == I_CHILDRENCALLBACK) {
        NMTVDISPINFOW di{};
        di.item.mask = TVIF_CHILDREN;
        di.item.hItem = Handle(const_cast<Node*>(n));
        di.item.lParam = n->lParam;
        Comctl::Notify(h, TVN_GETDISPINFOW, &di.hdr);
        return di.item.cChildren > 0;
    }
    return n->children > 0;
}

// Callback text is fetched from the parent on each call and not kept, so measuring, painting and
// type-ahead each send TVN_GETDISPINFOW.
std::wstring TextOf(HWND h, Node* n) {
    if (!n->callbackText)
        return n->text;
    wchar_t buf[260] = {};
    NMTVDISPINFOW di{};
    di.item.mask = TVIF_TEXT;
    di.item.hItem = Handle(n);
    di.item.pszText = buf;
    di.item.cchTextMax = 260;
    di.item.lParam = n->lParam;
    Comctl::Notify(h, TVN_GETDISPINFOW, &di.hdr);
    // The parent may fill buf or point pszText at a string of its own, so the pointer is read back
    // instead of buf. Null and the callback marker are no strings and become empty text.
    return di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKW ? di.item.pszText : L"";
}

// The items a user can see when scrolling, in order.
void Collect(Node* n, std::vector<Node*>& out) {
    // A collapsed item gets a row but its subtree is skipped, even where items further down are
    // still marked expanded; they reappear when it opens again.
    for (Node* k : n->kids) {
        out.push_back(k);
        if (Expanded(k))
            Collect(k, out);
    }
}
std::vector<Node*> Rows(State& s) {
    std::vector<Node*> out;
    Collect(&s.root, out);
    return out;
}
// Gives -1 for null and for an item hidden under a collapsed ancestor, so callers have to test for
// a negative row before using it.
int RowOf(State& s, Node* n) {
    auto rows = Rows(s);
    auto it = std::find(rows.begin(), rows.end(), n);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// A list set by the program takes precedence over the check boxes the control made for itself.
HIMAGELIST StateImages(const State& s) {
    return s.stateList ? s.stateList : s.checkList;
}
SIZE ImageSize(HIMAGELIST l) {
    int cx = 0, cy = 0;
    if (l)
        ImageList_GetIconSize(l, &cx, &cy);
    return SIZE{cx, cy};
}

// Has to run again after a change of the font, an image list or the set height, and before
// Changed, because paging and scrolling divide by the result.
void Measure(HWND h, State& s) {
    if (s.setHeight > 0) {
        s.height = s.setHeight;
        return;
    }
    int text = Comctl::FontHeight(h, s.font) + 3;
    s.height = std::max(
        {text, static_cast<int>(ImageSize(s.normal).cy), static_cast<int>(ImageSize(StateImages(s)).cy)});
    // Rounds an odd height up, 19 to 20, unless TVS_NONEVENHEIGHT allows odd ones.
    if (!(Comctl::Style(h) & TVS_NONEVENHEIGHT))
        s.height += s.height & 1;
}

// Counts whole rows only, so a row cut off at the bottom is left out; Paint adds one for it. The
// result is 0 when the window is lower than a row, and callers that step by pages raise it to 1.
int PerPage(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    return c.bottom / std::max(1, s.height);
}

// Where the pieces of a row lie: the button's slot, the state image, the image, the text.
struct Parts {
    RECT row, button, state, icon, text;
};
// Works for a row outside the client area too, where y is just negative or too large. It measures
// the text, so with callback text it sends a notification to the parent.
Parts PartsOf(HWND h, State& s, Node* n, int row) {
    Parts p{};
    RECT c;
    GetClientRect(h, &c);
    DWORD style = Comctl::Style(h);
    int y = (row - s.top) * s.height;
    p.row = RECT{0, y, c.right, y + s.height};
    // Top-level items get a slot for a button only when TVS_LINESATROOT comes with lines or
    // buttons; otherwise their slot lies left of the client area.
    bool rootButtons = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
    // x is where the contents start, with the button's slot one indent to its left. With an indent
    // of 19, slots at the root and no scrolling, an item of depth 1 has x = 38 and its button
    // between 19 and 38.
    int x = -s.scrollX + (Depth(n) + (rootButtons ? 1 : 0)) * s.indent;
    p.button = RECT{x - s.indent, y, x, y + s.height};
    // An item without a state image gets no width here, so its image and text move left.
    int sw = (StateImages(s) && (n->state & TVIS_STATEIMAGEMASK)) ? ImageSize(StateImages(s)).cx : 0;
    p.state = RECT{x, y, x + sw, y + s.height};
    int iw = s.normal ? ImageSize(s.normal).cx + 3 : 0;  // the image keeps a small gap before the text
    p.icon = RECT{p.state.right, y, p.state.right + iw, y + s.height};
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, Comctl::FontOr(s.font));
    // The 4 extra pixels leave a margin around the text, 2 of them on the left, where PaintRow
    // starts to draw.
    int tw = Comctl::TextWidth(dc, TextOf(h, n)) + 4;
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    p.text = RECT{p.icon.right, y, p.icon.right + tw, y + s.height};
    return p;
}

// Sets the scroll bar from the current rows and holds top within them. With TVS_NOSCROLL it
// touches neither.
void UpdateScroll(HWND h, State& s) {
    if (Comctl::Style(h) & TVS_NOSCROLL)
        return;
    // Showing or hiding the bar changes the client area, so the sizes are computed again until the
    // bar matches the need. The limit of passes keeps this from going on for ever.
    for (int pass = 0; pass < 3; ++pass) {
        int count = static_cast<int>(Rows(s).size()), page = PerPage(h, s);
        // With 50 rows and 10 to a page top stays within 0 to 40, and it is 0 when all rows fit.
        // The scrolling code relies on this: it adds to top freely and then calls Changed.
        s.top = std::max(0, std::min(s.top, count - page));
        bool need = count > page;
        SCROLLINFO si{
            sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, count - 1, static_cast<UINT>(page), s.top, 0};
        SetScrollInfo(h, SB_VERT, &si, TRUE);
        bool has = Comctl::Style(h) & WS_VSCROLL;
        if (need == has)
            break;
        ShowScrollBar(h, SB_VERT, need);
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    }
}

void Changed(HWND h, State& s) {
    UpdateScroll(h, s);
    InvalidateRect(h, nullptr, TRUE);
}

// The mask is left to the caller and the text is not filled. Real kids are reported as 1; without
// them cChildren is the stored value, which may be I_CHILDRENCALLBACK.
void FillTv(TVITEMW& out, Node* n) {
    out.hItem = Handle(n);
    out.state = n->state;
    out.stateMask = 0xFFFF;
    out.lParam = n->lParam;
    out.iImage = n->image;
    out.iSelectedImage = n->selImage;
    out.cChildren = n->kids.empty() ? n->children : 1;
}

void EnsureVisible(HWND h, State& s, Node* n);

// The caret moves only when the parent lets it.
bool Select(HWND h, State& s, Node* n, UINT action) {
    // Selecting the caret again succeeds without a notification. A null n clears the selection and
    // goes through the same steps.
    if (n == s.caret)
        return true;
    NMTREEVIEWW nm{};
    nm.action = action;
    nm.itemOld.mask = nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    if (s.caret)
        FillTv(nm.itemOld, s.caret);
    if (n)
        FillTv(nm.itemNew, n);
    // A nonzero answer is a veto, and at this point nothing has been changed yet.
    if (Comctl::Notify(h, TVN_SELCHANGINGW, &nm.hdr))
        return false;
    // The parent may have deleted either item while it was asked, so both are looked up in live
    // again. If the new one is gone, the caret becomes null.
    if (s.caret && s.live.count(s.caret))
        s.caret->state &= ~static_cast<UINT>(TVIS_SELECTED);
    s.caret = n && s.live.count(n) ? n : nullptr;
    if (s.caret) {
        s.caret->state |= TVIS_SELECTED;
        EnsureVisible(h, s, s.caret);
    }
    InvalidateRect(h, nullptr, TRUE);
    // Filled again because the state now includes TVIS_SELECTED, and EnsureVisible may have
    // changed it too.
    if (s.caret)
        FillTv(nm.itemNew, s.caret);
    Comctl::Notify(h, TVN_SELCHANGEDW, &nm.hdr);
    return true;
}

// `user`: a click or a key, which always asks; TVM_EXPAND asks only until the item was expanded once.
bool Expand(HWND h, State& s, Node* n, UINT code, bool user) {
    // The low two bits hold the action: collapse is 1, expand 2 and toggle 3. Flags such as
    // TVE_COLLAPSERESET lie above them and are tested in code itself.
    UINT action = code & 3;
    if (action == TVE_TOGGLE)
        action = Expanded(n) ? TVE_COLLAPSE : TVE_EXPAND;
    if (action == TVE_EXPAND && Expanded(n))
        return false;
    if (action == TVE_COLLAPSE && !Expanded(n) && !(code & TVE_COLLAPSERESET))
        return false;
    // HasChildren also counts announced children, so an item that is still empty gets past here
    // and the parent can insert its children during TVN_ITEMEXPANDINGW.
    if (action == TVE_EXPAND && !HasChildren(h, n))
        return false;
    bool ask = user || !(n->state & TVIS_EXPANDEDONCE) || (code & TVE_COLLAPSERESET);
    NMTREEVIEWW nm{};
    nm.action = action;
    nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    FillTv(nm.itemNew, n);
    if (ask && Comctl::Notify(h, TVN_ITEMEXPANDINGW, &nm.hdr))
        return false;
    // The parent may have deleted the item while it was asked, and n must not be touched then.
    if (!s.live.count(n))
        return false;
    if (action == TVE_EXPAND) {
        n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        n->state &= ~static_cast<UINT>(TVIS_EXPANDED);
        // A caret inside what closes moves to the item closed.
        for (Node* p = s.caret ? s.caret->parent : nullptr; p; p = p->parent)
            if (p == n) {
                // Otherwise the caret would stay on an item that has no row. The loop starts at
                // the caret's parent, so a caret on n itself stays where it is.
                Select(h, s, n, TVC_UNKNOWN);
                break;
            }
        if (code & TVE_COLLAPSERESET) {
            // With the flag cleared the next expansion asks the parent again, which can then
            // supply the children that are deleted here.
            n->state &= ~static_cast<UINT>(TVIS_EXPANDEDONCE);
            // Relies on each message removing the last child, so that the list shrinks to empty.
            // The vector is not walked with an iterator because Delete erases from it.
            while (!n->kids.empty()) {
                Node* k = n->kids.back();
                SendMessageW(h, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Handle(k)));
            }
        }
    }
    // Scrolling is brought up to date before TVN_ITEMEXPANDEDW, so a parent that asks for rows or
    // rectangles in its handler gets the new layout.
    Changed(h, s);
    FillTv(nm.itemNew, n);
    if (ask)
        Comctl::Notify(h, TVN_ITEMEXPANDEDW, &nm.hdr);
    return true;
}

// Opens the collapsed ancestors from the nearest upward, without counting as the user, so those
// expanded once before open without asking. It then scrolls by the least amount that shows the
// row.
void EnsureVisible(HWND h, State& s, Node* n) {
    for (Node* p = n->parent; p && p != &s.root; p = p->parent)
        if (!Expanded(p))
            Expand(h, s, p, TVE_EXPAND, false);
    int row = RowOf(s, n), page = std::max(1, PerPage(h, s));
    // The parent refused to open an ancestor, so the item still has no row to scroll to.
    if (row < 0)
        return;
    // With top 5 and a page of 10, rows 5 to 14 are in view: row 3 sets top to 3, row 20 sets it
    // to 11, and row 8 leaves it alone.
    if (row < s.top)
        s.top = row;
    else if (row >= s.top + page)
        s.top = row - page + 1;
    Changed(h, s);
}

// Removes a subtree, children before their parent and the last child first, and frees n. The
// caller has to run Changed afterwards and must not use n again.
void Delete(HWND h, State& s, Node* n) {
    while (!n->kids.empty())
        Delete(h, s, n->kids.back());
    NMTREEVIEWW nm{};
    nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
    nm.itemOld.hItem = Handle(n);
    nm.itemOld.lParam = n->lParam;
    // Sent while the node still exists, and with its lParam, so the parent can release what it
    // attached to the item.
    Comctl::Notify(h, TVN_DELETEITEMW, &nm.hdr);
    if (s.caret == n) {
        // The caret goes to a neighbour, else to the parent.
        auto& sib = n->parent->kids;
        auto at = std::find(sib.begin(), sib.end(), n);
        // Prefers the next sibling, then the previous one. When a whole branch goes, the caret
        // walks along: from the last of three children to the second, the first, their parent and
        // then the parent's neighbour, with selection notifications at each step.
        Node* next = at + 1 != sib.end() ? *(at + 1) : at != sib.begin() ? *(at - 1) : nullptr;
        if (!next && n->parent != &s.root)
            next = n->parent;
        // Cleared before Select, so that the dying node is not reported as the old item, and so
        // that a veto leaves no caret rather than a pointer to freed memory.
        s.caret = nullptr;
        n->state &= ~static_cast<UINT>(TVIS_SELECTED);
        if (next)
            Select(h, s, next, TVC_UNKNOWN);
    }
    // The drop target is simply cleared; unlike the caret it gets no successor.
    if (s.drop == n)
        s.drop = nullptr;
    auto& sib = n->parent->kids;
    sib.erase(std::remove(sib.begin(), sib.end(), n), sib.end());
    s.live.erase(n);
    delete n;
}

// The state image index sits in bits 12 to 15, with 1 for unchecked and 2 for checked. 2 turns
// into 1 and other nonzero values into 2. Index 0 means that the item has no box, and it stays
// without one.
void ToggleCheck(HWND h, State&, Node* n) {
    UINT image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
    if (!image)
        return;
    n->state =
        (n->state & ~static_cast<UINT>(TVIS_STATEIMAGEMASK)) | INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2);
    InvalidateRect(h, nullptr, TRUE);
}

// Draws horizontal and vertical lines only, both ends included; when the two y values differ, x1
// is ignored.
void DottedLine(HDC hdc, int x0, int y0, int x1, int y1, COLORREF c) {
    // Every other pixel, aligned to the client grid so neighbouring rows join up.
    if (y0 == y1) {
        for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
            if (((x + y0) & 1) == 0)
                SetPixelV(hdc, x, y0, c);
    } else {
        for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            if (((x0 + y) & 1) == 0)
                SetPixelV(hdc, x0, y, c);
    }
}

// n must have a parent, so the hidden root may not be passed; the loops over ancestors stop before
// it.
bool HasNextSibling(const Node* n) {
    auto& sib = n->parent->kids;
    return !sib.empty() && sib.back() != n;
}

// Draws one row from back to front: lines, button, state image, image, text. With custom drawing
// the parent is asked first and may change the colours in cd, take over the row, or ask to be
// called again at the end.
void PaintRow(HWND h, HDC hdc, State& s, Node* n, int row, DWORD drawFlags) {
    Parts p = PartsOf(h, s, n, row);
    DWORD style = Comctl::Style(h);
    bool enabled = IsWindowEnabled(h);
    // A drop target takes over the highlight, so the caret loses it while a drag is over the tree.
    // Without the focus the caret is highlighted only with TVS_SHOWSELALWAYS.
    bool highlighted = (n == s.caret && (s.focused || (style & TVS_SHOWSELALWAYS)) && !s.drop) || n == s.drop;
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = p.row;
    // The item spec is the node's address, the same value as its HTREEITEM, so the parent can use
    // it as a handle.
    cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(n);
    cd.nmcd.uItemState = (n == s.caret ? CDIS_SELECTED : 0) | (n == s.caret && s.focused ? CDIS_FOCUS : 0) |
                         (enabled ? 0 : CDIS_DISABLED);
    cd.nmcd.lItemlParam = n->lParam;
    cd.clrText = s.text == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : s.text;
    cd.clrTextBk = s.back == CLR_NONE ? GetSysColor(COLOR_WINDOW) : s.back;
    cd.iLevel = Depth(n);
    DWORD itemFlags = 0;
    // Items are announced only if the parent asked for it at CDDS_PREPAINT. Otherwise itemFlags
    // stays 0 and no message at the end follows either.
    if (drawFlags & CDRF_NOTIFYITEMDRAW) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        itemFlags = static_cast<DWORD>(Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr));
        if (itemFlags & CDRF_SKIPDEFAULT)
            return;
    }
    int mid = (p.row.top + p.row.bottom) / 2;
    int bx = (p.button.left + p.button.right) / 2;
    COLORREF lineColour = s.line == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : s.line;
    bool atRoot = n->parent == &s.root;
    bool rootLines = (style & TVS_LINESATROOT) != 0;
    if ((style & TVS_HASLINES) && (!atRoot || rootLines)) {
        DottedLine(hdc, bx, mid, p.button.right - 1, mid, lineColour);
        // The first top-level item has nothing above it, so its line starts at the middle. Below
        // the middle the line goes on only if a sibling follows.
        bool first = atRoot && n->parent->kids.front() == n;
        DottedLine(hdc, bx, first ? mid : p.row.top, bx, HasNextSibling(n) ? p.row.bottom - 1 : mid,
                   lineColour);
        // The lines of the ancestors that continue below this row.
        int ax = bx;
        // Each step to an ancestor moves one indent left, to the centre of its button slot: with
        // an indent of 19, a line at 28 for the item means 9 for its parent. An ancestor that is
        // the last of its siblings gets no line.
        for (Node* a = n->parent; a && a != &s.root; a = a->parent) {
            ax -= s.indent;
            if (HasNextSibling(a) && (a->parent != &s.root || rootLines))
                DottedLine(hdc, ax, p.row.top, ax, p.row.bottom - 1, lineColour);
        }
    }
    if ((style & TVS_HASBUTTONS) && (!atRoot || rootLines) && HasChildren(h, n)) {
        // A box of 9 by 9 pixels centred on (bx, mid), with a bar 5 wide in it; a collapsed item
        // gets a vertical bar as well, which makes the plus.
        RECT b{bx - 4, mid - 4, bx + 5, mid + 5};
        FillRect(hdc, &b, GetSysColorBrush(COLOR_WINDOW));
        FrameRect(hdc, &b, GetSysColorBrush(COLOR_3DSHADOW));
        RECT minus{bx - 2, mid, bx + 3, mid + 1};
        FillRect(hdc, &minus, GetSysColorBrush(COLOR_WINDOWTEXT));
        if (!Expanded(n)) {
            RECT plus{bx, mid - 2, bx + 1, mid + 3};
            FillRect(hdc, &plus, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
    }
    UINT stateImage = (n->state & TVIS_STATEIMAGEMASK) >> 12;
    if (StateImages(s) && stateImage)
        ImageList_Draw(StateImages(s), static_cast<int>(stateImage), hdc, p.state.left,
                       p.row.top + (s.height - ImageSize(StateImages(s)).cy) / 2, ILD_TRANSPARENT);
    // The caret shows its selected image, even without the focus. The overlay bits of the state
    // can go straight into the draw flags because TVIS_OVERLAYMASK and ILD_OVERLAYMASK cover the
    // same bits.
    if (s.normal)
        ImageList_Draw(s.normal, n == s.caret ? n->selImage : n->image, hdc, p.icon.left,
                       p.row.top + (s.height - ImageSize(s.normal).cy) / 2,
                       ILD_TRANSPARENT | (n->state & TVIS_OVERLAYMASK));
    RECT text = p.text;
    // Highlighting the full row would paint across the lines, so TVS_HASLINES switches it off.
    if ((style & TVS_FULLROWSELECT) && !(style & TVS_HASLINES))
        text.right = p.row.right;
    COLORREF fg = cd.clrText;
    // The highlight overrides the colours the parent chose. A background of the parent's is filled
    // only if it differs from the control's own, which Paint has already laid down.
    if (highlighted) {
        bool active = s.focused || n == s.drop;
        FillRect(hdc, &text, GetSysColorBrush(active ? COLOR_HIGHLIGHT : COLOR_3DFACE));
        fg = GetSysColor(active ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    } else if (enabled && cd.clrTextBk != (s.back == CLR_NONE ? GetSysColor(COLOR_WINDOW) : s.back)) {
        HBRUSH b = CreateSolidBrush(cd.clrTextBk);
        FillRect(hdc, &text, b);
        DeleteObject(b);
    }
    // Comes last, so a disabled control has grey text whatever was chosen above.
    if (!enabled)
        fg = GetSysColor(COLOR_GRAYTEXT);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, fg);
    std::wstring t = TextOf(h, n);
    RECT tr = text;
    tr.left += 2;
    DrawTextW(hdc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (n == s.caret && s.focused && !s.drop)
        DrawFocusRect(hdc, &text);
    if (itemFlags & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }
}

// Fills the background, then draws the rows in view, with the custom draw stages for the whole
// control around them.
void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    // The system brush is shared and must not be deleted; one made for a set colour belongs to
    // this call and is deleted right after the fill.
    HBRUSH back = s->back == CLR_NONE ? GetSysColorBrush(COLOR_WINDOW) : CreateSolidBrush(s->back);
    FillRect(hdc, &c, back);
    if (s->back != CLR_NONE)
        DeleteObject(back);
    HGDIOBJ oldFont = SelectObject(hdc, Comctl::FontOr(s->font));
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = c;
    DWORD flags = static_cast<DWORD>(Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr));
    // CDRF_SKIPDEFAULT drops the rows, but a CDDS_POSTPAINT that was asked for still goes out
    // below.
    if (!(flags & CDRF_SKIPDEFAULT)) {
        auto rows = Rows(*s);
        // One more than the whole rows, for the row that is cut off at the bottom edge.
        int page = PerPage(h, *s) + 1;
        for (int r = s->top; r < static_cast<int>(rows.size()) && r < s->top + page; ++r) {
            // During the item notification the parent may have selected another font into the
            // device context for one row, so the control's font is put back before the next.
            SelectObject(hdc, Comctl::FontOr(s->font));
            PaintRow(h, hdc, *s, rows[static_cast<size_t>(r)], r, flags);
        }
    }
    if (flags & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
        Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }
    SelectObject(hdc, oldFont);
}

// Fills both flags and hItem and returns the node, or null when the point is on no item.
Node* HitTest(HWND h, State& s, TVHITTESTINFO& hi) {
    RECT c;
    GetClientRect(h, &c);
    hi.hItem = nullptr;
    hi.flags = 0;
    if (hi.pt.y < 0)
        hi.flags |= TVHT_ABOVE;
    if (hi.pt.y >= c.bottom)
        hi.flags |= TVHT_BELOW;
    if (hi.pt.x < 0)
        hi.flags |= TVHT_TOLEFT;
    if (hi.pt.x >= c.right)
        hi.flags |= TVHT_TORIGHT;
    // Outside the client area the flags can combine, such as above and to the left, and no row is
    // looked up.
    if (hi.flags)
        return nullptr;
    auto rows = Rows(s);
    int r = s.top + hi.pt.y / std::max(1, s.height);
    if (r >= static_cast<int>(rows.size())) {
        hi.flags = TVHT_NOWHERE;
        return nullptr;
    }
    Node* n = rows[static_cast<size_t>(r)];
    Parts p = PartsOf(h, s, n, r);
    int x = hi.pt.x;
    DWORD style = Comctl::Style(h);
    bool buttons = (style & TVS_HASBUTTONS) && (n->parent != &s.root || (style & TVS_LINESATROOT));
    // The pieces are tested from right to left, so a left edge is enough for each. With an indent
    // of 19, a slot at the root and no images, a top-level item has its button from 0 and its text
    // from 19: x = 25 is the label and x = 10 the button. Pieces without width are passed over,
    // and a slot without a button counts as indent.
    if (x >= p.text.right)
        hi.flags = TVHT_ONITEMRIGHT;
    else if (x >= p.text.left)
        hi.flags = TVHT_ONITEMLABEL;
    else if (x >= p.icon.left && p.icon.right > p.icon.left)
        hi.flags = TVHT_ONITEMICON;
    else if (x >= p.state.left && p.state.right > p.state.left)
        hi.flags = TVHT_ONITEMSTATEICON;
    else if (x >= p.button.left && buttons && HasChildren(h, n))
        hi.flags = TVHT_ONITEMBUTTON;
    else
        hi.flags = TVHT_ONITEMINDENT;
    hi.hItem = Handle(n);
    return n;
}

// Moves delta rows and stops at the ends. No item, or one without a row, counts as row -1, so a
// delta of 1 gives the first row, and the huge deltas of the Home and End keys land on the first
// and last.
Node* Neighbour(State& s, Node* n, int delta) {
    auto rows = Rows(s);
    if (rows.empty())
        return nullptr;
    int r = n ? RowOf(s, n) : -1;
    int next = std::clamp(r + delta, 0, static_cast<int>(rows.size()) - 1);
    return rows[static_cast<size_t>(next)];
}

HTREEITEM Insert(HWND h, State& s, const TVINSERTSTRUCTW* in) {
    if (!in)
        return nullptr;
    // A null parent means the top level, just like TVI_ROOT, while an unknown handle makes the
    // insertion fail.
    Node* parent = (!in->hParent || in->hParent == TVI_ROOT) ? &s.root : Find(s, in->hParent);
    if (!parent)
        return nullptr;
    auto n = std::make_unique<Node>();
    const TVITEMW& it = in->item;
    if (it.mask & TVIF_TEXT) {
        n->text = Comctl::CopyIn(it.pszText);
        n->callbackText = it.pszText == LPSTR_TEXTCALLBACKW;
    }
    if (it.mask & TVIF_IMAGE)
        n->image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE)
        n->selImage = it.iSelectedImage;
    if (it.mask & TVIF_PARAM)
        n->lParam = it.lParam;
    if (it.mask & TVIF_CHILDREN)
        n->children = it.cChildren;
    // TVIS_SELECTED is dropped because the selected bit has to follow the caret, which Select
    // alone moves to an item.
    if (it.mask & TVIF_STATE)
        n->state = it.state & it.stateMask & ~static_cast<UINT>(TVIS_SELECTED);
    // Gives a new item an empty check box, state image 1, unless the caller picked an image.
    if ((Comctl::Style(h) & TVS_CHECKBOXES) && !(n->state & TVIS_STATEIMAGEMASK))
        n->state |= INDEXTOSTATEIMAGEMASK(1);
    n->parent = parent;
    auto& kids = parent->kids;
    size_t at = kids.size();
    if (in->hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (in->hInsertAfter == TVI_SORT) {
        at = 0;
        // Passes the siblings that sort before the new text or equal it, so equal items keep the
        // order of insertion. The result is sorted only if the siblings were.
        while (at < kids.size() && lstrcmpiW(TextOf(h, kids[at]).c_str(), n->text.c_str()) <= 0)
            ++at;
    } else if (in->hInsertAfter && in->hInsertAfter != TVI_LAST) {
        // If the item named is unknown or has another parent, the search fails and the new one
        // goes to the end.
        Node* after = Find(s, in->hInsertAfter);
        auto pos = std::find(kids.begin(), kids.end(), after);
        if (pos != kids.end())
            at = static_cast<size_t>(pos - kids.begin()) + 1;
    }
    // From here the tree and live hold the node, and Delete or the destructor of State frees it.
    Node* raw = n.release();
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), raw);
    s.live.insert(raw);
    Changed(h, s);
    return Handle(raw);
}

// Used with byNode set, so both values are nodes and not the program's lParam. It compares the
// stored text without regard to case and does not ask the parent for callback text.
int CALLBACK ByText(LPARAM a, LPARAM b, LPARAM) {
    return lstrcmpiW(reinterpret_cast<Node*>(a)->text.c_str(), reinterpret_cast<Node*>(b)->text.c_str());
}

// Hands the comparison either the nodes or their lParam, as TVM_SORTCHILDRENCB's callback expects
// the latter. Being stable, it keeps items that compare equal in their order. Handles stay valid
// because only pointers move.
void SortKids(Node* n, PFNTVCOMPARE cmp, LPARAM param, bool byNode, bool recurse) {
    std::stable_sort(n->kids.begin(), n->kids.end(), [&](Node* a, Node* b) {
        return cmp(byNode ? reinterpret_cast<LPARAM>(a) : a->lParam,
                   byNode ? reinterpret_cast<LPARAM>(b) : b->lParam, param) < 0;
    });
    if (recurse)
        for (Node* k : n->kids)
            SortKids(k, cmp, param, byNode, true);
}

// Passes on the parent's answer, which the mouse code takes as a wish to suppress its own action
// when it is not 0. It serves the focus and Return notifications too, where the answer is ignored.
LRESULT NotifyClick(HWND h, UINT code) {
    return Comctl::Notify(h, code);
}

void Key(HWND h, State& s, WPARAM vk) {
    NMTVKEYDOWN kd{};
    kd.wVKey = static_cast<WORD>(vk);
    Comctl::Notify(h, TVN_KEYDOWN, &kd.hdr);
    // Read after TVN_KEYDOWN, since the parent may have moved the caret or deleted its item in the
    // handler.
    Node* n = s.caret;
    int page = std::max(1, PerPage(h, s));
    Node* next = nullptr;
    switch (vk) {
        case VK_UP:
            next = Neighbour(s, n, -1);
            break;
        case VK_DOWN:
            next = n ? Neighbour(s, n, 1) : Neighbour(s, nullptr, 1);
            break;
        case VK_HOME:
            next = Neighbour(s, nullptr, -1000000);
            break;
        case VK_END:
            next = Neighbour(s, nullptr, 1000000);
            break;
        case VK_PRIOR:
            // One row less than a page, so that a row of the old view stays visible: with 10 rows
            // to a page the caret moves 9.
            next = Neighbour(s, n, -(page - 1));
            break;
        case VK_NEXT:
            next = Neighbour(s, n, page - 1);
            break;
        case VK_LEFT:
            // Left first closes an open item and on the next press goes to the parent; Right does
            // the reverse, opening first and then entering the first child.
            if (n && Expanded(n))
                Expand(h, s, n, TVE_COLLAPSE, true);
            else if (n && n->parent != &s.root)
                next = n->parent;
            break;
        case VK_RIGHT:
            if (n && !Expanded(n) && HasChildren(h, n))
                Expand(h, s, n, TVE_EXPAND, true);
            else if (n && !n->kids.empty())
                next = n->kids.front();
            break;
        case VK_ADD:
            if (n)
                Expand(h, s, n, TVE_EXPAND, true);
            break;
        case VK_SUBTRACT:
            if (n)
                Expand(h, s, n, TVE_COLLAPSE, true);
            break;
        case VK_SPACE:
            if (n && (Comctl::Style(h) & TVS_CHECKBOXES))
                ToggleCheck(h, s, n);
            break;
        case VK_RETURN:
            NotifyClick(h, NM_RETURN);
            break;
    }
    // Keys that open, close or check leave next null, so the caret stays unless Expand has moved
    // it.
    if (next && next != n)
        Select(h, s, next, TVC_BYKEYBOARD);
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_CREATE:
            if (Comctl::Style(h) & TVS_CHECKBOXES)
                s->checkList = Comctl::CheckImages(1);
            // The row height must be known before Changed can work out how many rows fit.
            Measure(h, *s);
            Changed(h, *s);
            return 0;
        case WM_DESTROY:
            // Deletes the items one by one while the window still exists, so that the parent gets
            // TVN_DELETEITEMW for each and can free its data.
            while (!s->root.kids.empty())
                Delete(h, *s, s->root.kids.back());
            break;
        case WM_SIZE:
            Changed(h, *s);
            break;
        case WM_SETFONT:
            // The font is only borrowed from the caller; this code does not delete it.
            s->font = reinterpret_cast<HFONT>(wp);
            Measure(h, *s);
            Changed(h, *s);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // In a dialog the arrow keys would otherwise move the focus, and WM_CHAR is needed for
            // type-ahead.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = msg == WM_SETFOCUS;
            InvalidateRect(h, nullptr, TRUE);
            NotifyClick(h, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            if (GetFocus() != h)
                SetFocus(h);
            TVHITTESTINFO hi{};
            hi.pt = pt;
            Node* n = HitTest(h, *s, hi);
            if (msg == WM_RBUTTONDOWN) {
                NotifyClick(h, NM_RCLICK);
                return 0;
            }
            // A press on the button ends here, without moving the caret, testing for a drag or
            // sending NM_CLICK.
            if (n && hi.flags == TVHT_ONITEMBUTTON) {
                Expand(h, *s, n, TVE_TOGGLE, true);
                return 0;
            }
            // Toggled before NM_CLICK, so a parent that reads the state in its handler sees the
            // new one. The press then goes on as an ordinary click, but does not select, as the
            // state image is not in the test below.
            if (n && hi.flags == TVHT_ONITEMSTATEICON && (Comctl::Style(h) & TVS_CHECKBOXES))
                ToggleCheck(h, *s, n);
            // The click is reported before the caret moves, as the native control does.
            if (DragDetect(h, pt)) {
                NMTREEVIEWW nm{};
                nm.itemNew.hItem = Handle(n);
                nm.ptDrag = pt;
                if (n)
                    Comctl::Notify(h, TVN_BEGINDRAGW, &nm.hdr);
                return 0;
            }
            if (NotifyClick(h, NM_CLICK))
                return 0;
            bool fullRow = (Comctl::Style(h) & TVS_FULLROWSELECT) && hi.flags == TVHT_ONITEMRIGHT;
            // DragDetect waits for the mouse and NM_CLICK runs the parent's code, so the item may
            // be gone by now and is looked up in live again.
            if (n && s->live.count(n) && ((hi.flags & (TVHT_ONITEMLABEL | TVHT_ONITEMICON)) || fullRow))
                Select(h, *s, n, TVC_BYMOUSE);
            return 0;
        }
        // Because of CS_DBLCLKS the second press of a fast pair arrives here and not as
        // WM_LBUTTONDOWN, so buttons and check boxes are handled here too; otherwise quick
        // clicking would miss every other press.
        case WM_LBUTTONDBLCLK: {
            TVHITTESTINFO hi{};
            hi.pt = pt;
            Node* n = HitTest(h, *s, hi);
            if (n && hi.flags == TVHT_ONITEMBUTTON) {
                Expand(h, *s, n, TVE_TOGGLE, true);
                return 0;
            }
            if (n && hi.flags == TVHT_ONITEMSTATEICON && (Comctl::Style(h) & TVS_CHECKBOXES)) {
                ToggleCheck(h, *s, n);
                return 0;
            }
            if (NotifyClick(h, NM_DBLCLK))
                return 0;
            if (n && (hi.flags & (TVHT_ONITEMLABEL | TVHT_ONITEMICON)))
                Expand(h, *s, n, TVE_TOGGLE, true);
            return 0;
        }
        case WM_KEYDOWN:
            Key(h, *s, wp);
            return 0;
        case WM_CHAR:
            // Leaves out the space, which toggles a check box in Key, and the control characters.
            if (wp > L' ') {
                // Type-ahead: the next visible item that starts with the character.
                auto rows = Rows(*s);
                int from = s->caret ? RowOf(*s, s->caret) : -1;
                for (size_t k = 1; k <= rows.size(); ++k) {
                    // Starts after the caret and wraps round to it last: with 5 rows and the caret
                    // in row 3 the order is 4, 0, 1, 2, 3. Repeating a letter thus steps through
                    // the items that match. Without a caret it begins at row 0, and an empty list
                    // does not enter the loop, so there is no division by zero.
                    Node* n = rows[(static_cast<size_t>(from + 1) + k - 1) % rows.size()];
                    std::wstring t = TextOf(h, n);
                    if (!t.empty() && towupper(t[0]) == towupper(static_cast<wint_t>(wp))) {
                        Select(h, *s, n, TVC_BYKEYBOARD);
                        break;
                    }
                }
            }
            return 0;
        case WM_MOUSEWHEEL: {
            // One notch forward gives -120 / 120 * 3 = -3, so the view moves three rows up.
            int rows = -static_cast<short>(HIWORD(wp)) / WHEEL_DELTA * 3;
            s->top += rows;
            Changed(h, *s);
            return 0;
        }
        case WM_VSCROLL: {
            int page = std::max(1, PerPage(h, *s));
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    s->top -= 1;
                    break;
                case SB_LINEDOWN:
                    s->top += 1;
                    break;
                case SB_PAGEUP:
                    s->top -= page;
                    break;
                case SB_PAGEDOWN:
                    s->top += page;
                    break;
                case SB_TOP:
                    s->top = 0;
                    break;
                case SB_BOTTOM:
                    // Deliberately far too large; UpdateScroll brings it back to the last full
                    // page.
                    s->top = 1 << 20;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    s->top = HIWORD(wp);
                    break;
            }
            Changed(h, *s);
            return 0;
        }

        case TVM_INSERTITEMW:
            return reinterpret_cast<LRESULT>(Insert(h, *s, reinterpret_cast<const TVINSERTSTRUCTW*>(lp)));
        case TVM_DELETEITEM: {
            auto item = reinterpret_cast<HTREEITEM>(lp);
            // A null item empties the whole tree, just as TVI_ROOT does, so callers must not pass
            // a null handle for a single item.
            if (!item || item == TVI_ROOT) {
                while (!s->root.kids.empty())
                    Delete(h, *s, s->root.kids.back());
                s->top = 0;
            } else {
                Node* n = Find(*s, item);
                if (!n)
                    return FALSE;
                Delete(h, *s, n);
            }
            Changed(h, *s);
            return TRUE;
        }
        case TVM_EXPAND: {
            Node* n = Find(*s, reinterpret_cast<HTREEITEM>(lp));
            return n ? Expand(h, *s, n, static_cast<UINT>(wp), false) : FALSE;
        }
        case TVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r)
                return FALSE;
            // By the rules of this message the caller puts the handle into the start of the
            // rectangle, so it has to be read before the result overwrites it.
            Node* n = Find(*s, *reinterpret_cast<HTREEITEM*>(r));
            int row = n ? RowOf(*s, n) : -1;
            if (row < 0)
                return FALSE;
            Parts p = PartsOf(h, *s, n, row);
            *r = wp ? p.text : p.row;
            return TRUE;
        }
        case TVM_GETCOUNT:
            // The hidden root is not in live, so it is not counted.
            return static_cast<LRESULT>(s->live.size());
        case TVM_GETINDENT:
            return s->indent;
        case TVM_SETINDENT:
            s->indent = std::max(static_cast<int>(wp), 0);
            // The layout is worked out from the indent at each paint, and the number of rows stays
            // the same, so a repaint is enough.
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wp == TVSIL_NORMAL  ? s->normal
                                             : wp == TVSIL_STATE ? StateImages(*s)
                                                                 : nullptr);
        case TVM_SETIMAGELIST: {
            HIMAGELIST* slot = wp == TVSIL_NORMAL ? &s->normal : wp == TVSIL_STATE ? &s->stateList : nullptr;
            if (!slot)
                return 0;
            HIMAGELIST old = wp == TVSIL_STATE ? StateImages(*s) : *slot;
            *slot = reinterpret_cast<HIMAGELIST>(lp);
            // Taller images can raise the row height, which in turn changes how many rows fit.
            Measure(h, *s);
            Changed(h, *s);
            return reinterpret_cast<LRESULT>(old);
        }
        case TVM_GETNEXTITEM: {
            auto item = reinterpret_cast<HTREEITEM>(lp);
            Node* n = Find(*s, item);
            auto rows = Rows(*s);
            // These relations work without an item, so they are answered before the test for an
            // unknown handle.
            switch (wp) {
                case TVGN_ROOT:
                    return reinterpret_cast<LRESULT>(s->root.kids.empty() ? nullptr
                                                                          : Handle(s->root.kids.front()));
                case TVGN_CARET:
                    return reinterpret_cast<LRESULT>(Handle(s->caret));
                case TVGN_DROPHILITE:
                    return reinterpret_cast<LRESULT>(Handle(s->drop));
                case TVGN_FIRSTVISIBLE:
                    return reinterpret_cast<LRESULT>(static_cast<size_t>(s->top) < rows.size()
                                                         ? Handle(rows[static_cast<size_t>(s->top)])
                                                         : nullptr);
                // The last row of the expanded tree, which may be scrolled out of view.
                case TVGN_LASTVISIBLE:
                    return reinterpret_cast<LRESULT>(rows.empty() ? nullptr : Handle(rows.back()));
                case TVGN_CHILD: {
                    // TVI_ROOT and null ask for the first top-level item. They cannot come from
                    // Find, which gives null for both.
                    Node* p = (!item || item == TVI_ROOT) ? &s->root : n;
                    return reinterpret_cast<LRESULT>(p && !p->kids.empty() ? Handle(p->kids.front())
                                                                           : nullptr);
                }
            }
            if (!n)
                return 0;
            switch (wp) {
                case TVGN_PARENT:
                    return reinterpret_cast<LRESULT>(n->parent == &s->root ? nullptr : Handle(n->parent));
                case TVGN_NEXT:
                case TVGN_PREVIOUS: {
                    auto& sib = n->parent->kids;
                    auto at = std::find(sib.begin(), sib.end(), n);
                    if (wp == TVGN_NEXT)
                        return reinterpret_cast<LRESULT>(at + 1 != sib.end() ? Handle(*(at + 1)) : nullptr);
                    return reinterpret_cast<LRESULT>(at != sib.begin() ? Handle(*(at - 1)) : nullptr);
                }
                case TVGN_NEXTVISIBLE:
                case TVGN_PREVIOUSVISIBLE: {
                    // Steps through the rows and so crosses levels: after an expanded item comes
                    // its first child. An item under a collapsed one has no row and no neighbour
                    // here.
                    int r = RowOf(*s, n);
                    int next = r + (wp == TVGN_NEXTVISIBLE ? 1 : -1);
                    if (r < 0 || next < 0 || next >= static_cast<int>(rows.size()))
                        return 0;
                    return reinterpret_cast<LRESULT>(Handle(rows[static_cast<size_t>(next)]));
                }
            }
            return 0;
        }
        case TVM_SELECTITEM: {
            auto item = reinterpret_cast<HTREEITEM>(lp);
            Node* n = Find(*s, item);
            // An unknown handle fails, while a null item goes on and clears the caret or the drop
            // target.
            if (item && !n)
                return FALSE;
            // Masks out modifier flags that may be combined with the relation in the higher bits.
            switch (wp & 0xFF) {
                case TVGN_CARET:
                    return Select(h, *s, n, TVC_UNKNOWN);
                case TVGN_DROPHILITE:
                    s->drop = n;
                    InvalidateRect(h, nullptr, TRUE);
                    return TRUE;
                case TVGN_FIRSTVISIBLE:
                    if (n) {
                        // Comes first because it opens the ancestors; until then RowOf may find no
                        // row. Near the end of the list Changed pulls top back, so the item is
                        // then visible but not first.
                        EnsureVisible(h, *s, n);
                        s->top = RowOf(*s, n);
                        Changed(h, *s);
                    }
                    return TRUE;
            }
            return FALSE;
        }
        case TVM_GETITEMW: {
            auto* it = reinterpret_cast<TVITEMW*>(lp);
            Node* n = it ? Find(*s, it->hItem) : nullptr;
            if (!n)
                return FALSE;
            if (it->mask & TVIF_TEXT)
                Comctl::CopyOut(TextOf(h, n), it->pszText, it->cchTextMax);
            if (it->mask & TVIF_IMAGE)
                it->iImage = n->image;
            if (it->mask & TVIF_SELECTEDIMAGE)
                it->iSelectedImage = n->selImage;
            if (it->mask & TVIF_PARAM)
                it->lParam = n->lParam;
            // Limited to the bits asked for, so the caller has to fill stateMask before the call.
            if (it->mask & TVIF_STATE)
                it->state = n->state & it->stateMask;
            if (it->mask & TVIF_CHILDREN)
                it->cChildren = n->kids.empty() ? n->children : 1;
            return TRUE;
        }
        case TVM_SETITEMW: {
            auto* it = reinterpret_cast<const TVITEMW*>(lp);
            Node* n = it ? Find(*s, it->hItem) : nullptr;
            if (!n)
                return FALSE;
            if (it->mask & TVIF_TEXT) {
                n->text = Comctl::CopyIn(it->pszText);
                n->callbackText = it->pszText == LPSTR_TEXTCALLBACKW;
            }
            if (it->mask & TVIF_IMAGE)
                n->image = it->iImage;
            if (it->mask & TVIF_SELECTEDIMAGE)
                n->selImage = it->iSelectedImage;
            if (it->mask & TVIF_PARAM)
                n->lParam = it->lParam;
            if (it->mask & TVIF_CHILDREN)
                n->children = it->cChildren;
            if (it->mask & TVIF_STATE) {
                // The selection moves only through TVM_SELECTITEM.
                UINT mask = it->stateMask & ~static_cast<UINT>(TVIS_SELECTED);
                // Bits outside the mask keep their value; those inside are taken from the caller,
                // and zeros there clear them.
                n->state = (n->state & ~mask) | (it->state & mask);
            }
            // The state may have changed whether the item is expanded, and with it the number of
            // rows, so a repaint alone would not do.
            Changed(h, *s);
            return TRUE;
        }
        case TVM_GETITEMSTATE: {
            Node* n = Find(*s, reinterpret_cast<HTREEITEM>(wp));
            return n ? n->state & static_cast<UINT>(lp) : 0;
        }
        case TVM_GETVISIBLECOUNT:
            return PerPage(h, *s);
        case TVM_HITTEST: {
            auto* hi = reinterpret_cast<TVHITTESTINFO*>(lp);
            if (!hi)
                return 0;
            // HitTest also writes flags and hItem into the caller's structure; the return value
            // repeats the handle.
            Node* n = HitTest(h, *s, *hi);
            return reinterpret_cast<LRESULT>(
                n && (hi->flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT))
                    ? Handle(n)
                    : nullptr);
        }
        case TVM_ENSUREVISIBLE: {
            Node* n = Find(*s, reinterpret_cast<HTREEITEM>(lp));
            if (!n)
                return FALSE;
            EnsureVisible(h, *s, n);
            return TRUE;
        }
        case TVM_SORTCHILDREN: {
            auto item = reinterpret_cast<HTREEITEM>(lp);
            Node* n = (!item || item == TVI_ROOT) ? &s->root : Find(*s, item);
            if (!n)
                return FALSE;
            // ByText needs the nodes themselves, hence byNode is true; the callback of
            // TVM_SORTCHILDRENCB gets each item's lParam instead. In both a nonzero wParam sorts
            // the levels below as well.
            SortKids(n, ByText, 0, true, wp != 0);
            Changed(h, *s);
            return TRUE;
        }
        case TVM_SORTCHILDRENCB: {
            auto* cb = reinterpret_cast<const TVSORTCB*>(lp);
            if (!cb || !cb->lpfnCompare)
                return FALSE;
            Node* n = (!cb->hParent || cb->hParent == TVI_ROOT) ? &s->root : Find(*s, cb->hParent);
            if (!n)
                return FALSE;
            SortKids(n, cb->lpfnCompare, cb->lParam, false, wp != 0);
            Changed(h, *s);
            return TRUE;
        }
        case TVM_SETITEMHEIGHT: {
            int old = s->height;
            // The cast keeps the sign, so -1 arrives as a negative number and lets Measure go back
            // to the height of font and images.
            s->setHeight = static_cast<int>(static_cast<INT_PTR>(wp));
            Measure(h, *s);
            Changed(h, *s);
            return old;
        }
        case TVM_GETITEMHEIGHT:
            return s->height;
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR:
        case TVM_SETLINECOLOR: {
            COLORREF& slot = msg == TVM_SETBKCOLOR ? s->back : msg == TVM_SETTEXTCOLOR ? s->text : s->line;
            COLORREF old = slot;
            slot = static_cast<COLORREF>(lp);
            InvalidateRect(h, nullptr, TRUE);
            // Widened through LONG so that CLR_NONE comes back as -1 also where LRESULT has 64
            // bits. Setting a colour of -1 is the same as CLR_NONE, which for background and text
            // restores the system colour.
            return static_cast<LRESULT>(static_cast<LONG>(old));
        }
        case TVM_GETBKCOLOR:
            return static_cast<LRESULT>(static_cast<LONG>(s->back));
        case TVM_GETTEXTCOLOR:
            return static_cast<LRESULT>(static_cast<LONG>(s->text));
        case TVM_GETLINECOLOR:
            return static_cast<LRESULT>(static_cast<LONG>(s->line));
        case TVM_GETEDITCONTROL:
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Frees the check box images, the one list the control made itself. Lists set through
// TVM_SETIMAGELIST are left to the caller.
void Ending(HWND, State& s) {
    if (s.checkList)
        ImageList_Destroy(s.checkList);
}

LRESULT CALLBACK TreeViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle, Comctl::NoStateHook{}, Ending);
}

}  // namespace tv
}  // namespace

void Comctl::RegisterTreeView() {
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all.
    Register(WC_TREEVIEWW, tv::TreeViewProc, CS_DBLCLKS);
}
