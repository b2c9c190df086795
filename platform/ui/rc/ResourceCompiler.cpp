// telvar-rc: compiles a resource script into a C++ source that registers the resources with the module it is
// linked into. Understands string tables, bitmaps, icons, cursors, raw data files, dialogs and menus, with
// #include/#define/#ifdef for the ids.
//   telvar-rc <script.rc> <out.cpp> <depfile> [-I dir]...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- text helpers
std::u32string Utf8To32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int n;
        if (c < 0x80)
            cp = c, n = 1;
        else if ((c >> 5) == 6)
            cp = c & 0x1F, n = 2;
        else if ((c >> 4) == 14)
            cp = c & 0x0F, n = 3;
        else
            cp = c & 0x07, n = 4;
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}
void PutU16(Bytes& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void PutU32(Bytes& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}
void PutUtf16(Bytes& b, const std::string& utf8, bool terminate) {
    for (char32_t c : Utf8To32(utf8)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            PutU16(b, static_cast<uint16_t>(0xD800 + (c >> 10)));
            PutU16(b, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            PutU16(b, static_cast<uint16_t>(c));
        }
    }
    if (terminate)
        PutU16(b, 0);
}
size_t Utf16Units(const std::string& utf8) {
    size_t n = 0;
    for (char32_t c : Utf8To32(utf8))
        n += c >= 0x10000 ? 2 : 1;
    return n;
}
void Align4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}
std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- tokens
struct Token {
    enum Kind { Word, Number, String, Punct, End } kind = End;
    std::string text;
    long long value = 0;
};

const std::map<std::string, long long>& Builtins() {
    static const std::map<std::string, long long> k = {{"WS_OVERLAPPED", 0x00000000},
                                                       {"WS_POPUP", 0x80000000},
                                                       {"WS_CHILD", 0x40000000},
                                                       {"WS_MINIMIZE", 0x20000000},
                                                       {"WS_VISIBLE", 0x10000000},
                                                       {"WS_DISABLED", 0x08000000},
                                                       {"WS_CLIPSIBLINGS", 0x04000000},
                                                       {"WS_CLIPCHILDREN", 0x02000000},
                                                       {"WS_MAXIMIZE", 0x01000000},
                                                       {"WS_CAPTION", 0x00C00000},
                                                       {"WS_BORDER", 0x00800000},
                                                       {"WS_DLGFRAME", 0x00400000},
                                                       {"WS_VSCROLL", 0x00200000},
                                                       {"WS_HSCROLL", 0x00100000},
                                                       {"WS_SYSMENU", 0x00080000},
                                                       {"WS_THICKFRAME", 0x00040000},
                                                       {"WS_GROUP", 0x00020000},
                                                       {"WS_TABSTOP", 0x00010000},
                                                       {"WS_MINIMIZEBOX", 0x00020000},
                                                       {"WS_MAXIMIZEBOX", 0x00010000},
                                                       {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
                                                       {"WS_POPUPWINDOW", 0x80880000},
                                                       {"WS_EX_DLGMODALFRAME", 0x1},
                                                       {"WS_EX_TOPMOST", 0x8},
                                                       {"WS_EX_ACCEPTFILES", 0x10},
                                                       {"WS_EX_TRANSPARENT", 0x20},
                                                       {"WS_EX_TOOLWINDOW", 0x80},
                                                       {"WS_EX_WINDOWEDGE", 0x100},
                                                       {"WS_EX_CLIENTEDGE", 0x200},
                                                       {"WS_EX_CONTEXTHELP", 0x400},
                                                       {"WS_EX_RIGHT", 0x1000},
                                                       {"WS_EX_STATICEDGE", 0x20000},
                                                       {"WS_EX_APPWINDOW", 0x40000},
                                                       {"WS_EX_CONTROLPARENT", 0x10000},
                                                       {"WS_EX_LAYERED", 0x80000},
                                                       {"WS_EX_NOPARENTNOTIFY", 0x4},
                                                       {"DS_ABSALIGN", 0x1},
                                                       {"DS_SYSMODAL", 0x2},
                                                       {"DS_LOCALEDIT", 0x20},
                                                       {"DS_SETFONT", 0x40},
                                                       {"DS_MODALFRAME", 0x80},
                                                       {"DS_NOIDLEMSG", 0x100},
                                                       {"DS_SETFOREGROUND", 0x200},
                                                       {"DS_3DLOOK", 0x4},
                                                       {"DS_FIXEDSYS", 0x8},
                                                       {"DS_NOFAILCREATE", 0x10},
                                                       {"DS_CONTROL", 0x400},
                                                       {"DS_CENTER", 0x800},
                                                       {"DS_CENTERMOUSE", 0x1000},
                                                       {"DS_CONTEXTHELP", 0x2000},
                                                       {"DS_SHELLFONT", 0x48},
                                                       {"BS_PUSHBUTTON", 0x0},
                                                       {"BS_DEFPUSHBUTTON", 0x1},
                                                       {"BS_CHECKBOX", 0x2},
                                                       {"BS_AUTOCHECKBOX", 0x3},
                                                       {"BS_RADIOBUTTON", 0x4},
                                                       {"BS_3STATE", 0x5},
                                                       {"BS_AUTO3STATE", 0x6},
                                                       {"BS_GROUPBOX", 0x7},
                                                       {"BS_USERBUTTON", 0x8},
                                                       {"BS_AUTORADIOBUTTON", 0x9},
                                                       {"BS_OWNERDRAW", 0xB},
                                                       {"BS_LEFTTEXT", 0x20},
                                                       {"BS_TEXT", 0x0},
                                                       {"BS_ICON", 0x40},
                                                       {"BS_BITMAP", 0x80},
                                                       {"BS_LEFT", 0x100},
                                                       {"BS_RIGHT", 0x200},
                                                       {"BS_CENTER", 0x300},
                                                       {"BS_TOP", 0x400},
                                                       {"BS_BOTTOM", 0x800},
                                                       {"BS_VCENTER", 0xC00},
                                                       {"BS_PUSHLIKE", 0x1000},
                                                       {"BS_MULTILINE", 0x2000},
                                                       {"BS_NOTIFY", 0x4000},
                                                       {"BS_FLAT", 0x8000},
                                                       {"ES_LEFT", 0x0},
                                                       {"ES_CENTER", 0x1},
                                                       {"ES_RIGHT", 0x2},
                                                       {"ES_MULTILINE", 0x4},
                                                       {"ES_UPPERCASE", 0x8},
                                                       {"ES_LOWERCASE", 0x10},
                                                       {"ES_PASSWORD", 0x20},
                                                       {"ES_AUTOVSCROLL", 0x40},
                                                       {"ES_AUTOHSCROLL", 0x80},
                                                       {"ES_NOHIDESEL", 0x100},
                                                       {"ES_READONLY", 0x800},
                                                       {"ES_WANTRETURN", 0x1000},
                                                       {"ES_NUMBER", 0x2000},
                                                       {"SS_LEFT", 0x0},
                                                       {"SS_CENTER", 0x1},
                                                       {"SS_RIGHT", 0x2},
                                                       {"SS_ICON", 0x3},
                                                       {"SS_BLACKRECT", 0x4},
                                                       {"SS_GRAYRECT", 0x5},
                                                       {"SS_WHITERECT", 0x6},
                                                       {"SS_BLACKFRAME", 0x7},
                                                       {"SS_GRAYFRAME", 0x8},
                                                       {"SS_WHITEFRAME", 0x9},
                                                       {"SS_SIMPLE", 0xB},
                                                       {"SS_LEFTNOWORDWRAP", 0xC},
                                                       {"SS_OWNERDRAW", 0xD},
                                                       {"SS_BITMAP", 0xE},
                                                       {"SS_ENHMETAFILE", 0xF},
                                                       {"SS_ETCHEDHORZ", 0x10},
                                                       {"SS_ETCHEDVERT", 0x11},
                                                       {"SS_ETCHEDFRAME", 0x12},
                                                       {"SS_NOPREFIX", 0x80},
                                                       {"SS_NOTIFY", 0x100},
                                                       {"SS_CENTERIMAGE", 0x200},
                                                       {"SS_RIGHTJUST", 0x400},
                                                       {"SS_SUNKEN", 0x1000},
                                                       {"SS_ENDELLIPSIS", 0x4000},
                                                       {"SS_PATHELLIPSIS", 0x8000},
                                                       {"SS_WORDELLIPSIS", 0xC000},
                                                       {"CBS_SIMPLE", 0x1},
                                                       {"CBS_DROPDOWN", 0x2},
                                                       {"CBS_DROPDOWNLIST", 0x3},
                                                       {"CBS_OWNERDRAWFIXED", 0x10},
                                                       {"CBS_OWNERDRAWVARIABLE", 0x20},
                                                       {"CBS_AUTOHSCROLL", 0x40},
                                                       {"CBS_SORT", 0x100},
                                                       {"CBS_HASSTRINGS", 0x200},
                                                       {"CBS_NOINTEGRALHEIGHT", 0x400},
                                                       {"LBS_NOTIFY", 0x1},
                                                       {"LBS_SORT", 0x2},
                                                       {"LBS_NOREDRAW", 0x4},
                                                       {"LBS_MULTIPLESEL", 0x8},
                                                       {"LBS_OWNERDRAWFIXED", 0x10},
                                                       {"LBS_OWNERDRAWVARIABLE", 0x20},
                                                       {"LBS_HASSTRINGS", 0x40},
                                                       {"LBS_USETABSTOPS", 0x80},
                                                       {"LBS_NOINTEGRALHEIGHT", 0x100},
                                                       {"LBS_EXTENDEDSEL", 0x800},
                                                       {"LBS_STANDARD", 0xA00003},
                                                       {"LVS_ICON", 0x0},
                                                       {"LVS_REPORT", 0x1},
                                                       {"LVS_SMALLICON", 0x2},
                                                       {"LVS_LIST", 0x3},
                                                       {"LVS_SINGLESEL", 0x4},
                                                       {"LVS_SHOWSELALWAYS", 0x8},
                                                       {"LVS_OWNERDRAWFIXED", 0x400},
                                                       {"LVS_NOCOLUMNHEADER", 0x4000},
                                                       {"LVS_NOSORTHEADER", 0x8000},
                                                       {"TVS_HASBUTTONS", 0x1},
                                                       {"TVS_HASLINES", 0x2},
                                                       {"TVS_LINESATROOT", 0x4},
                                                       {"TVS_SHOWSELALWAYS", 0x20},
                                                       {"TVS_CHECKBOXES", 0x100},
                                                       {"UDS_SETBUDDYINT", 0x2},
                                                       {"UDS_ALIGNRIGHT", 0x4},
                                                       {"UDS_AUTOBUDDY", 0x10},
                                                       {"UDS_ARROWKEYS", 0x20},
                                                       {"UDS_HORZ", 0x40},
                                                       {"UDS_NOTHOUSANDS", 0x80},
                                                       {"TBS_AUTOTICKS", 0x1},
                                                       {"TBS_VERT", 0x2},
                                                       {"TBS_BOTH", 0x8},
                                                       {"TBS_NOTICKS", 0x10},
                                                       {"PBS_SMOOTH", 0x1},
                                                       {"DTS_UPDOWN", 0x1},
                                                       {"DTS_SHOWNONE", 0x2},
                                                       {"DTS_TIMEFORMAT", 0x9},
                                                       {"TCS_TABS", 0x0},
                                                       {"TCS_FIXEDWIDTH", 0x400},
                                                       {"SBS_HORZ", 0x0},
                                                       {"SBS_VERT", 0x1},
                                                       {"IDOK", 1},
                                                       {"IDCANCEL", 2},
                                                       {"IDABORT", 3},
                                                       {"IDRETRY", 4},
                                                       {"IDIGNORE", 5},
                                                       {"IDYES", 6},
                                                       {"IDNO", 7},
                                                       {"IDC_STATIC", -1},
                                                       {"RT_CURSOR", 1},
                                                       {"RT_BITMAP", 2},
                                                       {"RT_ICON", 3},
                                                       {"RT_MENU", 4},
                                                       {"RT_DIALOG", 5},
                                                       {"RT_STRING", 6},
                                                       {"RT_RCDATA", 10},
                                                       {"RT_GROUP_CURSOR", 12},
                                                       {"RT_GROUP_ICON", 14}};
    return k;
}

class Lexer {
public:
    Lexer(std::string text, std::map<std::string, long long>& defines, fs::path file,
          const std::vector<fs::path>& includes, std::set<fs::path>& deps)
        : m_defines(defines), m_includes(includes), m_deps(deps) {
        m_src = Preprocess(text, file);
    }
    Token Next() {
        if (m_peeked) {
            m_peeked = false;
            return m_peek;
        }
        return Read();
    }
    Token Peek() {
        if (!m_peeked) {
            m_peek = Read();
            m_peeked = true;
        }
        return m_peek;
    }
    long long Value(const std::string& name) const {
        auto it = m_defines.find(name);
        if (it != m_defines.end())
            return it->second;
        auto b = Builtins().find(name);
        if (b != Builtins().end())
            return b->second;
        throw Error("unknown name " + name);
    }
    bool Known(const std::string& name) const { return m_defines.count(name) || Builtins().count(name); }

private:
    // Keeps lines outside false #if blocks, takes #define values, reads #included headers for their defines.
    std::string Preprocess(const std::string& text, const fs::path& file) {
        std::istringstream in(StripComments(text));
        std::string line, out;
        std::vector<bool> active{true};
        while (std::getline(in, line)) {
            std::string t = line;
            size_t s = t.find_first_not_of(" \t");
            if (s != std::string::npos && t[s] == '#') {
                std::istringstream d(t.substr(s + 1));
                std::string word, name;
                d >> word >> name;
                if (word == "ifdef" || word == "ifndef") {
                    bool def = m_defines.count(name) > 0;
                    active.push_back(active.back() && (word == "ifdef" ? def : !def));
                } else if (word == "if") {
                    active.push_back(active.back() && name != "0");
                } else if (word == "else") {
                    bool parent = active.size() > 1 ? active[active.size() - 2] : true;
                    active.back() = parent && !active.back();
                } else if (word == "endif") {
                    if (active.size() > 1)
                        active.pop_back();
                } else if (active.back() && word == "define") {
                    std::string rest;
                    std::getline(d, rest);
                    long long v = 0;
                    size_t p = rest.find_first_not_of(" \t");
                    if (p != std::string::npos) {
                        std::string val = rest.substr(p);
                        while (!val.empty() &&
                               (val.back() == ' ' || val.back() == '\t' || val.back() == '\r'))
                            val.pop_back();
                        if (!val.empty() && (std::isdigit(static_cast<unsigned char>(val[0])) ||
                                             val[0] == '-' || val[0] == '('))
                            v = std::strtoll(val.c_str() + (val[0] == '(' ? 1 : 0), nullptr, 0);
                        else if (Known(val))
                            v = Value(val);
                    }
                    m_defines[name] = v;
                } else if (active.back() && word == "include") {
                    std::string inc = t.substr(t.find_first_of("\"<") + 1);
                    inc = inc.substr(0, inc.find_first_of("\">"));
                    fs::path found = Find(inc, file.parent_path());
                    if (!found.empty()) {
                        m_deps.insert(found);
                        std::ifstream f(found);
                        std::string body((std::istreambuf_iterator<char>(f)),
                                         std::istreambuf_iterator<char>());
                        out += Preprocess(body, found);
                    }
                }
                out += "\n";
                continue;
            }
            out += active.back() ? line + "\n" : "\n";
        }
        return out;
    }
    static std::string StripComments(const std::string& s) {
        std::string out;
        bool str = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (str) {
                out += s[i];
                if (s[i] == '"' && !(i + 1 < s.size() && s[i + 1] == '"'))
                    str = false;
                else if (s[i] == '"')
                    out += s[++i];
                continue;
            }
            if (s[i] == '"') {
                str = true;
                out += s[i];
            } else if (s.compare(i, 2, "//") == 0) {
                while (i < s.size() && s[i] != '\n')
                    ++i;
                out += '\n';
            } else if (s.compare(i, 2, "/*") == 0) {
                size_t e = s.find("*/", i + 2);
                for (size_t k = i; k < std::min(e, s.size()); ++k)
                    if (s[k] == '\n')
                        out += '\n';
                i = e == std::string::npos ? s.size() : e + 1;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    fs::path Find(const std::string& name, const fs::path& dir) const {
        if (fs::exists(dir / name))
            return dir / name;
        for (const auto& inc : m_includes)
            if (fs::exists(inc / name))
                return inc / name;
        return {};  // system headers: the names they hold are built in
    }
    Token Read() {
        while (m_pos < m_src.size() && std::isspace(static_cast<unsigned char>(m_src[m_pos])))
            ++m_pos;
        Token t;
        if (m_pos >= m_src.size())
            return t;
        char c = m_src[m_pos];
        if (c == '"' || ((c == 'L' || c == 'l') && m_pos + 1 < m_src.size() && m_src[m_pos + 1] == '"')) {
            if (c != '"')
                ++m_pos;
            ++m_pos;
            t.kind = Token::String;
            while (m_pos < m_src.size()) {
                char ch = m_src[m_pos++];
                if (ch == '"') {
                    if (m_pos < m_src.size() && m_src[m_pos] == '"') {
                        t.text += '"';
                        ++m_pos;
                        continue;
                    }
                    break;
                }
                if (ch == '\\' && m_pos < m_src.size()) {
                    char e = m_src[m_pos++];
                    switch (e) {
                        case 'n':
                            t.text += '\n';
                            break;
                        case 't':
                            t.text += '\t';
                            break;
                        case 'r':
                            t.text += '\r';
                            break;
                        case '0':
                            t.text += '\0';
                            break;
                        case 'a':
                            t.text += '\b';
                            break;  // the menu's right-align marker
                        default:
                            t.text += e;
                    }
                    continue;
                }
                t.text += ch;
            }
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t end;
            t.kind = Token::Number;
            t.value = std::stoll(m_src.substr(m_pos), &end, 0);
            m_pos += end;
            while (m_pos < m_src.size() &&
                   (m_src[m_pos] == 'L' || m_src[m_pos] == 'l' || m_src[m_pos] == 'U'))
                ++m_pos;
            return t;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Token::Word;
            while (m_pos < m_src.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_src[m_pos])) || m_src[m_pos] == '_'))
                t.text += m_src[m_pos++];
            return t;
        }
        t.kind = Token::Punct;
        t.text = std::string(1, c);
        ++m_pos;
        return t;
    }
    std::map<std::string, long long>& m_defines;
    const std::vector<fs::path>& m_includes;
    std::set<fs::path>& m_deps;
    std::string m_src;
    size_t m_pos = 0;
    Token m_peek;
    bool m_peeked = false;
};

struct Resource {
    long long typeId = 0;
    std::string typeName;
    long long nameId = -1;
    std::string name;
    Bytes data;
};

class Compiler {
public:
    Compiler(Lexer& lex, fs::path dir, std::set<fs::path>& deps)
        : m_lex(lex), m_dir(std::move(dir)), m_deps(deps) {}
    std::vector<Resource> Run() {
        while (m_lex.Peek().kind != Token::End)
            Statement();
        // String tables: one block of 16 per (id / 16) + 1.
        std::map<long long, std::map<int, std::string>> blocks;
        for (auto& [id, text] : m_strings)
            blocks[(id >> 4) + 1][static_cast<int>(id & 15)] = text;
        for (auto& [block, strings] : blocks) {
            Resource r;
            r.typeId = 6;
            r.nameId = block;
            for (int i = 0; i < 16; ++i) {
                auto it = strings.find(i);
                std::string s = it == strings.end() ? std::string() : it->second;
                PutU16(r.data, static_cast<uint16_t>(Utf16Units(s)));
                PutUtf16(r.data, s, false);
            }
            m_out.push_back(r);
        }
        return m_out;
    }

private:
    long long Expr() {
        // a | b | NOT c, with parentheses and numbers.
        long long v = 0;
        bool first = true;
        while (true) {
            bool negate = false;
            Token t = m_lex.Peek();
            if (t.kind == Token::Word && t.text == "NOT") {
                m_lex.Next();
                negate = true;
            }
            long long term = Term();
            if (negate)
                v &= ~term;
            else
                v = first ? term : (v | term);
            first = false;
            Token op = m_lex.Peek();
            if (op.kind == Token::Punct && (op.text == "|" || op.text == "+")) {
                m_lex.Next();
                continue;
            }
            return v;
        }
    }
    long long Term() {
        Token t = m_lex.Next();
        if (t.kind == Token::Punct && t.text == "(") {
            long long v = Expr();
            Expect(")");
            return v;
        }
        if (t.kind == Token::Punct && t.text == "-")
            return -Term();
        if (t.kind == Token::Punct && t.text == "~")
            return ~Term();
        if (t.kind == Token::Number)
            return t.value;
        if (t.kind == Token::Word)
            return m_lex.Value(t.text);
        throw Error("expected a number near '" + t.text + "'");
    }
    void Expect(const char* p) {
        Token t = m_lex.Next();
        if (t.kind != Token::Punct || t.text != p)
            throw Error(std::string("expected ") + p + " near '" + t.text + "'");
    }
    bool Comma() {
        Token t = m_lex.Peek();
        if (t.kind == Token::Punct && t.text == ",") {
            m_lex.Next();
            return true;
        }
        return false;
    }
    // Both are asked while looking for a block's bounds, where the end of the file is never allowed.
    bool IsBegin(const Token& t) {
        if (t.kind == Token::End)
            throw Error("unexpected end of file");
        return (t.kind == Token::Word && t.text == "BEGIN") || (t.kind == Token::Punct && t.text == "{");
    }
    bool IsEnd(const Token& t) {
        if (t.kind == Token::End)
            throw Error("unexpected end of file");
        return (t.kind == Token::Word && t.text == "END") || (t.kind == Token::Punct && t.text == "}");
    }
    void SkipBlock() {
        int depth = 0;
        while (true) {
            Token t = m_lex.Next();
            if (t.kind == Token::End)
                throw Error("unterminated block");
            if (IsBegin(t))
                ++depth;
            else if (IsEnd(t) && --depth == 0)
                return;
        }
    }
    Bytes ReadFile(const std::string& name) {
        fs::path p = m_dir / name;
        std::ifstream in(p, std::ios::binary);
        if (!in)
            throw Error("cannot read " + p.string());
        m_deps.insert(p);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void SetName(Resource& r, const Token& t) {
        if (t.kind == Token::Number)
            r.nameId = t.value;
        else if (t.kind == Token::Word && m_lex.Known(t.text))
            r.nameId = m_lex.Value(t.text);
        else
            r.name = Upper(t.text);
    }
    void Statement() {
        Token first = m_lex.Next();
        if (first.kind == Token::Word && first.text == "STRINGTABLE") {
            while (!IsBegin(m_lex.Peek()))
                m_lex.Next();  // memory options
            m_lex.Next();
            while (!IsEnd(m_lex.Peek())) {
                long long id = Expr();
                Comma();
                Token s = m_lex.Next();
                if (s.kind != Token::String)
                    throw Error("string expected in STRINGTABLE");
                m_strings[id] = s.text;
            }
            m_lex.Next();
            return;
        }
        if (first.kind == Token::Word && first.text == "LANGUAGE") {
            Expr();
            Comma();
            Expr();
            return;
        }
        Token kind = m_lex.Next();
        std::string k = kind.kind == Token::Word ? kind.text : "";
        Resource r;
        SetName(r, first);
        if (k == "BITMAP") {
            Bytes f = ReadFile(m_lex.Next().text);
            if (f.size() < 14 || f[0] != 'B' || f[1] != 'M')
                throw Error("not a bitmap file");
            r.typeId = 2;
            r.data.assign(f.begin() + 14, f.end());
            m_out.push_back(r);
        } else if (k == "ICON" || k == "CURSOR") {
            Group(r, ReadFile(m_lex.Next().text), k == "ICON");
        } else if (k == "DIALOG" || k == "DIALOGEX") {
            Dialog(r, k == "DIALOGEX");
        } else if (k == "MENU" || k == "MENUEX") {
            r.typeId = 4;
            PutU16(r.data, 0);
            PutU16(r.data, 0);
            while (!IsBegin(m_lex.Peek()))
                m_lex.Next();
            MenuItems(r.data);
            m_out.push_back(r);
        } else if (k == "VERSIONINFO" || k == "ACCELERATORS" || k == "TEXTINCLUDE" || k == "DESIGNINFO" ||
                   k == "TOOLBAR") {
            while (!IsBegin(m_lex.Peek()))
                m_lex.Next();
            SkipBlock();
        } else {
            // A file under a numeric or named type (RCDATA, "PNG", 240 ...).
            if (k == "RCDATA")
                r.typeId = 10;
            else if (kind.kind == Token::Number)
                r.typeId = kind.value;
            else if (kind.kind == Token::Word && m_lex.Known(kind.text))
                r.typeId = m_lex.Value(kind.text);
            else
                r.typeName = Upper(kind.text);
            Token f = m_lex.Next();
            if (f.kind != Token::String)
                throw Error("file name expected for " + kind.text);
            r.data = ReadFile(f.text);
            m_out.push_back(r);
        }
    }
    // .ico/.cur files: each image becomes an RT_ICON/RT_CURSOR resource and the directory a group resource.
    void Group(Resource& group, const Bytes& f, bool icon) {
        auto u16 = [&](size_t o) {
            if (o + 2 > f.size())
                throw Error("truncated icon file");
            return static_cast<uint16_t>(f[o] | (f[o + 1] << 8));
        };
        auto u32 = [&](size_t o) { return static_cast<uint32_t>(u16(o) | (u16(o + 2) << 16)); };
        uint16_t count = u16(4);
        group.typeId = icon ? 14 : 12;
        PutU16(group.data, 0);
        PutU16(group.data, icon ? 1 : 2);
        PutU16(group.data, count);
        for (uint16_t i = 0; i < count; ++i) {
            size_t e = 6 + 16 * size_t(i);
            uint32_t size = u32(e + 8), off = u32(e + 12);
            if (off > f.size() || size > f.size() - off)
                throw Error("icon image outside the file");
            Resource img;
            img.typeId = icon ? 3 : 1;
            img.nameId = ++m_nextImage;
            if (!icon) {
                PutU16(img.data, u16(e + 4));
                PutU16(img.data, u16(e + 6));
            }
            img.data.insert(img.data.end(), f.begin() + off, f.begin() + off + size);
            if (icon) {
                group.data.insert(group.data.end(), f.begin() + e, f.begin() + e + 12);
            } else {
                PutU16(group.data, f[e] ? f[e] : 256);
                PutU16(group.data, static_cast<uint16_t>(2 * (f[e + 1] ? f[e + 1] : 256)));
                PutU16(group.data, 1);
                PutU16(group.data, 1);
                PutU32(group.data, size + 4);
            }
            PutU16(group.data, static_cast<uint16_t>(img.nameId));
            m_out.push_back(img);
        }
        m_out.push_back(group);
    }
    void NameOrOrd(Bytes& b, const Token& t) {
        if (t.kind == Token::String && !t.text.empty()) {
            PutUtf16(b, t.text, true);
        } else if (t.kind == Token::Number || (t.kind == Token::Word && m_lex.Known(t.text))) {
            PutU16(b, 0xFFFF);
            PutU16(b, static_cast<uint16_t>(t.kind == Token::Number ? t.value : m_lex.Value(t.text)));
        } else if (t.kind == Token::Word) {
            PutUtf16(b, Upper(t.text), true);
        } else {
            PutU16(b, 0);
        }
    }
    struct Control {
        Token text;
        long long id = 0;
        Token cls;
        int classOrd = 0;
        long long style = 0, exStyle = 0;
        long long x = 0, y = 0, cx = 0, cy = 0;
    };
    void Dialog(Resource& r, bool ex) {
        r.typeId = 5;
        long long x = Expr();
        Comma();
        long long y = Expr();
        Comma();
        long long cx = Expr();
        Comma();
        long long cy = Expr();
        if (Comma())
            Expr();  // help id
        long long style = 0x80880000 /* WS_POPUP | WS_BORDER | WS_SYSMENU */, exStyle = 0;
        bool styled = false;
        Token caption, menu, cls, face;
        long long pointSize = 0, weight = 0, italic = 0, charset = 1;
        while (!IsBegin(m_lex.Peek())) {
            Token opt = m_lex.Next();
            if (opt.text == "STYLE") {
                style = Expr();
                styled = true;
            } else if (opt.text == "EXSTYLE") {
                exStyle = Expr();
            } else if (opt.text == "CAPTION") {
                caption = m_lex.Next();
                if (!styled)
                    style |= 0x00C00000;
            } else if (opt.text == "MENU") {
                menu = m_lex.Next();
            } else if (opt.text == "CLASS") {
                cls = m_lex.Next();
            } else if (opt.text == "FONT") {
                pointSize = Expr();
                Comma();
                face = m_lex.Next();
                if (Comma()) {
                    weight = Expr();
                    if (Comma()) {
                        italic = Expr();
                        if (Comma())
                            charset = Expr();
                    }
                }
                style |= 0x40;  // DS_SETFONT
            } else if (opt.text == "LANGUAGE" || opt.text == "CHARACTERISTICS" || opt.text == "VERSION") {
                Expr();
                Comma() && (Expr(), true);
            } else {
                throw Error("unknown dialog option " + opt.text);
            }
        }
        m_lex.Next();
        std::vector<Control> controls;
        while (!IsEnd(m_lex.Peek()))
            controls.push_back(ControlStatement());
        m_lex.Next();
        Bytes& b = r.data;
        if (ex) {
            PutU16(b, 1);
            PutU16(b, 0xFFFF);
            PutU32(b, 0);  // help id
            PutU32(b, static_cast<uint32_t>(exStyle));
            PutU32(b, static_cast<uint32_t>(style));
        } else {
            PutU32(b, static_cast<uint32_t>(style));
            PutU32(b, static_cast<uint32_t>(exStyle));
        }
        PutU16(b, static_cast<uint16_t>(controls.size()));
        for (long long v : {x, y, cx, cy})
            PutU16(b, static_cast<uint16_t>(v));
        NameOrOrd(b, menu);
        NameOrOrd(b, cls);
        PutUtf16(b, caption.text, true);
        if (style & 0x40) {
            PutU16(b, static_cast<uint16_t>(pointSize));
            if (ex) {
                PutU16(b, static_cast<uint16_t>(weight));
                b.push_back(static_cast<uint8_t>(italic));
                b.push_back(static_cast<uint8_t>(charset));
            }
            PutUtf16(b, face.text, true);
        }
        for (const Control& c : controls) {
            Align4(b);
            if (ex) {
                PutU32(b, 0);
                PutU32(b, static_cast<uint32_t>(c.exStyle));
                PutU32(b, static_cast<uint32_t>(c.style));
            } else {
                PutU32(b, static_cast<uint32_t>(c.style));
                PutU32(b, static_cast<uint32_t>(c.exStyle));
            }
            for (long long v : {c.x, c.y, c.cx, c.cy})
                PutU16(b, static_cast<uint16_t>(v));
            if (ex)
                PutU32(b, static_cast<uint32_t>(c.id));
            else
                PutU16(b, static_cast<uint16_t>(c.id));
            if (c.classOrd) {
                PutU16(b, 0xFFFF);
                PutU16(b, static_cast<uint16_t>(c.classOrd));
            } else {
                PutUtf16(b, c.cls.text, true);
            }
            NameOrOrd(b, c.text);
            PutU16(b, 0);  // no creation data
        }
        m_out.push_back(r);
    }
    Control ControlStatement() {
        static const std::map<std::string, std::pair<int, long long>> kinds = {
            {"LTEXT", {0x82, 0x50020000}},
            {"RTEXT", {0x82, 0x50020002}},
            {"CTEXT", {0x82, 0x50020001}},
            {"PUSHBUTTON", {0x80, 0x50010000}},
            {"DEFPUSHBUTTON", {0x80, 0x50010001}},
            {"CHECKBOX", {0x80, 0x50010002}},
            {"AUTOCHECKBOX", {0x80, 0x50010003}},
            {"RADIOBUTTON", {0x80, 0x50000004}},
            {"AUTORADIOBUTTON", {0x80, 0x50000009}},
            {"STATE3", {0x80, 0x50010005}},
            {"AUTO3STATE", {0x80, 0x50010006}},
            {"GROUPBOX", {0x80, 0x50000007}},
            {"EDITTEXT", {0x81, 0x50810080}},
            {"COMBOBOX", {0x85, 0x50010000}},
            {"LISTBOX", {0x83, 0x50810001}},
            {"SCROLLBAR", {0x84, 0x50000000}},
            {"ICON", {0x82, 0x50000003}},
            {"CONTROL", {0, 0x50000000}}};
        Token kw = m_lex.Next();
        auto it = kinds.find(kw.text);
        if (it == kinds.end())
            throw Error("unknown control " + kw.text);
        Control c;
        c.classOrd = it->second.first;
        c.style = it->second.second;
        bool noText =
            kw.text == "EDITTEXT" || kw.text == "COMBOBOX" || kw.text == "LISTBOX" || kw.text == "SCROLLBAR";
        if (!noText) {
            c.text = m_lex.Next();
            Comma();
        }
        c.id = Expr();
        Comma();
        if (kw.text == "CONTROL") {
            c.cls = m_lex.Next();
            static const std::map<std::string, int> ords = {{"BUTTON", 0x80},    {"EDIT", 0x81},
                                                            {"STATIC", 0x82},    {"LISTBOX", 0x83},
                                                            {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
            auto o = ords.find(Upper(c.cls.text));
            c.classOrd = o == ords.end() ? 0 : o->second;
            Comma();
            c.style = 0x50000000 | Expr();  // WS_CHILD | WS_VISIBLE and the given bits
            Comma();
        }
        c.x = Expr();
        Comma();
        c.y = Expr();
        if (kw.text == "ICON" && !Comma()) {
            return c;
        }
        if (kw.text != "ICON")
            Comma();
        c.cx = Expr();
        Comma();
        c.cy = Expr();
        if (Comma()) {
            long long s = Expr();
            c.style = kw.text == "CONTROL" ? c.style : (c.style | s);
            if (kw.text == "CONTROL")
                c.exStyle = s;
            if (Comma())
                c.exStyle = Expr();
        }
        return c;
    }
    void MenuItems(Bytes& b) {
        m_lex.Next();  // BEGIN
        size_t last = std::string::npos;
        while (!IsEnd(m_lex.Peek())) {
            Token kw = m_lex.Next();
            size_t flagsAt = b.size();
            uint16_t flags = 0;
            PutU16(b, 0);
            if (kw.text == "POPUP") {
                Token text = m_lex.Next();
                flags |= 0x10;
                while (Comma()) {
                    Token f = m_lex.Next();
                    flags |= MenuFlag(f.text);
                }
                PutUtf16(b, text.text, true);
                SetFlags(b, flagsAt, flags);
                MenuItems(b);
            } else if (kw.text == "MENUITEM") {
                Token text = m_lex.Next();
                if (text.kind == Token::Word && text.text == "SEPARATOR") {
                    PutU16(b, 0);
                    PutU16(b, 0);
                } else {
                    Comma();
                    long long id = Expr();
                    while (Comma()) {
                        Token f = m_lex.Next();
                        flags |= MenuFlag(f.text);
                    }
                    PutU16(b, static_cast<uint16_t>(id));
                    PutUtf16(b, text.text, true);
                    SetFlags(b, flagsAt, flags);
                }
            } else {
                throw Error("unknown menu statement " + kw.text);
            }
            last = flagsAt;
        }
        m_lex.Next();
        // The last item of each level carries MF_END.
        if (last != std::string::npos)
            SetFlags(b, last, static_cast<uint16_t>(b[last] | (b[last + 1] << 8) | 0x80));
    }
    static uint16_t MenuFlag(const std::string& f) {
        if (f == "GRAYED")
            return 0x1;
        if (f == "INACTIVE")
            return 0x2;
        if (f == "CHECKED")
            return 0x8;
        if (f == "MENUBARBREAK")
            return 0x20;
        if (f == "MENUBREAK")
            return 0x40;
        if (f == "HELP")
            return 0x4000;
        throw Error("unknown menu flag " + f);
    }
    static void SetFlags(Bytes& b, size_t at, uint16_t f) {
        b[at] = f & 0xFF;
        b[at + 1] = f >> 8;
    }

    Lexer& m_lex;
    fs::path m_dir;
    std::set<fs::path>& m_deps;
    std::vector<Resource> m_out;
    std::map<long long, std::string> m_strings;
    long long m_nextImage = 0;
};

std::string CString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: telvar-rc script.rc out.cpp out.d [-I dir]...\n");
        return 2;
    }
    fs::path script = argv[1], outFile = argv[2], depFile = argv[3];
    std::vector<fs::path> includes;
    for (int i = 4; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-I")
            includes.push_back(argv[++i]);
    try {
        std::ifstream in(script);
        if (!in)
            throw Error("cannot read " + script.string());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, long long> defines;
        std::set<fs::path> deps{script};
        Lexer lex(text, defines, script, includes, deps);
        Compiler compiler(lex, script.parent_path(), deps);
        std::vector<Resource> res = compiler.Run();
        std::ostringstream o;
        o << "// Generated by telvar-rc from " << script.filename().string() << "; do not edit.\n"
          << "#include <telvar/Resources.h>\n\nnamespace {\n";
        for (size_t i = 0; i < res.size(); ++i) {
            o << "const unsigned char kData" << i << "[] = {";
            for (size_t k = 0; k < res[i].data.size(); ++k)
                o << (k % 24 ? "" : "\n    ") << static_cast<int>(res[i].data[k]) << ",";
            o << "0};\n";
        }
        o << "const Platform::ResourceEntry kEntries[] = {\n";
        for (size_t i = 0; i < res.size(); ++i) {
            const Resource& r = res[i];
            o << "    {" << r.typeId << ", " << (r.typeName.empty() ? "nullptr" : CString(r.typeName)) << ", "
              << (r.nameId < 0 ? 0 : r.nameId) << ", " << (r.name.empty() ? "nullptr" : CString(r.name))
              << ", kData" << i << ", " << r.data.size() << "},\n";
        }
        o << "};\nconst bool kRegistered = Platform::RegisterModuleResources(kEntries, " << res.size()
          << ", &kRegistered);\n}  // namespace\n";
        std::ofstream out(outFile, std::ios::trunc);
        out << o.str();
        std::ofstream dep(depFile, std::ios::trunc);
        dep << outFile.string() << ":";
        for (const auto& d : deps)
            dep << " " << fs::absolute(d).string();
        dep << "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", script.string().c_str(), e.what());
        return 1;
    }
    return 0;
}
