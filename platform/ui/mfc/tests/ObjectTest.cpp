// Run-time classes, strings in the Windows printf formats, archives and the collections.
#include <afxtempl.h>
#include <afxwin.h>

#include <gtest/gtest.h>

// Classes with run-time information live outside the file's anonymous namespace: the macros define
// functions the test does not call.
class CRecord : public CObject {
    // Enables creation by class name and loading from an archive. Both build the object first and
    // fill it later, so the class must keep a default constructor.
    DECLARE_SERIAL(CRecord)
public:
    CString m_name;
    DWORD m_value = 0;
    // The archive holds bare values without field names, so both branches must list the members in
    // the same order and with the same types. A new member belongs in both, with a new schema
    // number.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar << m_name << m_value;
        else
            ar >> m_name >> m_value;
    }
};
// The last argument is the schema number stored with the class in an archive; loading data that
// carries another number fails with an archive exception.
IMPLEMENT_SERIAL(CRecord, CObject, 1)

class CDerivedRecord : public CRecord {
    // Adds type information only, with no creation function, so the class answers IsKindOf but
    // cannot be made by name.
    DECLARE_DYNAMIC(CDerivedRecord)
};
IMPLEMENT_DYNAMIC(CDerivedRecord, CRecord)

namespace {

TEST(MfcObject, RunTimeClassesKnowTheirBasesAndCreateByName) {
    CDerivedRecord d;
    EXPECT_TRUE(d.IsKindOf(RUNTIME_CLASS(CRecord)));
    EXPECT_TRUE(d.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(d.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_STREQ(d.GetRuntimeClass()->m_lpszClassName, "CDerivedRecord");
    // Finds the class by name among the registered ones and allocates the object on the heap; the
    // caller must delete it.
    CObject* made = CRuntimeClass::CreateObject("CRecord");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CRecord)));
    EXPECT_NE(DYNAMIC_DOWNCAST(CRecord, made), nullptr);
    delete made;
    EXPECT_EQ(CRuntimeClass::CreateObject(L"CDerivedRecord"), nullptr);  // not DYNCREATE
    EXPECT_EQ(CRuntimeClass::FromName("NoSuchClass"), nullptr);
    // Each class has a single CRuntimeClass object, so a lookup by name can be compared by
    // address.
    EXPECT_EQ(CRuntimeClass::FromName(L"CWnd"), RUNTIME_CLASS(CWnd));
}

struct FormatCase {
    const wchar_t* format;
    const wchar_t* expected;
};

TEST(MfcString, FormatTakesWindowsSpecifiers) {
    CString s;
    s.Format(L"%s has %d threats", L"C:\\Temp", 3);
    EXPECT_EQ(s, CString(L"C:\\Temp has 3 threats"));
    // In a wide format %s and %c take wide arguments and %S and %C narrow ones; the h and l
    // prefixes fix the width whatever the format is. A mismatched argument would be read as the
    // wrong character type.
    s.Format(L"%S|%hs|%ls|%c|%C", "narrow", "hs", L"ls", L'w', 'n');
    EXPECT_EQ(s, CString(L"narrow|hs|ls|w|n"));
    // Five thousand million does not fit in 32 bits, so a dropped I64 prefix would show. %08X pads
    // BEEF to 0000BEEF, and %-4d pads 12 on the right to four places.
    s.Format(L"%I64d %I64u %Iu %08X %-4d|", static_cast<LONGLONG>(-5000000000LL), 5000000000ULL,
             static_cast<size_t>(7), 0xBEEFu, 12);
    EXPECT_EQ(s, CString(L"-5000000000 5000000000 7 0000BEEF 12  |"));
    s.AppendFormat(L"%%%s", L"!");
    EXPECT_EQ(s, CString(L"-5000000000 5000000000 7 0000BEEF 12  |%!"));
    CStringA a;
    // In a narrow format the meanings swap: %s takes a narrow string and %S a wide one.
    a.Format("%s=%S", "key", L"value");
    EXPECT_EQ(a, CStringA("key=value"));
    CString big;
    big.Format(L"%s", std::wstring(5000, L'x').c_str());
    EXPECT_EQ(big.GetLength(), 5000);
    EXPECT_FALSE(s.LoadString(65000));  // no such string: unchanged
    EXPECT_EQ(s.Left(3), CString(L"-50"));
}

TEST(MfcString, EditingKeepsTheLibrarysResults) {
    CString s(L"  a,b,,c  ");
    EXPECT_EQ(s.Trim(), CString(L"a,b,,c"));
    // Tokenize keeps its place in pos between calls. It skips empty tokens, so the double comma
    // gives "c" on the third call; when nothing is left it returns an empty string and sets pos to
    // -1.
    int pos = 0;
    EXPECT_EQ(s.Tokenize(L",", pos), CString(L"a"));
    EXPECT_EQ(s.Tokenize(L",", pos), CString(L"b"));
    EXPECT_EQ(s.Tokenize(L",", pos), CString(L"c"));
    EXPECT_EQ(s.Tokenize(L",", pos), CString());
    EXPECT_EQ(pos, -1);
    // Returns the number of replacements. Three commas become two characters each, so the length
    // grows from 6 to 9 and the last ';' sits at index 7.
    EXPECT_EQ(s.Replace(L",", L";;"), 3);
    EXPECT_EQ(s, CString(L"a;;b;;;;c"));
    EXPECT_EQ(s.Find(L'b'), 3);
    EXPECT_EQ(s.ReverseFind(L';'), 7);
    // A count past the end is cut to what is left, here six characters.
    EXPECT_EQ(s.Mid(3, 100), CString(L"b;;;;c"));
    EXPECT_EQ(s.CompareNoCase(L"A;;B;;;;C"), 0);
    LPWSTR buf = s.GetBuffer(20);
    wcscpy(buf, L"buffer");
    // The string does not know its new length until this call, which finds it from the terminator
    // that wcscpy wrote.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 6);
    CStringA narrow(s);
    EXPECT_EQ(narrow, CStringA("buffer"));
}

TEST(MfcArchive, StoresAndLoadsValuesStringsAndObjects) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        CRecord r;
        r.m_name = L"quarantine";
        r.m_value = 42;
        // The casts choose the insertion operator and with it the stored size: one, two and four
        // bytes. The 300-character string is too long for a length held in one byte.
        ar << static_cast<BYTE>(7) << static_cast<WORD>(0x1234) << static_cast<DWORD>(0xDEADBEEF)
           << CString(std::wstring(300, L'z').c_str()) << CStringA("ansi");
        // Writes the class information ahead of the members, which lets ReadObject create the
        // right class.
        ar.WriteObject(&r);
        BYTE record[80];
        for (int i = 0; i < 80; ++i)
            record[i] = static_cast<BYTE>(i);
        ar.Write(record, sizeof record);
        ar.Flush();
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    BYTE b = 0;
    WORD w = 0;
    DWORD d = 0;
    CString wide;
    CStringA ansi;
    // Must repeat the order and types of the store above, since nothing in the stream marks where
    // a value begins.
    ar >> b >> w >> d >> wide >> ansi;
    EXPECT_EQ(b, 7);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0xDEADBEEF);
    EXPECT_EQ(wide.GetLength(), 300);
    EXPECT_EQ(ansi, CStringA("ansi"));
    CObject* o = ar.ReadObject(RUNTIME_CLASS(CRecord));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<CRecord*>(o)->m_name, CString(L"quarantine"));
    EXPECT_EQ(static_cast<CRecord*>(o)->m_value, 42u);
    delete o;
    BYTE record[80] = {};
    EXPECT_EQ(ar.Read(record, sizeof record), 80u);
    EXPECT_EQ(record[79], 79);
    // Read reports the end by a short count, here 0, while the extraction operator below throws.
    EXPECT_EQ(ar.Read(record, 1), 0u);
    try {
        ar >> d;
        ADD_FAILURE() << "reading past the end did not throw";
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
        // The library throws exceptions by pointer, so the handler that ends one must release it
        // with Delete.
        e->Delete();
    }
}

TEST(MfcCollections, MapsAndArraysBehaveAsTheLibrarys) {
    CMap<HWND, HWND, int, int> map;
    // The table size has to be set while the map is empty. Forty keys in 17 buckets force several
    // to share one.
    map.InitHashTable(17);
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    for (uintptr_t i = 1; i <= 40; ++i)
        map[reinterpret_cast<HWND>(i * 16)] = static_cast<int>(i);
    EXPECT_EQ(map.GetCount(), 40);
    int v = 0;
    EXPECT_TRUE(map.Lookup(reinterpret_cast<HWND>(16 * 7), v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(map.RemoveKey(reinterpret_cast<HWND>(16 * 7)));
    EXPECT_FALSE(map.RemoveKey(reinterpret_cast<HWND>(16 * 7)));
    int seen = 0, sum = 0;
    // GetNextAssoc moves p on and makes it null after the last entry. The visiting order is
    // unspecified, so the test compares a count and a sum: 820 - 7 = 813.
    for (POSITION p = map.GetStartPosition(); p;) {
        HWND k;
        int value;
        map.GetNextAssoc(p, k, value);
        ++seen;
        sum += value;
    }
    EXPECT_EQ(seen, 39);
    EXPECT_EQ(sum, 40 * 41 / 2 - 7);

    CMapPtrToPtr ptrs;
    int a = 0;
    ptrs.SetAt(&a, &a);
    void* got = nullptr;
    EXPECT_TRUE(ptrs.Lookup(&a, got));
    EXPECT_EQ(got, &a);
    EXPECT_TRUE(ptrs.IsKindOf(RUNTIME_CLASS(CMapPtrToPtr)));

    CArray<int, int> arr;
    arr.Add(1);
    arr.Add(3);
    arr.InsertAt(1, 2);
    // Writing past the end grows the array: {1, 2, 3} gets two filler elements at 3 and 4, then 6
    // at index 5. RemoveAt(3, 2) takes the fillers out again and leaves {1, 2, 3, 6}.
    arr.SetAtGrow(5, 6);
    EXPECT_EQ(arr.GetSize(), 6);
    EXPECT_EQ(arr[1], 2);
    arr.RemoveAt(3, 2);
    EXPECT_EQ(arr.GetSize(), 4);
    EXPECT_EQ(arr[3], 6);
    CMemFile file;
    {
        // The inner scope ends the archive before the file is rewound; its destructor writes out
        // what is still buffered.
        CArchive ar(&file, CArchive::store);
        arr.Serialize(ar);
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CArray<int, int> back;
    back.Serialize(ar);
    ASSERT_EQ(back.GetSize(), 4);
    EXPECT_EQ(back[2], 3);
}

TEST(MfcFile, OpenFailureReportsTheCause) {
    CFile f;
    CFileException e;
    // With an exception object passed in, Open returns FALSE and fills in the cause; the
    // constructor below has no return value and throws instead.
    EXPECT_FALSE(f.Open(L"C:\\no\\such\\folder\\file.bin", CFile::modeRead, &e));
    EXPECT_TRUE(e.m_cause == CFileException::badPath || e.m_cause == CFileException::fileNotFound);
    try {
        CFile thrown(L"C:\\no\\such\\folder\\file.bin", CFile::modeRead);
        ADD_FAILURE();
    } catch (CFileException* ex) {
        EXPECT_NE(ex->m_cause, CFileException::none);
        ex->Delete();
    }
}

}  // namespace
