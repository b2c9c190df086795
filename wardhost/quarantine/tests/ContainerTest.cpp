// The container layout byte for byte, the reader's checks and the writer's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "QuarantineFixture.h"
#include "wardhost/quarantine/ContainerReader.h"
#include "wardhost/quarantine/ContainerWriter.h"
#include "wardhost/quarantine/QuarantineErrors.h"

using namespace QuarantineTests;
using Quarantine::CContainerReader;
using Quarantine::CContainerWriter;

namespace {

// Writes the low `bytes` bytes of `value`, least significant first, and drops the rest.
// AppendLE(out, 148, 4) appends 94 00 00 00 in hex.
void AppendLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// ASCII text as UTF-16LE, padded with zeros to `bytes`.
std::string Utf16Field(const std::string& text, size_t bytes) {
    // The zero high byte is right only for ASCII input. "Telvar.Test" has 11 characters, so a
    // field of 128 bytes gets 22 bytes of text and 106 zeros.
    std::string out;
    // The braces pick the initializer-list constructor and give two chars. With parentheses the
    // same arguments would mean `c` copies of a zero.
    for (char c : text)
        out += std::string{c, '\0'};
    // The resize also cuts text that is longer than the field, so callers must pass text that
    // fits.
    out.resize(bytes, '\0');
    return out;
}

// The first DWORD of FILETIME is the low half, so the value is split at bit 32 in that order.
FILETIME MakeFileTime(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void SetTimes(const std::wstring& path, const FILETIME& created, const FILETIME& accessed,
              const FILETIME& written) {
    // A failed ASSERT returns from this helper only, so the calling test would go on with the
    // times unchanged.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
}

// Runs `action` and answers the message of the quarantine exception it throws ("" when none).
template <class Kind>
std::string MessageOf(const std::function<void()>& action) {
    // The template argument sets how strict the check is. A base class such as QuarantineException
    // accepts its derived kinds too, while IOError accepts no sibling. An exception of another
    // kind comes back as "unexpected kind: ..." text, so the comparison in the test fails and
    // shows what was really thrown.
    try {
        action();
    } catch (const Kind& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected kind: ") + e.what();
    }
    return "";
}

class ContainerTest : public DrivesFixture {
protected:
    // A container of one object, written from `content`, at C:\box\one.tlqr.
    fs::path WriteSample(const std::string& content) {
        // The writer is a local and is gone when this function returns, so callers read or damage
        // the file only after writing has ended.
        std::wstring file = MakeFile(L'C', "samples/one.bin", content);
        fs::create_directories(Native(L'C') / "box");
        CContainerWriter writer(L"C:\\box\\one.tlqr", L"Telvar.Test", 0);
        writer.AddObject(file, 1, false, true);
        return Native(L'C') / "box" / "one.tlqr";
    }
};

TEST_F(ContainerTest, LayoutIsPinnedByteForByte) {
    // The explicit length keeps the zero byte, at which a plain literal would end: 11 letters plus
    // 3 bytes make 14. The last three bytes probe the masking, since 00 becomes A7, A7 becomes 00
    // and FF becomes 58.
    const std::string content = std::string("quarantined\0\xA7\xFF", 14);
    std::wstring file = MakeFile(L'C', "samples/one.bin", content);
    // Creation and write times differ, so two swapped time fields would show in the comparison.
    const FILETIME created = MakeFileTime(132000000000000000ULL);
    const FILETIME written = MakeFileTime(132100000000000000ULL);
    FILETIME accessed;
    GetSystemTimeAsFileTime(&accessed);
    SetTimes(file, created, accessed, written);
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // The expected access time is taken from this query and not from `accessed`, so the test
    // compares with what the file system reports just before the container is written.
    WIN32_FILE_ATTRIBUTE_DATA before{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &before));

    fs::create_directories(Native(L'C') / "box");
    int64_t time = 0;
    {
        // The inner block ends the writer's life before the file is compared. The time has to be
        // asked for inside it, because the expected record needs the very value the writer stored.
        CContainerWriter writer(L"C:\\box\\one.tlqr", L"Telvar.Test", 1);
        writer.AddObject(file, 1, true, false);
        time = writer.GetTime();
    }

    // Seven letters and the format version make 8 bytes. With the name (128), the time (8) and the
    // source (4) the record comes to 148.
    std::string expected = "TLVQUAR\x01";
    expected += Utf16Field("Telvar.Test", 128);
    AppendLE(expected, static_cast<uint64_t>(time), 8);
    AppendLE(expected, 1, 4);
    ASSERT_EQ(expected.size(), 148u);
    std::string header = "QUAROBJ";
    header += '\x05';  // can-disinfect and attribute block present
    AppendLE(header, 1, 4);
    AppendLE(header, content.size(), 8);
    // The drive letter is stored as '?', so a container does not tie its object to one letter. The
    // field holds 2048 UTF-16 units.
    header += Utf16Field("?:\\samples\\one.bin", 4096);
    AppendLE(header, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 4);
    for (const FILETIME& t : {created, before.ftLastAccessTime, written}) {
        AppendLE(header, t.dwLowDateTime, 4);
        AppendLE(header, t.dwHighDateTime, 4);
    }
    // The sum is 8 for magic and flags, 4 for the type, 8 for the size, 4096 for the path, 4 for
    // the attributes and 24 for three times.
    ASSERT_EQ(header.size(), 4144u);
    expected += header;
    // Only the object's data is masked with 0xA7; the record and the object header stay plain.
    for (char c : content)
        expected.push_back(static_cast<char>(c ^ 0xA7));

    EXPECT_EQ(Bytes(Native(L'C') / "box" / "one.tlqr"), expected);
    EXPECT_GE(time, 1700000000);
}

TEST_F(ContainerTest, ReaderParsesWhatTheWriterWrote) {
    std::wstring first = MakeFile(L'D', "a/first.bin", "first");
    std::wstring second = MakeFile(L'D', "a/second.bin", "second!");
    fs::create_directories(Native(L'D') / "box");
    {
        // "Name.63." has 8 characters, so 55 more give 63, the longest name the writer takes.
        CContainerWriter writer(L"D:\\box\\two.tlqr", L"Name.63." + std::wstring(55, L'x'), 1);
        writer.AddObject(first, 1, true, false);
        writer.AddObject(second, 5, false, true);
    }
    CContainerReader reader(L"D:\\box\\two.tlqr");
    EXPECT_EQ(reader.GetThreatName().size(), 63u);
    EXPECT_EQ(reader.GetSource(), 1);
    ASSERT_EQ(reader.GetObjectCount(), 2u);
    auto one = reader.GetObject(0);
    auto two = reader.GetObject(1);
    // An index equal to the count gives an empty result here, whereas Extract throws for the same
    // index further down.
    EXPECT_FALSE(reader.GetObject(2));
    EXPECT_EQ(one->path, L"D:\\a\\first.bin");  // '?' answered by the disk holding the container
    EXPECT_EQ(one->size, 5u);
    EXPECT_TRUE(one->canDisinfect);
    EXPECT_FALSE(one->isSuspected);
    // The data starts right behind the record and the first object header, at 148 + 4144 = 4292.
    EXPECT_EQ(one->dataOffset, 148u + 4144u);
    EXPECT_EQ(two->type, 5);
    EXPECT_TRUE(two->isSuspected);
    // Objects follow each other without padding: 4292 + 5 bytes of data + a second header of 4144
    // = 8441.
    EXPECT_EQ(two->dataOffset, 148u + 4144u + 5u + 4144u);

    fs::create_directories(Native(L'D') / "out");
    reader.Extract(L"D:\\out\\second.bin", 1, false);
    EXPECT_EQ(Bytes(Native(L'D') / "out" / "second.bin"), "second!");
    EXPECT_EQ(MessageOf<Quarantine::InvalidParameter>([&] { reader.Extract(L"D:\\out\\x.bin", 2, true); }),
              "Quarantine error: Invalid object number");
}

// The restore's own writes go through folders reached without following links: a folder swapped for a
// link after the destination was checked, or a link put in the temporary's place, redirects nothing.
TEST_F(ContainerTest, ExtractWritesNothingThroughALinkedFolderOrOntoALink) {
    std::wstring sample = MakeFile(L'D', "a/sample.bin", "restored bytes");
    fs::create_directories(Native(L'D') / "box");
    {
        CContainerWriter writer(L"D:\\box\\one.tlqr", L"Name", 1);
        writer.AddObject(sample, 1, false, false);
    }
    CContainerReader reader(L"D:\\box\\one.tlqr");
    fs::create_directories(Native(L'C') / "private");
    fs::create_directories(Native(L'D') / "home");
    fs::create_directory_symlink(Native(L'C') / "private", Native(L'D') / "home/lnk");
    MakeFile(L'C', "secret", "root only");
    fs::create_symlink(Native(L'C') / "secret", Native(L'D') / "home/file.bin");
    // The first destination has a link among its folders, the second is a link itself. Overwriting
    // is allowed in both, so the refusal cannot come from the file merely existing.
    for (const wchar_t* destination : {L"D:\\home\\lnk\\file.bin", L"D:\\home\\file.bin"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(destination)));
        std::string message =
            MessageOf<Quarantine::QuarantineException>([&] { reader.Extract(destination, 0, true); });
        // 1920 is ERROR_CANT_ACCESS_FILE. Only this ending is compared, which leaves open which
        // call reports it.
        EXPECT_NE(message.find("[GetLastError() = 1920]"), std::string::npos) << message;
    }
    EXPECT_TRUE(FilesIn(Native(L'C') / "private").empty());
    EXPECT_EQ(Bytes(Native(L'C') / "secret"), "root only");
    EXPECT_TRUE(fs::is_symlink(Native(L'D') / "home/file.bin"));
    std::vector<std::string> home = FilesIn(Native(L'D') / "home");
    EXPECT_EQ(home, (std::vector<std::string>{"file.bin", "lnk"})) << "no temporary is left";

    // Without links the same restore goes through, and an existing file is replaced only when asked.
    reader.Extract(L"D:\\home\\real.bin", 0, false);
    EXPECT_EQ(Bytes(Native(L'D') / "home/real.bin"), "restored bytes");
    // New content makes it visible whether a later Extract replaced the file.
    std::ofstream(Native(L'D') / "home/real.bin", std::ios::trunc) << "changed";
    // 80 is ERROR_FILE_EXISTS.
    EXPECT_NE(MessageOf<Quarantine::QuarantineException>([&] {
                  reader.Extract(L"D:\\home\\real.bin", 0, false);
              }).find("[GetLastError() = 80]"),
              std::string::npos);
    reader.Extract(L"D:\\home\\real.bin", 0, true);
    EXPECT_EQ(Bytes(Native(L'D') / "home/real.bin"), "restored bytes");
}

TEST_F(ContainerTest, DamagedContainersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string message;
    };
    const std::string content(5000, 'z');
    // The offsets follow from the layout. Byte 7 is the version, 148 starts the object header, and
    // its size field takes bytes 160 to 167. A size of 5000 is 1388 in hex, so adding 1 to the low
    // byte gives 5001 without a carry, one more than the data present. Cutting to 100 bytes ends
    // inside the record, cutting to 2000 inside the object header, which runs to 4292. Both end in
    // error 38, ERROR_HANDLE_EOF.
    const std::vector<Case> cases = {
        {"format version 2", [](std::string& b) { b[7] = 2; }, "Quarantine error: Validation error"},
        {"bad file magic", [](std::string& b) { b[0] = 'X'; }, "Quarantine error: Validation error"},
        {"bad object magic", [](std::string& b) { b[148] = 'X'; }, "Quarantine error: Validation error"},
        {"size past the end", [&](std::string& b) { b[160] = static_cast<char>(b[160] + 1); },
         "Quarantine error: Corrupted file"},
        {"size with the top bit", [](std::string& b) { b[167] = '\x80'; },
         "Quarantine error: Corrupted file"},
        {"truncated record", [](std::string& b) { b.resize(100); },
         "Quarantine error: ReadFile failed [GetLastError() = 38]"},
        {"truncated object header", [](std::string& b) { b.resize(2000); },
         "Quarantine error: ReadFile failed [GetLastError() = 38]"},
        {"truncated data", [](std::string& b) { b.resize(b.size() - 1); },
         "Quarantine error: Corrupted file"},
    };
    const std::string good = Bytes(WriteSample(content));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so the faults do not add up.
        std::string bytes = good;
        c.damage(bytes);
        std::ofstream(Native(L'C') / "box" / "bad.tlqr", std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(
            MessageOf<Quarantine::QuarantineException>([] { CContainerReader r(L"C:\\box\\bad.tlqr"); }),
            c.message);
    }

    // A header and record alone is a container without objects.
    std::ofstream(Native(L'C') / "box" / "empty.tlqr", std::ios::binary | std::ios::trunc)
        << good.substr(0, 148);
    // The file ends exactly where an object header could start, which is a normal end and not a
    // truncation.
    CContainerReader empty(L"C:\\box\\empty.tlqr");
    EXPECT_EQ(empty.GetObjectCount(), 0u);
    EXPECT_EQ(empty.GetThreatName(), L"Telvar.Test");
}

TEST_F(ContainerTest, WriterLimits) {
    fs::create_directories(Native(L'C') / "box");
    // 63 characters fit, 64 do not; the check comes after the file header.
    EXPECT_NO_THROW(CContainerWriter(L"C:\\box\\a.tlqr", std::wstring(63, L'n'), 0));
    EXPECT_EQ(MessageOf<Quarantine::InvalidParameter>(
                  [] { CContainerWriter(L"C:\\box\\b.tlqr", std::wstring(64, L'n'), 0); }),
              "Quarantine error: 'ThreatName' is too long");
    // The 8 bytes are the magic and version alone. The refused container stays on disk in this
    // state.
    EXPECT_EQ(Bytes(Native(L'C') / "box" / "b.tlqr").size(), 8u);

    // A container that cannot be created fails inside the quarantine family.
    EXPECT_EQ(MessageOf<Quarantine::IOError>([] { CContainerWriter(L"C:\\missing\\c.tlqr", L"x", 0); }),
              "Quarantine error: Failed to create file [GetLastError() = 3]");

    // A path of 2048 characters is refused, and the container is cut back to where the object began.
    std::string relative;
    // Each round adds a folder name of 199 characters and a slash, which keeps single names short
    // enough for the file system. The loop stops at 2000 characters. The next line adds 2048 - 3 -
    // 2000 = 45 more, where 3 stands for "C:\".
    while (relative.size() + 3 + 200 < 2048)
        relative.append(199, 'p').append("/");
    relative += std::string(2048 - 3 - relative.size(), 'f');
    std::wstring longPath = MakeFile(L'C', relative, "long");
    ASSERT_EQ(longPath.size(), 2048u);
    CContainerWriter writer(L"C:\\box\\d.tlqr", L"x", 0);
    EXPECT_EQ(MessageOf<Quarantine::InvalidParameter>([&] { writer.AddObject(longPath, 1, false, false); }),
              "Quarantine error: 'OriginalPath' is too long");
    // One character less gives 2047, the longest path that fits. The same writer is used on
    // purpose, to show that it still works after a refused object.
    std::wstring shorter = MakeFile(L'C', relative.substr(0, relative.size() - 1), "long");
    EXPECT_NO_THROW(writer.AddObject(shorter, 1, false, false));
    EXPECT_EQ(MessageOf<Quarantine::IOError>([&] { writer.AddObject(L"C:\\no\\such.bin", 1, false, false); }),
              "Quarantine error: CreateFileW failed [GetLastError() = 3]");
    writer.Close();
    // Only the shorter path's object counts, with its header and 4 bytes of data. The two failed
    // calls add nothing.
    EXPECT_EQ(Bytes(Native(L'C') / "box" / "d.tlqr").size(), 148u + 4144u + 4u);
}

}  // namespace
