// The shipped ui.xml through the real loader. The ids to look for are not listed here: they are collected
// from the code under gui/ and skin/ (so the check grows as that code lands) and from the table of
// skin/default/README.md, and every picture a dialog or the message box names must exist.
#include "skin/engine/SkinResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

CSkinResources& Store() {
    return GetSkinResources();
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string rather than an error, so callers have to notice empty results themselves.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What the code asks the skin for, by the kind of lookup.
enum class Kind { String, Dialog, Bitmap, ImageList, Icon, Colour, Variable };

// Ordering by kind and then id lets a std::set drop repeats while one number may still stand under
// two kinds, such as 3782 as a bitmap and as an image list.
struct Id {
    Kind kind;
    std::string id;
    bool operator<(const Id& o) const { return std::tie(kind, id) < std::tie(o.kind, o.id); }
};

// The array is indexed by the enum value, so its order must follow Kind. The words also serve as
// keys into the README's table and must match its kind column.
const char* Name(Kind k) {
    static const char* const names[] = {"string", "dialog", "bitmap",  "image list",
                                        "icon",   "colour", "variable"};
    return names[static_cast<int>(k)];
}

// The forms in which code names a skin id: a store lookup or a redirected resource call with a literal
// number or name on its line, and the resource header names (IDS_, IDD_, IDB_, IDI_) given a number.
const std::vector<std::pair<Kind, std::regex>>& Patterns() {
    // The pieces below are glued into whole expressions. Each finished pattern has exactly one
    // capturing group, the id, because Collect reads group 1; any further group added here must be
    // of the (?:...) form.
    static const std::string res = R"(MAKEINTRESOURCE[AW]?\s*\(\s*(\d+)\s*\))";
    // A first argument may hold one level of parentheses: ::LoadString(AfxGetResourceHandle(), 107, ...).
    static const std::string first = R"((?:[^,()]|\([^()]*\))*,\s*)";
    // The first argument is optional, so both GetBitmap(MAKEINTRESOURCEA(1707)) and
    // LoadBitmap(instance, MAKEINTRESOURCE(3782)) match.
    static const std::string arg = R"(\s*\((?:)" + first + ")?";
    // This piece opens a group that the value piece closes, with the prefix in between. For
    // "#define IDS_TRAY_NORMAL 2781" the name is skipped and 2781 captured; the final \b turns
    // down numbers that run on into letters, such as 0x10.
    static const std::string named = R"((?:#define\s+|\b)(?:)";
    static const std::string value = R"()_\w+(?:\s*=\s*|\s+)(\d+)\b)";
    // Being static, the expressions are compiled once and not again for each line scanned. In the
    // last two, the backslash before the closing quote keeps the raw string from ending early; the
    // regex reads it as a plain quote.
    static const std::vector<std::pair<Kind, std::regex>> patterns = {
        {Kind::String, std::regex(R"(\bLoadCString[AW]?\s*\(\s*(\d+))")},
        {Kind::String, std::regex(R"(\bLoadString[AW]?\s*\()" + first + R"((\d+))")},
        {Kind::String, std::regex(named + "IDS" + value)},
        {Kind::Dialog, std::regex(R"(\bLoadDialog(?:Data)?\s*\(\s*)" + res)},
        {Kind::Dialog, std::regex(named + "IDD" + value)},
        {Kind::Bitmap, std::regex(R"(\b(?:GetBitmap|LoadBitmap[AW]?|FindBitmap))" + arg + res)},
        {Kind::Bitmap, std::regex(named + "IDB" + value)},
        {Kind::ImageList, std::regex(R"(\bLoad(?:Tpl)?CImageList\s*\(\s*)" + res)},
        {Kind::Icon, std::regex(R"(\bLoadIcon[AW]?)" + arg + res)},
        {Kind::Icon, std::regex(named + "IDI" + value)},
        {Kind::Colour, std::regex(R"(\bGetColor\s*\(\s*"([^"]+)\")")},
        {Kind::Variable, std::regex(R"(\bGetVariable\s*\([^,()]*,\s*"([^"]+)\")")},
    };
    return patterns;
}

// Works line by line, so a call whose id stands on a later line isn't seen. One line may yield
// several ids, of the same or of different kinds.
std::set<Id> Collect(const std::string& code) {
    std::set<Id> ids;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        // The cut comes before the matching, so a lookup that is commented out makes no demand on
        // the skin.
        if (auto comment = line.find("//"); comment != std::string::npos)
            line.resize(comment);
        for (const auto& [kind, pattern] : Patterns())
            for (std::sregex_iterator m(line.begin(), line.end(), pattern), end; m != end; ++m)
                ids.insert({kind, (*m)[1].str()});
    }
    return ids;
}

// Every id that the program code (not the tests, which write their own skins) names.
std::set<Id> CodeIds() {
    std::set<Id> ids;
    for (const char* area : {"gui", "skin"}) {
        fs::path root = fs::path(TELVAR_SOURCE_DIR) / area;
        // recursive_directory_iterator throws for a missing directory, so an area that isn't there
        // is passed over.
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h"))
                continue;
            if (p.string().find("/tests/") != std::string::npos)
                continue;
            for (const Id& id : Collect(ReadText(p)))
                ids.insert(id);
        }
    }
    return ids;
}

// One line of the README's table. The use text is more than prose: HoldsEveryRowOfTheTable parses
// image sizes, counts, icon sizes and variable names out of it.
struct Row {
    std::string kind, id, use;
};

std::vector<Row> TableRows() {
    std::vector<Row> rows;
    std::istringstream lines(ReadText(fs::path(TELVAR_SOURCE_DIR) / "skin/default/README.md"));
    // Four cells are expected and the last one is dropped. The id may hold no spaces, and the kind
    // takes just lower-case letters and spaces, which rules out the dashed line under the heading.
    // A line that differs in any way is skipped silently.
    static const std::regex row(R"(^\| ([a-z ]+) \| ([^ |]+) \| ([^|]*) \| [^|]* \|$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // The heading line can fit the pattern too, so it is turned away by its first word.
        if (std::regex_match(line, m, row) && m[1] != "kind")
            rows.push_back({m[1], m[2], m[3]});
    }
    return rows;
}

// Packs the number into the pointer itself, as Win32 resource calls expect. The WORD cast keeps
// the low 16 bits, so "1707" and the full key "4294903467" (0xFFFF0000 + 1707) both give 1707.
// Text that doesn't start with a number makes stoul throw, which fails the test.
LPCSTR Res(const std::string& number) {
    return MAKEINTRESOURCEA(static_cast<WORD>(std::stoul(number)));
}

std::string Attribute(const CSkinNode& node, const wchar_t* name) {
    VARIANT v;
    VariantInit(&v);
    // The marker keeps a missing attribute apart from one that is present but empty, and it can't
    // be mistaken for a number.
    if (FAILED(node.GetAttribute(name, &v)))
        return "<absent>";
    // Passing false hands the VARIANT over without a copy; owned clears it on leaving, so v must
    // not be cleared as well.
    _variant_t owned(v, false);
    // The char pointer belongs to a temporary _bstr_t, which lives just long enough for the
    // returned std::string to copy it.
    return static_cast<const char*>(_bstr_t(owned));
}

// Whether the loaded skin answers the lookup of that kind.
bool Found(Kind kind, const std::string& id) {
    switch (kind) {
        case Kind::String: {
            std::wstring text;
            // A negative result means failure; the text itself isn't looked at.
            return Store().LoadCStringW(static_cast<UINT>(std::stoul(id)), text) >= 0;
        }
        case Kind::Dialog:
            return Store().LoadDialog(Res(id)) != nullptr;
        case Kind::Bitmap:
            return Store().GetBitmap(Res(id)) != nullptr;
        case Kind::ImageList:
            return Store().LoadCImageList(Res(id)) != nullptr;
        case Kind::Icon:
            // With 0 by 0 and LR_DEFAULTSIZE any usable icon will do; exact sizes are checked from
            // the icon rows of the table. The handle is the caller's to destroy.
            if (HICON icon = Store().LoadIcon(Res(id), 0, 0, LR_DEFAULTSIZE)) {
                DestroyIcon(icon);
                return true;
            }
            return false;
        case Kind::Colour:
            return Store().GetColor(id.c_str()) != CLR_INVALID;
        case Kind::Variable: {
            VARIANT v;
            Store().GetVariable(&v, id.c_str());
            _variant_t owned(v, false);
            // Both an empty and a null VARIANT count as not found, while a variable that holds an
            // empty string is found.
            return owned.vt != VT_EMPTY && owned.vt != VT_NULL;
        }
    }
    return false;
}

// A missing variable gives -1, which can't equal a size read from the table, since those are
// matched as bare digits.
int VariableInt(const std::string& name) {
    VARIANT v;
    Store().GetVariable(&v, name.c_str());
    _variant_t owned(v, false);
    return owned.vt == VT_EMPTY ? -1 : static_cast<int>(static_cast<long>(owned));
}

// The item ids of one section of the built skin: the id="..." of each item element.
std::vector<std::string> SectionIds(const std::string& xml, const std::string& section,
                                    const std::string& item) {
    std::vector<std::string> ids;
    // The first occurrence of each tag bounds the search. If either is missing the result is
    // empty, so callers must treat an empty list as a failure and not as a section with nothing to
    // check.
    size_t begin = xml.find("<" + section + ">"), end = xml.find("</" + section + ">");
    if (begin == std::string::npos || end == std::string::npos)
        return ids;
    // The space after the name keeps "<bitmap id=" from matching the section tag "<bitmaps>". The
    // id has to be the element's first attribute to be found.
    const std::string open = "<" + item + " id=\"";
    for (size_t at = xml.find(open, begin); at != std::string::npos && at < end;
         at = xml.find(open, at + 1)) {
        size_t from = at + open.size();
        ids.push_back(xml.substr(from, xml.find('"', from) - from));
    }
    return ids;
}

// Resource number of a resource key text ("4294901760" + N).
std::string Number(const std::string& key) {
    // 0xFFFF0000 is 4294901760, so "4294903467" gives "1707". A key below that base would wrap
    // round to a huge number.
    return std::to_string(std::stoull(key) - 0xFFFF0000ull);
}

// The skin is loaded once for the whole suite and stays in the global store that Store returns, so
// the tests must not change it. The raw XML is kept beside it, which lets a test compare what the
// file says with what the loader answers.
class ShippedSkin : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xml = ReadText(TELVAR_SKIN_UI_XML);
        s_result = LoadSkin(TELVAR_SKIN_UI_XML);
    }
    static void TearDownTestSuite() { UnloadSkin(); }
    // A failed load is reported by each test in turn, before its body can query an empty store.
    void SetUp() override { ASSERT_EQ(s_result, S_OK) << "LoadSkin of " << TELVAR_SKIN_UI_XML; }

    static std::string s_xml;
    static HRESULT s_result;
};

std::string ShippedSkin::s_xml;
// Starts as a failure, so no test can pass SetUp unless LoadSkin has really run and succeeded.
HRESULT ShippedSkin::s_result = E_FAIL;

// A plain TEST outside the fixture: it checks the patterns on literal snippets and needs no skin.
// A new lookup form in Patterns should get a case here.
TEST(SkinIdCollector, FindsTheFormsInWhichCodeNamesIds) {
    struct {
        const char* code;
        Kind kind;
        const char* id;
    } const cases[] = {
        {"name = GetProductName(); res.LoadCString(107, name);", Kind::String, "107"},
        {"::LoadStringW(AfxGetResourceHandle(), 2779, buffer, 256);", Kind::String, "2779"},
        {"#define IDS_TRAY_NORMAL 2781", Kind::String, "2781"},
        {"constexpr UINT IDD_MAIN = 30001;", Kind::Dialog, "30001"},
        {"store.LoadDialogData(MAKEINTRESOURCEA(130))", Kind::Dialog, "130"},
        {"HBITMAP b = ::LoadBitmap(instance, MAKEINTRESOURCE(3782));", Kind::Bitmap, "3782"},
        {"GetSkinResources().GetBitmap(MAKEINTRESOURCEA( 1707 ))", Kind::Bitmap, "1707"},
        {"auto* list = res.LoadCImageList(MAKEINTRESOURCEA(126));", Kind::ImageList, "126"},
        {"res.LoadTplCImageList(MAKEINTRESOURCEA(3782), 75);", Kind::ImageList, "3782"},
        {"m_icon = AfxGetApp()->LoadIcon(MAKEINTRESOURCE(360));", Kind::Icon, "360"},
        {"COLORREF c = res.GetColor(\"WINDOW_HEADER_TEXT\");", Kind::Colour, "WINDOW_HEADER_TEXT"},
        {"res.GetVariable(&v, \"ComboHeight\");", Kind::Variable, "ComboHeight"},
    };
    for (const auto& c : cases) {
        std::set<Id> ids = Collect(c.code);
        // Exactly one id may come out. This catches a snippet matched by two kinds and a stray
        // number taken for an id, such as the 75 in the LoadTplCImageList case.
        EXPECT_EQ(ids.size(), 1u) << c.code;
        EXPECT_TRUE(ids.count({c.kind, c.id})) << c.code;
    }
    // Commented-out code and ids held in variables are not collected.
    EXPECT_TRUE(Collect("// res.LoadCString(107, s);\nres.LoadCString(id, s);\nint x = 107;").empty());
}

TEST_F(ShippedSkin, HoldsEveryIdTheCodeNames) {
    std::set<std::pair<std::string, std::string>> table;
    for (const Row& r : TableRows())
        table.insert({r.kind, r.id});
    // The skin and the README are checked separately without stopping, so one run names all the
    // gaps on both sides.
    for (const Id& id : CodeIds()) {
        EXPECT_TRUE(Found(id.kind, id.id)) << Name(id.kind) << " " << id.id << " is not in the skin";
        // An image list is a bitmap row that states its image size.
        const char* row = id.kind == Kind::ImageList || id.kind == Kind::Bitmap ? nullptr : Name(id.kind);
        // A null row marks the two picture kinds. The code's way of loading a picture need not
        // agree with the table's wording, so an entry under either heading will do.
        bool listed = row ? table.count({row, id.id}) > 0
                          : table.count({"bitmap", id.id}) + table.count({"image list", id.id}) > 0;
        EXPECT_TRUE(listed) << Name(id.kind) << " " << id.id << " is not in the README's table";
    }
}

TEST_F(ShippedSkin, HoldsEveryRowOfTheTable) {
    const std::vector<Row> rows = TableRows();
    // An unreadable README gives no rows, and the loop below would then pass without checking
    // anything.
    ASSERT_FALSE(rows.empty());
    // From "16 x 16, 5 images" this takes width 16, height 16 and count 5; the groups are used
    // again for the stretched and variable-sized lists below.
    static const std::regex size(R"((\d+) x (\d+), (\d+) images?)");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind + " " + r.id);
        if (r.kind == "string") {
            EXPECT_TRUE(Found(Kind::String, r.id));
        } else if (r.kind == "dialog") {
            EXPECT_TRUE(Found(Kind::Dialog, r.id));
        } else if (r.kind == "control") {
            // A control's id is written as dialog/control: "130/5" is split into dialog 130 and
            // control 5.
            size_t slash = r.id.find('/');
            CSkinDialogData* dialog = Store().LoadDialogData(Res(r.id.substr(0, slash)));
            ASSERT_NE(dialog, nullptr);
            int matches = 0;
            // Node 0 is the dialog itself, so the controls start at 1. Requiring exactly one match
            // also catches two controls that share an id.
            for (size_t i = 1; i < dialog->m_nodes.size(); ++i)
                matches += Attribute(dialog->m_nodes[i], L"id") == r.id.substr(slash + 1);
            EXPECT_EQ(matches, 1);
        } else if (r.kind == "image list") {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.use, m, size)) << "the row states no image size";
            HIMAGELIST list = Store().LoadCImageList(Res(r.id));
            ASSERT_NE(list, nullptr);
            int cx = 0, cy = 0;
            ImageList_GetIconSize(list, &cx, &cy);
            EXPECT_EQ(cx, std::stoi(m[1]));
            EXPECT_EQ(cy, std::stoi(m[2]));
            EXPECT_EQ(ImageList_GetImageCount(list), std::stoi(m[3]));
            // Template strips name the widths they are stretched to, lists sized by variables name these.
            static const std::regex stretched(R"(stretched to (\d+) x (\d+))"),
                sized(R"(([A-Za-z]+) x ([A-Za-z]+): )");
            // For "stretched to 75 x 16" the strip is loaded at width 75 and must come out 16
            // high. Stretching must not change the number of images, hence the comparison with the
            // unstretched count.
            for (std::sregex_iterator t(r.use.begin(), r.use.end(), stretched), end; t != end; ++t) {
                HIMAGELIST wide = Store().LoadTplCImageList(Res(r.id), std::stoi((*t)[1]));
                ASSERT_NE(wide, nullptr);
                ImageList_GetIconSize(wide, &cx, &cy);
                EXPECT_EQ(cx, std::stoi((*t)[1]));
                EXPECT_EQ(cy, std::stoi((*t)[2]));
                EXPECT_EQ(ImageList_GetImageCount(wide), std::stoi(m[3]));
            }
            std::smatch v;
            // Letters on both sides of the x mean that two skin variables give the size, as in
            // "CellW x CellH: 16 x 16, 5 images". Their values must then agree with the numbers
            // stated in the row.
            if (std::regex_search(r.use, v, sized)) {
                EXPECT_EQ(VariableInt(v[1].str()), std::stoi(m[1]));
                EXPECT_EQ(VariableInt(v[2].str()), std::stoi(m[2]));
            }
        } else if (r.kind == "bitmap") {
            EXPECT_TRUE(Found(Kind::Bitmap, r.id));
            EXPECT_EQ(Store().LoadCImageList(Res(r.id)), nullptr) << "a strip belongs in an image list row";
        } else if (r.kind == "icon") {
            // The sizes stand at the end of the text after a colon, as in ": 16, 32, 48". They are
            // split at the commas, and stoi skips the space before each number.
            static const std::regex sizes(R"(: ([\d, ]+)$)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.use, m, sizes)) << "the row states no icon sizes";
            std::istringstream list(m[1].str());
            for (std::string n; std::getline(list, n, ',');) {
                int px = std::stoi(n);
                // With flags 0 the wanted size is given outright, so the width measured below
                // shows whether the icon really comes in that size.
                HICON icon = Store().LoadIcon(Res(r.id), px, px, 0);
                ASSERT_NE(icon, nullptr) << px;
                ICONINFO info = {};
                // GetIconInfo creates new bitmaps for the colour and the mask. Both have to be
                // deleted here, separately from the icon.
                ASSERT_TRUE(GetIconInfo(icon, &info));
                BITMAP bm = {};
                GetObject(info.hbmColor, sizeof(bm), &bm);
                EXPECT_EQ(bm.bmWidth, px);
                DeleteObject(info.hbmColor);
                DeleteObject(info.hbmMask);
                DestroyIcon(icon);
            }
        } else if (r.kind == "colour") {
            EXPECT_TRUE(Found(Kind::Colour, r.id));
        } else if (r.kind == "variable") {
            EXPECT_TRUE(Found(Kind::Variable, r.id));
        } else if (r.kind == "init") {
            // Searching from the init tag keeps an element of the same name earlier in the file
            // from counting. Without that tag init is npos, the second search finds nothing, and
            // the check fails as it should.
            size_t init = s_xml.find("<init>");
            EXPECT_NE(s_xml.find("<" + r.id + " ", init), std::string::npos);
        } else {
            // A misspelt or new kind in the table fails here instead of going unchecked.
            ADD_FAILURE() << "unknown kind";
        }
    }
}

// The reverse of HoldsEveryRowOfTheTable: it starts from the XML text and looks for items that the
// README leaves out.
TEST_F(ShippedSkin, TableListsEveryItemOfTheSkin) {
    std::set<std::pair<std::string, std::string>> table;
    // The XML keeps image lists and single pictures in one bitmaps section, so both kinds of row
    // are filed under bitmap.
    for (const Row& r : TableRows())
        table.insert({r.kind == "image list" ? "bitmap" : r.kind, r.id});
    // The first two fields use the XML's spelling and the third the table's, hence color and
    // colour. The flag marks the sections whose ids are resource keys and need Number to become
    // the table's short form.
    struct {
        const char* section;
        const char* item;
        const char* kind;
        bool resource;
    } const sections[] = {
        {"dialogs", "dialog", "dialog", true}, {"bitmaps", "bitmap", "bitmap", true},
        {"icons", "icon", "icon", true},       {"strings", "string", "string", false},
        {"colors", "color", "colour", false},  {"variables", "variable", "variable", false}};
    for (const auto& s : sections) {
        std::vector<std::string> ids = SectionIds(s_xml, s.section, s.item);
        // An empty section is more likely a changed tag or attribute order than a skin without
        // such items, and would otherwise pass unnoticed.
        EXPECT_FALSE(ids.empty()) << s.section;
        for (const std::string& key : ids) {
            std::string id = s.resource ? Number(key) : key;
            EXPECT_TRUE(table.count({s.kind, id}))
                << s.kind << " " << id << " is missing from the README's table";
        }
    }
}

TEST_F(ShippedSkin, EveryPictureADialogOrTheMessageBoxNamesExists) {
    // Picture keys of the appliers: img_*, and these by name; icons by their own keys and in icon statics.
    static const std::set<std::string> pictures = {"img",       "image",     "bkg",    "bkg_inactive",
                                                   "bar_bkg",   "bar_round", "bitmap", "bounds",
                                                   "na_header", "na_bounds"};
    static const std::set<std::string> icons = {"icon", "icon_small", "icon_large"};
    // The space after the name excludes the section tag "<dialogs>", and the lazy group leaves the
    // slash of a self-closing element out of the attributes.
    static const std::regex element(R"(<(dialog|control|mb_init) ([^>]*?)/?>)"),
        attribute(R"((\w+)="([^"]*)\")");
    size_t begin = s_xml.find("<dialogs>"), end = s_xml.find("</dialogs>"), init = s_xml.find("<init>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(init, std::string::npos);
    // The dialogs section and everything from the init tag onwards are joined, so one loop covers
    // the controls and the message box element alike.
    const std::string dialogs = s_xml.substr(begin, end - begin) + s_xml.substr(init);
    int checked = 0;
    for (std::sregex_iterator e(dialogs.begin(), dialogs.end(), element), last; e != last; ++e) {
        const std::string attrs = (*e)[2];
        // On such a control the caption is taken as an icon number and not as text, so it is
        // looked up below.
        bool iconStatic = attrs.find("class=\"CStatic\"") != std::string::npos;
        // The message box takes image lists for all its pictures but the background and the system icon.
        bool messageBox = (*e)[1] == "mb_init";
        // A default-constructed iterator marks the end of any sequence, so last serves the inner
        // loop as well.
        for (std::sregex_iterator a(attrs.begin(), attrs.end(), attribute); a != last; ++a) {
            const std::string key = (*a)[1], value = (*a)[2];
            SCOPED_TRACE(attrs.substr(0, 60) + "... " + key + "=" + value);
            // rfind with position 0 tests for a prefix. Res accepts the attribute whether it is
            // written as a short number or as a full key.
            if (key.rfind("img_", 0) == 0 || pictures.count(key)) {
                EXPECT_NE(Store().FindBitmap(Res(value)), nullptr);
                if (messageBox && key != "img_bkg" && key != "img_sys_icon") {
                    EXPECT_NE(Store().LoadCImageList(Res(value)), nullptr) << "not an image strip";
                }
                ++checked;
            } else if (icons.count(key) || (iconStatic && key == "caption")) {
                EXPECT_TRUE(Found(Kind::Icon, value));
                ++checked;
            }
        }
    }
    // Guards against a change in the XML's layout that would leave the expressions matching
    // nothing.
    EXPECT_GT(checked, 0);
}

TEST_F(ShippedSkin, ControlsLieInsideTheirDialogs) {
    // A missing attribute arrives as "<absent>", on which stoi throws, so a control without a
    // position or size fails the test rather than counting as 0.
    auto number = [](const CSkinNode& node, const wchar_t* name) { return std::stoi(Attribute(node, name)); };
    for (const std::string& key : SectionIds(s_xml, "dialogs", "dialog")) {
        // Here the key goes in as text exactly as the XML spells it, whereas the other tests pass
        // a number through Res.
        CSkinDialogData* dialog = Store().LoadDialogData(key.c_str());
        ASSERT_NE(dialog, nullptr) << key;
        int width = number(dialog->m_nodes[0], L"width"), height = number(dialog->m_nodes[0], L"height");
        for (size_t i = 1; i < dialog->m_nodes.size(); ++i) {
            const CSkinNode& c = dialog->m_nodes[i];
            SCOPED_TRACE(Number(key) + " " + Attribute(c, L"class") + " " + Attribute(c, L"caption"));
            EXPECT_GE(number(c, L"left"), 0);
            EXPECT_GE(number(c, L"top"), 0);
            // Touching the edge is allowed: in a dialog 300 wide, a control at left 180 with width
            // 120 ends at 300 and passes.
            EXPECT_LE(number(c, L"left") + number(c, L"width"), width);
            EXPECT_LE(number(c, L"top") + number(c, L"height"), height);
        }
    }
}

TEST_F(ShippedSkin, AnswersTheProgramsOwnResourceCalls) {
    // The interface loads through the Win32 calls on its own module, which the loaded skin answers.
    wchar_t text[64] = L"";
    // LoadStringW returns the number of characters copied, so 0 means that the string wasn't
    // found.
    ASSERT_GT(LoadStringW(nullptr, 107, text, 64), 0);
    EXPECT_STREQ(text, L"Telvar Fullguard");
    HBITMAP background = LoadBitmapW(nullptr, MAKEINTRESOURCEW(1707));
    ASSERT_NE(background, nullptr);
    BITMAP bm = {};
    GetObject(background, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, 64);
    DeleteObject(background);
    for (WORD icon : {360, 500, 401, 421, 2841}) {
        HICON h = LoadIconW(nullptr, MAKEINTRESOURCEW(icon));
        EXPECT_NE(h, nullptr) << icon;
        DestroyIcon(h);
    }
}

// Callers fill these texts by position, so a translation that drops or swaps a conversion would
// make an argument be read as the wrong type. An empty format means that the text must hold none.
TEST_F(ShippedSkin, TextsHoldTheFormatsTheirCallersFill) {
    struct {
        UINT id;
        const char* format;  // the conversions in order
    } const cases[] = {{114, "%s%s"},  {319, "%s%d"}, {2720, "%s"},  {2779, "%s"}, {2781, "%s"},
                       {2823, "%s%d"}, {3311, "%s"},  {7370, "%u"},  {7371, "%u"}, {7372, "%u"},
                       {35073, "%u"},  {35074, "%u"}, {35075, "%u"}, {107, ""},    {7137, ""}};
    static const std::regex conversion("%[sdu]");
    for (const auto& c : cases) {
        std::string text, found;
        ASSERT_GE(Store().LoadCString(c.id, text), 0) << c.id;
        // Conversions are joined in the order found: a text with %s and later %d gives "%s%d",
        // which fits 319 but would fail 2720.
        for (std::sregex_iterator m(text.begin(), text.end(), conversion), end; m != end; ++m)
            found += m->str();
        EXPECT_EQ(found, c.format) << c.id << ": " << text;
    }
    std::string menu, number;
    Store().LoadCString(114, menu);
    // Sixteen lines need just fifteen breaks between them; a final line break isn't required.
    EXPECT_GE(std::count(menu.begin(), menu.end(), '\n'), 15) << "the tray menu reads lines 0 to 15";
    for (UINT id : {9998u, 9999u}) {
        Store().LoadCString(id, number);
        // The digit check below also passes for an empty string, so emptiness has to be tested by
        // itself.
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << id << ": " << number;
    }
}

}  // namespace
