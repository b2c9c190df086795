// VARIANT conversions against Windows' rules, BSTR lengths, SAFEARRAY bounds and the support classes.
#include <windows.h>

#include <comutil.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the text, the target type, the expected result and the expected number. Rows that
// expect a failure carry 0 in the last field, which is then not compared.
struct TextCase {
    const wchar_t* text;
    VARTYPE vt;
    HRESULT hr;
    // Wide enough for both ends of the table: 4294967295 does not fit a signed 32-bit integer, and
    // -2147483648 does not fit an unsigned one.
    long long value;  // for integers; booleans as 0 / -1
};

class TextConversion : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextConversion, FollowsTheAutomationRules) {
    const TextCase& c = GetParam();
    _variant_t src(c.text);
    VARIANT dst;
    // The conversion clears its destination before storing a result, so the type tag must be valid
    // first; the VT_EMPTY set here is also what the failure branch looks for.
    VariantInit(&dst);
    HRESULT hr = VariantChangeType(&dst, &src, 0, c.vt);
    // The message narrows the text character by character, which is good enough because the table
    // holds only ASCII.
    EXPECT_EQ(hr, c.hr) << std::string(c.text, c.text + wcslen(c.text)) << " -> " << c.vt;
    if (SUCCEEDED(hr)) {
        // Fatal, because the switch below picks a union member by the requested type and would
        // misread any other.
        ASSERT_EQ(dst.vt, c.vt);
        long long got = 0;
        // Each member is read with its own width and sign before widening, so -5 stays -5 through
        // iVal while 65535 stays positive through uiVal. A new target type in the table needs a
        // case here, or got stays 0.
        switch (c.vt) {
            case VT_UI4:
                got = dst.ulVal;
                break;
            case VT_I4:
                got = dst.lVal;
                break;
            case VT_I2:
                got = dst.iVal;
                break;
            case VT_UI2:
                got = dst.uiVal;
                break;
            case VT_UI1:
                got = dst.bVal;
                break;
            case VT_BOOL:
                got = dst.boolVal;
                break;
        }
        EXPECT_EQ(got, c.value) << std::string(c.text, c.text + wcslen(c.text));
    } else {
        EXPECT_EQ(dst.vt, VT_EMPTY) << "a failed conversion leaves the destination alone";
    }
    VariantClear(&dst);
}

// Text that is no number gives a type mismatch; a number outside the target's range gives an
// overflow. "-0" is still zero and fits an unsigned type, while "-1" does not. Halves round to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4. &H and &O prefixes are read as hexadecimal and
// octal (&O17 is 8 + 7 = 15), but the C form 0x10 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, TextConversion,
    ::testing::Values(
        TextCase{L"4294901860", VT_UI4, S_OK, 4294901860LL}, TextCase{L"0", VT_UI4, S_OK, 0},
        TextCase{L"4294967295", VT_UI4, S_OK, 4294967295LL},
        TextCase{L"4294967296", VT_UI4, DISP_E_OVERFLOW, 0}, TextCase{L"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        TextCase{L"-0", VT_UI4, S_OK, 0}, TextCase{L"  42  ", VT_UI4, S_OK, 42},
        TextCase{L"+7", VT_UI4, S_OK, 7}, TextCase{L"1,000", VT_UI4, S_OK, 1000},
        TextCase{L"2.5", VT_UI4, S_OK, 2}, TextCase{L"3.5", VT_UI4, S_OK, 4},
        TextCase{L"1e3", VT_UI4, S_OK, 1000}, TextCase{L"&H10", VT_UI4, S_OK, 16},
        TextCase{L"&O17", VT_UI4, S_OK, 15}, TextCase{L"", VT_UI4, DISP_E_TYPEMISMATCH, 0},
        TextCase{L"   ", VT_UI4, DISP_E_TYPEMISMATCH, 0}, TextCase{L"abc", VT_UI4, DISP_E_TYPEMISMATCH, 0},
        TextCase{L"12abc", VT_UI4, DISP_E_TYPEMISMATCH, 0}, TextCase{L"0x10", VT_UI4, DISP_E_TYPEMISMATCH, 0},
        TextCase{L"-2147483648", VT_I4, S_OK, -2147483648LL},
        TextCase{L"2147483648", VT_I4, DISP_E_OVERFLOW, 0}, TextCase{L"-32768", VT_I2, S_OK, -32768},
        TextCase{L"32768", VT_I2, DISP_E_OVERFLOW, 0}, TextCase{L"-5", VT_I2, S_OK, -5},
        TextCase{L"65535", VT_UI2, S_OK, 65535}, TextCase{L"65536", VT_UI2, DISP_E_OVERFLOW, 0},
        TextCase{L"-1", VT_UI2, DISP_E_OVERFLOW, 0}, TextCase{L"255", VT_UI1, S_OK, 255},
        TextCase{L"256", VT_UI1, DISP_E_OVERFLOW, 0}, TextCase{L"-1", VT_UI1, DISP_E_OVERFLOW, 0},
        TextCase{L"true", VT_BOOL, S_OK, -1}, TextCase{L"False", VT_BOOL, S_OK, 0},
        TextCase{L"1", VT_BOOL, S_OK, -1}, TextCase{L"0", VT_BOOL, S_OK, 0},
        TextCase{L"-3", VT_BOOL, S_OK, -1}, TextCase{L"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
        TextCase{L"", VT_BOOL, DISP_E_TYPEMISMATCH, 0}));

TEST(Variant, NumbersAndBooleansToText) {
    // The variants are held by value and never cleared, so only types that own no memory belong in
    // this table.
    struct Case {
        VARIANT v;
        USHORT flags;
        const wchar_t* text;
    };
    // Stores through the widest integer member; narrower members overlay its low bytes on
    // little-endian Windows, so 0xFFFF under VT_I2 reads back as -1.
    auto make = [](VARTYPE vt, long long value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.llVal = value;
        return v;
    };
    // The helper stores integer bits, which would not form 1.5, so the double goes in through its
    // own member.
    VARIANT dbl = make(VT_R8, 0);
    dbl.dblVal = 1.5;
    // 0xFFFF is the bit pattern of VARIANT_TRUE: it prints as "-1" by default and as "True" only
    // with VARIANT_ALPHABOOL. An empty variant becomes an empty string.
    Case cases[] = {{make(VT_UI4, 4294967295LL), 0, L"4294967295"},
                    {make(VT_I2, 0xFFFF), 0, L"-1"},
                    {make(VT_UI1, 200), 0, L"200"},
                    {make(VT_BOOL, 0xFFFF), 0, L"-1"},
                    {make(VT_BOOL, 0), 0, L"0"},
                    {make(VT_BOOL, 0xFFFF), VARIANT_ALPHABOOL, L"True"},
                    {make(VT_EMPTY, 0), 0, L""},
                    {dbl, 0, L"1.5"}};
    for (Case& c : cases) {
        VARIANT out;
        VariantInit(&out);
        // Must be fatal: after a failure bstrVal holds no string to build the wstring from.
        ASSERT_EQ(VariantChangeType(&out, &c.v, c.flags, VT_BSTR), S_OK);
        EXPECT_EQ(std::wstring(out.bstrVal), c.text);
        VariantClear(&out);
    }
    // Boolean TRUE is cast to unsigned types; numbers to booleans are non-zero tests.
    VARIANT t = make(VT_BOOL, 0xFFFF), out;
    // out is reused for every conversion below without being cleared, which leaks nothing because
    // the results are all plain numbers.
    VariantInit(&out);
    // The 16 bits 0xFFFF are cut to the low byte 0xFF, giving 255; the text "-1" converted to the
    // same type overflows instead.
    ASSERT_EQ(VariantChangeType(&out, &t, 0, VT_UI1), S_OK);
    EXPECT_EQ(out.bVal, 255);
    VARIANT seven = make(VT_I4, 7);
    ASSERT_EQ(VariantChangeType(&out, &seven, 0, VT_BOOL), S_OK);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);
    VARIANT big = make(VT_I4, 70000);
    EXPECT_EQ(VariantChangeType(&out, &big, 0, VT_I2), DISP_E_OVERFLOW);
    // Empty gives zero, null converts to nothing, an unknown type is refused.
    VARIANT empty = make(VT_EMPTY, 0), null = make(VT_NULL, 0);
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_UI4), S_OK);
    EXPECT_EQ(out.ulVal, 0u);
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_UI4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &seven, 0, 0x0FFF), DISP_E_BADVARTYPE);
    // In place.
    _variant_t inPlace(L"123");
    // Source and destination are the same object, so the string has to be read before it is
    // released and replaced by the number.
    ASSERT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I2), S_OK);
    EXPECT_EQ(inPlace.vt, VT_I2);
    EXPECT_EQ(inPlace.iVal, 123);
}

TEST(Variant, BstrLengthsAndSafeArrays) {
    // The length is passed in, so the copy goes past the embedded null and keeps all five
    // characters, where a null-terminated scan would stop at two.
    BSTR b = SysAllocStringLen(L"ab\0cd", 5);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 5 * sizeof(OLECHAR));
    // A terminator follows the counted characters and is not part of the length.
    EXPECT_EQ(b[5], L'\0');
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // Three bytes are no whole number of OLECHARs, so only the byte length can report this size
    // exactly.
    BSTR bytes = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    SysFreeString(bytes);
    // The arguments are lower bound 0 and count 4; the upper bound is inclusive, hence 3 below.
    // Dimensions are numbered from 1, so asking for dimension 2 of a vector is a bad index.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(sa, nullptr);
    LONG lo = -1, hi = -1;
    EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(sa, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(SafeArrayGetUBound(sa, 2, &hi), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    static_cast<BYTE*>(data)[2] = 9;
    // Tried while the data pointer is still held: the lock makes destruction fail and leaves the
    // array usable for the checks that follow.
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    SafeArrayUnaccessData(sa);
    LONG idx = 2;
    BYTE got = 0;
    EXPECT_EQ(SafeArrayGetElement(sa, &idx, &got), S_OK);
    EXPECT_EQ(got, 9);
    // One past the inclusive upper bound of 3.
    idx = 4;
    EXPECT_EQ(SafeArrayGetElement(sa, &idx, &got), DISP_E_BADINDEX);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    // From here the variant owns the array, so VariantClear(&v) frees it and sa must not be
    // destroyed separately.
    v.parray = sa;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // The copy has its own array, which is why both variants are cleared at the end without a
    // double free.
    EXPECT_NE(copy.parray, sa);
    VARTYPE vt;
    SafeArrayGetVartype(copy.parray, &vt);
    EXPECT_EQ(vt, VT_UI1);
    VariantClear(&copy);
    VariantClear(&v);
}

TEST(Variant, SupportClassesRaiseComErrors) {
    _variant_t v(L"70000");
    EXPECT_EQ(static_cast<long>(v), 70000);
    // Reading the value as long succeeded above; the implicit conversion to short has no result
    // code to return, so the overflow arrives as an exception. Reaching the next statement means
    // nothing was thrown.
    try {
        short s = v;
        ADD_FAILURE() << s;
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
    }
    _bstr_t b(L"Tel");
    b += _bstr_t("var");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(b)), L"Telvar");
    // The narrow text belongs to b, so the pointer is used at once and not kept.
    EXPECT_STREQ(static_cast<const char*>(b), "Telvar");
    EXPECT_EQ(b.length(), 6u);
    _variant_t fromB(b);
    EXPECT_EQ(static_cast<_bstr_t>(fromB), b);
}

}  // namespace
