// The file digest against the RFC 1321 test suite, over files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qcl/StringConv.h"
#include "tendhost/update/engine/Md5.h"
#include "testsupport/TempFolder.h"

namespace {

std::string FileDigest(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> digest(ComputeFileMd5(path.c_str()), &std::free);
    return digest ? digest.get() : "<none>";
}

TEST(FileMd5, DigestsOfTheRfcSuiteAndOfBlockSizedFiles) {
    struct Case {
        std::string contents;
        // Null where no published digest is at hand; the file's digest is then compared with one
        // computed in memory.
        const char* digest;
    };
    // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block
    // exactly, while 56 bytes need a second block.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'x'), nullptr},
        {std::string(56, 'x'), nullptr},
        {std::string(64, 'x'), nullptr},
        // Whole read blocks, and one byte more.
        {std::string(2048, '\x5a'), nullptr},
        {std::string(3073, '\x01'), nullptr},
    };
    TestSupport::TempFolder temp;
    int index = 0;
    for (const Case& c : cases) {
        // A number of its own per case keeps the files apart in the shared folder.
        std::string name = "f" + std::to_string(index++);
        std::string path = WideToAnsi(TestSupport::WinPath(temp.WriteFile(name, c.contents)));
        std::string got = FileDigest(path);
        if (c.digest) {
            EXPECT_EQ(got, c.digest) << c.contents;
            continue;
        }
        // Fed in one piece, the same digest.
        MD5_CTX context;
        // This checks how the file is read in pieces, not the algorithm, which both sides share.
        // The published digests above cover that.
        MD5Init(&context);
        MD5Update(&context, reinterpret_cast<const unsigned char*>(c.contents.data()), c.contents.size());
        MD5Final(&context);
        std::unique_ptr<char, decltype(&std::free)> whole(Md5ToHex(context.digest), &std::free);
        EXPECT_EQ(got, whole.get()) << c.contents.size();
        // MD5Final resets the count but leaves the digest readable, so a context needs MD5Init
        // before it is used again.
        EXPECT_EQ(context.count[0], 0u) << "cleared";
    }
}

TEST(FileMd5, AMissingFileHasNone) {
    TestSupport::TempFolder temp;
    // Null tells a missing file from an empty one, which has a digest.
    EXPECT_EQ(ComputeFileMd5(WideToAnsi(TestSupport::WinPath(temp.Path() / "absent")).c_str()), nullptr);
}

}  // namespace
