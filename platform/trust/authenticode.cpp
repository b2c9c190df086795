// Authenticode over OpenSSL, and the Debian package check for files that are not PE images.
#include <windows.h>
#include <wintrust.h>

#include <dirent.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telvar/CodePoints.h"
#include "telvar/PathMap.h"

// WinVerifyTrust compares the caller's action with these 16 bytes and answers a different one with
// TRUST_E_PROVIDER_UNKNOWN, so the value must stay equal to the one callers pass.
const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

namespace {

using Bytes = std::vector<uint8_t>;

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    // The loop has no step of its own: DecodeUtf8 has to move pos forward, or the loop would not
    // end.
    for (size_t pos = 0; pos < text.size();) {
        long c = Platform::DecodeUtf8(text, pos);
        // Input that does not decode becomes U+FFFD, so the damage stays visible in the result;
        // WideToUtf8 drops such units instead.
        out += c < 0 ? L'\uFFFD' : static_cast<wchar_t>(c);
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        long c = Platform::NextWide(text, pos);
        if (c >= 0)
            Platform::AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

// The deleters tie OpenSSL's free functions to unique_ptr, so that early returns release what they
// hold. X509_free drops one reference; the certificate lives on while another holder has one.
struct P7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using P7Ptr = std::unique_ptr<PKCS7, P7Free>;
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};

// False means that the file could not be opened; an empty file gives true and no bytes.
bool ReadNative(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Little-endian, as PE fields are stored: 78 56 34 12 gives 0x12345678. There is no bounds check,
// so the caller must make sure that at + 3 lies inside b.
uint32_t Get32(const Bytes& b, size_t at) {
    // The top byte is widened to unsigned first, because as an int a byte of 0x80 or more shifted
    // by 24 would reach the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Where the fields that the image digest leaves out lie.
struct PeLayout {
    size_t checksumOffset = 0;
    size_t securityEntryOffset = 0;
    uint32_t securityOffset = 0;  // of the certificate table; 0 when there is none
    uint32_t securitySize = 0;
};

// A result of nullopt sends the file to the package check in JudgeFile. With the PE header at 128
// and magic 0x20B, the optional header starts at 152, the checksum lies at 216, the directories at
// 264 and the certificate entry at 296.
std::optional<PeLayout> ParsePe(const Bytes& file) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const uint32_t pe = Get32(file, 60);
    // Comparing pe with the size first keeps the subtraction from wrapping. The 120 bytes are the
    // PE signature and file header (24) plus the part of a PE32 optional header before its
    // directories (96).
    if (pe > file.size() || file.size() - pe < 24 + 96 || std::memcmp(&file[pe], "PE\0\0", 4) != 0)
        return std::nullopt;
    const size_t optional = pe + 24;
    const uint16_t magic = Get16(file, optional);
    size_t directories = 0;
    // 0x10B marks PE32 and 0x20B PE32+, whose wider fields push the directories back by 16 bytes.
    // The checksum is at offset 64 in both.
    if (magic == 0x10B)
        directories = optional + 96;
    else if (magic == 0x20B)
        directories = optional + 112;
    else
        return std::nullopt;
    PeLayout layout;
    layout.checksumOffset = optional + 64;
    // Entry 4 of 8 bytes each is the certificate table. Its address is a file offset rather than
    // an RVA, which is why it can index the file bytes directly.
    layout.securityEntryOffset = directories + 4 * 8;
    if (layout.securityEntryOffset + 8 > file.size())
        return std::nullopt;
    // The number of directory entries is stored just before the first one; entry 4 exists only
    // from a count of 5 up.
    const uint32_t count = Get32(file, directories - 4);
    if (count > 4) {
        layout.securityOffset = Get32(file, layout.securityEntryOffset);
        layout.securitySize = Get32(file, layout.securityEntryOffset + 4);
    }
    // A table that is too short for its 8-byte header or runs past the end counts as absent, so
    // later code can read the header at securityOffset without checking again. The sum is made in
    // 64 bits because two 32-bit values could wrap to a small one.
    if (layout.securityOffset == 0 || layout.securitySize < 8 ||
        static_cast<uint64_t>(layout.securityOffset) + layout.securitySize > file.size()) {
        layout.securityOffset = 0;
        layout.securitySize = 0;
    }
    return layout;
}

// The PKCS #7 of the first WIN_CERTIFICATE (revision 2, type PKCS_SIGNED_DATA).
P7Ptr EmbeddedSignature(const Bytes& file, const PeLayout& layout) {
    if (!layout.securityOffset)
        return nullptr;
    // The header is a 4-byte length, a 2-byte revision and a 2-byte type. The length includes
    // these 8 bytes, so a length of 1000 leaves 992 for the decoder.
    const uint32_t length = Get32(file, layout.securityOffset);
    const uint16_t type = Get16(file, layout.securityOffset + 6);
    if (type != 2 || length < 8 || length > layout.securitySize)
        return nullptr;
    // d2i_PKCS7 advances the pointer it is given, hence the local p. The decoded object has its
    // own memory and does not depend on the file bytes.
    const unsigned char* p = file.data() + layout.securityOffset + 8;
    P7Ptr p7(d2i_PKCS7(nullptr, &p, length - 8));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents)
        return nullptr;
    return p7;
}

// The DER of the signed content (SpcIndirectDataContent) and its header length.
bool SignedContent(PKCS7* p7, const unsigned char*& data, long& length, long& headerLength) {
    PKCS7* inner = p7->d.sign->contents;
    char oid[64] = {};
    // The last argument asks for the dotted number, so the comparison does not depend on OpenSSL
    // having a name for this type.
    OBJ_obj2txt(oid, sizeof oid, inner->type, 1);
    if (std::strcmp(oid, "1.3.6.1.4.1.311.2.1.4") != 0 || !inner->d.other ||
        inner->d.other->type != V_ASN1_SEQUENCE)
        return false;
    // These bytes belong to p7, which must outlive the use of data.
    data = inner->d.other->value.sequence->data;
    length = inner->d.other->value.sequence->length;
    const unsigned char* p = data;
    long contentLength = 0;
    int tag = 0, cls = 0;
    if (ASN1_get_object(&p, &contentLength, &tag, &cls, length) & 0x80)
        return false;
    // ASN1_get_object has moved p past tag and length, so the distance is the header's size. A
    // start of 30 81 9A means a header of 3 bytes and a content of 154, with length at 157.
    headerLength = static_cast<long>(p - data);
    return true;
}

// The digest algorithm and value that the signature states for the image.
bool StatedDigest(const unsigned char* data, long length, const EVP_MD*& md, Bytes& digest) {
    // Each ASN1_get_object call reads one tag and length and leaves p at the content: calling
    // again descends into a sequence, adding len steps over it. Bit 0x80 of the result reports an
    // error, such as a length that runs past end.
    const unsigned char* p = data;
    const unsigned char* end = data + length;
    long len = 0;
    int tag = 0, cls = 0;
    // SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest DigestInfo }
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return false;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return false;
    // Steps over the data field, which is not needed here, so that p stands at messageDigest.
    p += len;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return false;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return false;
    // Parameters may follow the algorithm's identifier. Continuing from this end skips them,
    // whether they are present or not.
    const unsigned char* algorithmEnd = p + len;
    const unsigned char* objectStart = p;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &objectStart, algorithmEnd - p);
    if (!object)
        return false;
    // The EVP_MD is a shared object that is not freed here. An algorithm OpenSSL does not know
    // leaves md null, which the next check turns into a failure.
    md = EVP_get_digestbynid(OBJ_obj2nid(object));
    ASN1_OBJECT_free(object);
    p = algorithmEnd;
    if (!md || ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_OCTET_STRING ||
        p + len > end)
        return false;
    // The length is not compared with the algorithm's here; VerifyPe compares whole vectors, so a
    // digest of the wrong length counts as a mismatch.
    digest.assign(p, p + len);
    return true;
}

// Hashes the file in order except for the ranges that signing itself writes: the 4-byte checksum,
// the 8-byte directory entry and the certificate table. For the layout worked out at ParsePe the
// pieces are 0 to 216, 220 to 296, 304 to the table, and the bytes after the table.
Bytes ImageDigest(const Bytes& file, const PeLayout& layout, const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    auto add = [&](size_t from, size_t to) {
        // Skips empty ranges, such as the one left when the table ends with the file, and keeps to
        // - from from wrapping.
        if (to > from)
            EVP_DigestUpdate(ctx, file.data() + from, to - from);
    };
    add(0, layout.checksumOffset);
    add(layout.checksumOffset + 4, layout.securityEntryOffset);
    const size_t tableStart = layout.securityOffset ? layout.securityOffset : file.size();
    add(layout.securityEntryOffset + 8, tableStart);
    if (layout.securityOffset)
        add(static_cast<size_t>(layout.securityOffset) + layout.securitySize, file.size());
    // Sized for the longest digest and then cut to the real size, because VerifyPe's vector
    // comparison includes the length; SHA-256 leaves 32 bytes.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &size);
    EVP_MD_CTX_free(ctx);
    digest.resize(size);
    return digest;
}

// The first query yields the size in bytes, the second the text. A missing or empty value gives an
// empty string, which leaves TrustedRoots with OpenSSL's default paths.
std::string ReadTrustedRootsSetting() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"TrustedRoots", RRF_RT_REG_SZ,
                     nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
        return {};
    // One element more than reported keeps a terminator behind the text for wcslen. The resize
    // below then cuts the padding, which would otherwise end up in the path or PEM text.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"TrustedRoots", RRF_RT_REG_SZ,
                     nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(wcslen(value.c_str()));
    std::string text = WideToUtf8(value);
    if (text.find("-----BEGIN") != std::string::npos)
        return text;
    // Otherwise the value names a PEM file.
    std::string native;
    Bytes file;
    if (Platform::ToNativePath(value, native) && ReadNative(native, file))
        return std::string(file.begin(), file.end());
    return {};
}

// Built afresh for each verification, so a changed setting takes effect with the next call.
// Certificates from the setting are added to the default ones and do not replace them.
std::unique_ptr<X509_STORE, StoreFree> TrustedRoots() {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    X509_STORE_set_default_paths(store.get());
    const std::string pem = ReadTrustedRootsSetting();
    if (!pem.empty()) {
        // The BIO reads pem in place, so pem must outlive it. The loop stops at the first block
        // that yields no certificate; those before it stay in the store.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            // The store takes a reference of its own, so the one from the PEM reader has to be
            // dropped.
            X509_STORE_add_cert(store.get(), cert);
            X509_free(cert);
        }
        BIO_free(bio);
    }
    return store;
}

// The signer's certificate of a signature, with a reference of its own.
X509Ptr SignerCertificate(PKCS7* p7) {
    // The stack belongs to the caller but the certificates in it are borrowed from p7. That is why
    // the signer gets another reference before the stack is freed.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (!signers)
        return nullptr;
    X509* signer = sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    if (signer)
        X509_up_ref(signer);
    sk_X509_free(signers);
    return X509Ptr(signer);
}

// Trust needs three links: the image matches the digest in the signed content, the signature
// covers that content, and the signer chains to a root in the store. signerOut is set only when
// these hold; otherwise it keeps its value and the return code names the link that failed.
LONG VerifyPe(const Bytes& file, const PeLayout& layout, X509Ptr& signerOut) {
    P7Ptr p7 = EmbeddedSignature(file, layout);
    if (!p7)
        return TRUST_E_NOSIGNATURE;
    const unsigned char* content = nullptr;
    long contentLength = 0, headerLength = 0;
    const EVP_MD* md = nullptr;
    Bytes stated;
    if (!SignedContent(p7.get(), content, contentLength, headerLength) ||
        !StatedDigest(content, contentLength, md, stated))
        return TRUST_E_NOSIGNATURE;
    // The signature covers the content and not the image itself, so this comparison is what ties
    // the signature to this file.
    if (ImageDigest(file, layout, md) != stated)
        return TRUST_E_BAD_DIGEST;
    // The signature over the content; the chain is checked below for any purpose, as code signing
    // certificates are not S/MIME ones.
    BIO* bio = BIO_new_mem_buf(content + headerLength, static_cast<int>(contentLength - headerLength));
    // The content is passed without its header because PKCS #7 hashes the content octets without
    // tag and length. PKCS7_NOVERIFY turns off only the chain check; the signature is still
    // verified.
    const int verified = PKCS7_verify(p7.get(), nullptr, nullptr, bio, nullptr, PKCS7_NOVERIFY);
    BIO_free(bio);
    X509Ptr signer = SignerCertificate(p7.get());
    if (verified != 1 || !signer)
        return TRUST_E_SUBJECT_NOT_TRUSTED;
    // A certificate that names its uses must name code signing among them.
    if ((X509_get_extension_flags(signer.get()) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(signer.get()) & XKU_CODE_SIGN))
        return TRUST_E_SUBJECT_NOT_TRUSTED;
    auto store = TrustedRoots();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // The signature's own certificates go in as untrusted ones: they can fill gaps in the chain
    // but do not count as roots. They stay owned by p7, which has to live until the context is
    // freed.
    X509_STORE_CTX_init(ctx, store.get(), signer.get(), p7->d.sign->cert);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    const bool chained = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    if (!chained)
        return CERT_E_UNTRUSTEDROOT;
    signerOut = std::move(signer);
    return 0;
}

// Lower-case digits, as in dpkg's .md5sums files, because IsPackagedFile compares text: the byte
// 0xA3 becomes "a3".
std::string Md5Hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The names under which dpkg may list a file: as given and resolved, each also in its merged-/usr alias.
std::vector<std::string> PackageNames(const std::string& native) {
    std::vector<std::string> names{native};
    // realpath returns null for a path it cannot resolve; then the name as given is used alone.
    // Its result is allocated with malloc, hence free.
    if (char* real = realpath(native.c_str(), nullptr)) {
        names.push_back(real);
        free(real);
    }
    // Fixed before the loop because the loop appends to names; a bound that grew along would never
    // be reached. "/usr/bin/ls" adds "/bin/ls", and "/bin/ls" adds "/usr/bin/ls". Duplicates do no
    // harm in the search.
    const size_t count = names.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = names[i];
        if (name.rfind("/usr/", 0) == 0)
            names.push_back(name.substr(4));
        else
            names.push_back("/usr" + name);
    }
    return names;
}

// True when an installed package lists the file and the MD5 sum it records matches the file's bytes.
bool IsPackagedFile(const std::string& native, const Bytes& contents) {
    const std::vector<std::string> names = PackageNames(native);
    const std::string folder = "/var/lib/dpkg/info/";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> lists;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Turns "foo.list" into "foo", the stem shared with "foo.md5sums".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".list") == 0)
            lists.push_back(name.substr(0, name.size() - 5));
    }
    closedir(dir);
    // Filled at the first matching line and reused for later packages, so the contents are hashed
    // at most once, and not at all for a file that no package lists.
    std::string sum;
    for (const std::string& package : lists) {
        std::ifstream list(folder + package + ".list");
        std::string line, listed;
        // Keeps the spelling that this package uses, since the path in its .md5sums file is
        // compared with that one and not with the caller's.
        while (std::getline(list, line)) {
            if (std::find(names.begin(), names.end(), line) != names.end()) {
                listed = line;
                break;
            }
        }
        if (listed.empty())
            continue;
        std::ifstream sums(folder + package + ".md5sums");
        // 32 digits and two spaces put the path at offset 34; for a listed "/usr/bin/ls" the text
        // there must be exactly "usr/bin/ls". A differing sum does not end the search, as another
        // package may list the file too.
        while (std::getline(sums, line)) {
            // "<md5>  <path without the leading slash>"
            if (line.size() > 34 && line.compare(34, std::string::npos, listed.substr(1)) == 0) {
                if (sum.empty())
                    sum = Md5Hex(contents);
                if (line.compare(0, 32, sum) == 0)
                    return true;
            }
        }
    }
    return false;
}

// The stand-in certificate of packaged files.
X509Ptr DebianCertificate() {
    // Version 2 is how X.509 encodes v3. The name is both subject and issuer, and no key or
    // signature is set, so the object serves to carry a name and a serial number.
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Debian"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    return cert;
}

// certs holds raw references that no destructor drops, so whoever calls JudgeFile must release
// them or pass them on: WinVerifyTrust frees them, CryptQueryObject moves them into a store.
struct FileTrust {
    LONG result = TRUST_E_NOSIGNATURE;
    X509Ptr signer;            // set when trusted
    P7Ptr signature;           // the PE's embedded signature, also when it does not verify
    std::vector<X509*> certs;  // the signature's certificates (owned references)
    bool packaged = false;
};

// Reads and judges a file; a PE keeps its embedded signature also when it does not verify.
void JudgeFile(LPCWSTR path, FileTrust& trust) {
    std::string native;
    Bytes file;
    if (!path || !Platform::ToNativePath(path, native) || !ReadNative(native, file)) {
        trust.result = TRUST_E_NOSIGNATURE;
        return;
    }
    // A file that parses as PE is judged by its signature alone; this branch returns before the
    // package check.
    if (std::optional<PeLayout> layout = ParsePe(file)) {
        trust.result = VerifyPe(file, *layout, trust.signer);
        // Decoded a second time because VerifyPe frees its own copy when it returns.
        trust.signature = EmbeddedSignature(file, *layout);
        if (trust.signature) {
            STACK_OF(X509)* certs = trust.signature->d.sign->cert;
            // The list is null when the signature carries no certificates, hence the test of certs
            // in the condition.
            for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
                X509* cert = sk_X509_value(certs, i);
                X509_up_ref(cert);
                trust.certs.push_back(cert);
            }
        }
        return;
    }
    if (IsPackagedFile(native, file)) {
        trust.result = 0;
        trust.packaged = true;
        trust.signer = DebianCertificate();
        // One reference belongs to trust.signer and this second one to certs, since the two are
        // released separately.
        X509_up_ref(trust.signer.get());
        trust.certs.push_back(trust.signer.get());
        return;
    }
    trust.result = TRUST_E_NOSIGNATURE;
}

// With out null, OpenSSL allocates the buffer, which must go back through OPENSSL_free. A failed
// encoding gives an empty result.
Bytes Der(X509_NAME* name) {
    unsigned char* out = nullptr;
    int length = i2d_X509_NAME(name, &out);
    Bytes bytes;
    if (length > 0)
        bytes.assign(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// CryptoAPI keeps serial numbers little-endian.
Bytes SerialLittleEndian(const ASN1_INTEGER* serial) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    // BN_bn2bin writes the most significant byte first: 0x01A2 arrives as 01 A2 and leaves as A2
    // 01 after the reversal.
    Bytes bytes(BN_num_bytes(bn));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    // A BIGNUM of zero has no bytes; the serial number is then kept as a single 0.
    if (bytes.empty())
        bytes.push_back(0);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// context and info point into this object's other members, so it must stay at its address and the
// byte vectors must not change once the pointers are set. CertFreeCertificateContext casts the
// context's address back to delete the whole object.
struct CertObject {
    CERT_CONTEXT context{};  // first: PCCERT_CONTEXT points here
    CERT_INFO info{};
    Bytes der, serial, issuer, subject;
    X509Ptr x509;
};

PCCERT_CONTEXT MakeCertContext(X509* x509) {
    auto object = new CertObject;
    // Its own reference lets the context outlive the store or FileTrust that the certificate came
    // from.
    X509_up_ref(x509);
    object->x509.reset(x509);
    unsigned char* out = nullptr;
    int length = i2d_X509(x509, &out);
    // If the encoding fails, der stays empty and cbCertEncoded becomes 0, while serial and names
    // are still filled in.
    if (length > 0)
        object->der.assign(out, out + length);
    OPENSSL_free(out);
    object->serial = SerialLittleEndian(X509_get0_serialNumber(x509));
    object->issuer = Der(X509_get_issuer_name(x509));
    object->subject = Der(X509_get_subject_name(x509));
    object->info.dwVersion = 2;
    // The pointers are taken only after the vectors have their final contents, since a later
    // assignment could move the buffers.
    object->info.SerialNumber = {static_cast<DWORD>(object->serial.size()), object->serial.data()};
    object->info.Issuer = {static_cast<DWORD>(object->issuer.size()), object->issuer.data()};
    object->info.Subject = {static_cast<DWORD>(object->subject.size()), object->subject.data()};
    object->context.dwCertEncodingType = X509_ASN_ENCODING;
    object->context.pbCertEncoded = object->der.data();
    object->context.cbCertEncoded = static_cast<DWORD>(object->der.size());
    object->context.pCertInfo = &object->info;
    return &object->context;
}

// Each kind of handle has its own tag, so a store passed where a message is expected is turned
// down by Object.
constexpr uint32_t kStoreMagic = 0x53545243;  // "CRTS"
constexpr uint32_t kMessageMagic = 0x4753534D;
constexpr uint32_t kStateMagic = 0x54535657;

struct StoreObject {
    uint32_t magic = kStoreMagic;
    std::vector<X509Ptr> certs;
};

// Keeps the DER issuer and little-endian serial, the same forms that CertFindCertificateInStore
// compares.
struct MessageObject {
    uint32_t magic = kMessageMagic;
    Bytes issuer, serial;  // of the first signer
};

// data points to signer, signer to cert and cert to context, so the object must not be copied or
// moved after WinVerifyTrust has filled it. The context is released in the CLOSE branch, not by a
// destructor.
struct StateObject {
    uint32_t magic = kStateMagic;
    CRYPT_PROVIDER_DATA data{};
    CRYPT_PROVIDER_SGNR signer{};
    CRYPT_PROVIDER_CERT cert{};
    PCCERT_CONTEXT context = nullptr;
};

// The tag has to stay the first member of the three object types, so that it is found even when
// the handle is of another kind. Null gives null; any other handle must point to readable memory.
template <class T>
T* Object(HANDLE handle, uint32_t magic) {
    T* object = static_cast<T*>(handle);
    return object && object->magic == magic ? object : nullptr;
}

std::wstring NameEntries(X509_NAME* name, bool rdn) {
    std::wstring out;
    // A name stored as C=DE, O=Example, CN=Tool comes out as "CN=Tool, O=Example, C=DE". An entry
    // whose value cannot be converted to UTF-8 is left out.
    if (rdn) {
        // Most specific first, as CryptoAPI writes it.
        for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
            X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
            const char* key = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
            unsigned char* text = nullptr;
            if (ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(entry)) < 0)
                continue;
            if (!out.empty())
                out += L", ";
            out += Utf8ToWide(std::string(key ? key : "")) + L"=" + Utf8ToWide(reinterpret_cast<char*>(text));
            OPENSSL_free(text);
        }
        return out;
    }
    // The first common name wins. The organization is used when there is no common name or it
    // cannot be converted, and without either the result is empty.
    for (int nid : {NID_commonName, NID_organizationName}) {
        int at = X509_NAME_get_index_by_NID(name, nid, -1);
        if (at < 0)
            continue;
        unsigned char* text = nullptr;
        if (ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at))) >= 0) {
            out = Utf8ToWide(reinterpret_cast<char*>(text));
            OPENSSL_free(text);
            return out;
        }
    }
    return out;
}

}  // namespace

// JudgeFile decides, and this function wraps its result in the Windows structures. A caller that
// asks for VERIFY reads the signer through the WTHelper functions and then calls again with CLOSE
// to free the state.
LONG WINAPI WinVerifyTrust(HWND, GUID* pgActionID, LPVOID pWVTData) {
    auto* data = static_cast<WINTRUST_DATA*>(pWVTData);
    if (!pgActionID || std::memcmp(pgActionID, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0 ||
        !data || data->cbStruct != sizeof(WINTRUST_DATA))
        return TRUST_E_PROVIDER_UNKNOWN;
    // Comes before the file check, because closing needs only the handle. A null handle or one
    // with another tag frees nothing and still returns 0.
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        if (auto* state = Object<StateObject>(data->hWVTStateData, kStateMagic)) {
            CertFreeCertificateContext(state->context);
            state->magic = 0;
            delete state;
        }
        data->hWVTStateData = nullptr;
        return 0;
    }
    if (data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile)
        return TRUST_E_PROVIDER_UNKNOWN;
    FileTrust trust;
    JudgeFile(data->pFile->pcwszFilePath, trust);
    // The list is not needed here. trust.signer has a reference of its own and stays valid for
    // MakeCertContext below.
    for (X509* cert : trust.certs)
        X509_free(cert);
    // Only a trusted file gets a state. In other cases hWVTStateData keeps the caller's value, so
    // it should start as null if a CLOSE is to follow.
    if (trust.result == 0 && data->dwStateAction == WTD_STATEACTION_VERIFY) {
        auto state = new StateObject;
        state->context = MakeCertContext(trust.signer.get());
        state->cert = {sizeof(CRYPT_PROVIDER_CERT), state->context};
        state->signer = {sizeof(CRYPT_PROVIDER_SGNR), 1, &state->cert};
        state->data = {sizeof(CRYPT_PROVIDER_DATA), 1, &state->signer};
        data->hWVTStateData = state;
    }
    SetLastError(trust.result == 0 ? ERROR_SUCCESS : static_cast<DWORD>(trust.result));
    return trust.result;
}

// The result points into the state object and is valid until the CLOSE call deletes it.
CRYPT_PROVIDER_DATA* WINAPI WTHelperProvDataFromStateData(HANDLE hStateData) {
    auto* state = Object<StateObject>(hStateData, kStateMagic);
    return state ? &state->data : nullptr;
}

// WinVerifyTrust fills in one signer, so index 0 succeeds and 1 already gives null.
CRYPT_PROVIDER_SGNR* WINAPI WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData, DWORD idxSigner,
                                                           BOOL, DWORD) {
    if (!pProvData || idxSigner >= pProvData->csSigners)
        return nullptr;
    return &pProvData->pasSigners[idxSigner];
}

// The chain holds the signer's certificate alone, without its issuers.
CRYPT_PROVIDER_CERT* WINAPI WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSgnr, DWORD idxCert) {
    if (!pSgnr || idxCert >= pSgnr->csCertChain)
        return nullptr;
    return &pSgnr->pasCertChain[idxCert];
}

BOOL WINAPI CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                             DWORD dwExpectedFormatTypeFlags, DWORD, DWORD* pdwMsgAndCertEncodingType,
                             DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore,
                             HCRYPTMSG* phMsg, const void** ppvContext) {
    if (dwObjectType != CERT_QUERY_OBJECT_FILE || !pvObject ||
        !(dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) ||
        !(dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    // trust.result is not looked at: a PE whose signature fails to verify still yields its store
    // and message. Whether the file is trusted is for WinVerifyTrust to say.
    FileTrust trust;
    JudgeFile(static_cast<LPCWSTR>(pvObject), trust);
    // The references move into the store before the first return below, so the failing paths
    // release them too.
    auto store = std::make_unique<StoreObject>();
    for (X509* cert : trust.certs)
        store->certs.emplace_back(cert);  // takes the reference
    auto message = std::make_unique<MessageObject>();
    if (trust.signature) {
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(trust.signature.get());
        PKCS7_SIGNER_INFO* first = signers && sk_PKCS7_SIGNER_INFO_num(signers) > 0
                                       ? sk_PKCS7_SIGNER_INFO_value(signers, 0)
                                       : nullptr;
        if (!first) {
            SetLastError(static_cast<DWORD>(CRYPT_E_NO_MATCH));
            return FALSE;
        }
        // Issuer and serial number together identify the signer's certificate, which a caller then
        // looks up in the store.
        message->issuer = Der(first->issuer_and_serial->issuer);
        message->serial = SerialLittleEndian(first->issuer_and_serial->serial);
    } else if (trust.packaged) {
        message->issuer = Der(X509_get_issuer_name(trust.signer.get()));
        message->serial = SerialLittleEndian(X509_get0_serialNumber(trust.signer.get()));
    } else {
        SetLastError(static_cast<DWORD>(CRYPT_E_NO_MATCH));
        return FALSE;
    }
    if (pdwMsgAndCertEncodingType)
        *pdwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (pdwContentType)
        *pdwContentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (pdwFormatType)
        *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
    if (ppvContext)
        *ppvContext = nullptr;
    // Ownership passes to the caller, who ends it with CertCloseStore and CryptMsgClose. When an
    // output pointer is null, the unique_ptr frees that object on return.
    if (phCertStore)
        *phCertStore = store.release();
    if (phMsg)
        *phMsg = message.release();
    return TRUE;
}

// Meant to be called twice: a null pvData gets the size, the second call the data. A buffer that
// is too small also gets the size, with ERROR_MORE_DATA.
BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                             DWORD* pcbData) {
    auto* message = Object<MessageObject>(hCryptMsg, kMessageMagic);
    if (!message || !pcbData || dwParamType != CMSG_SIGNER_INFO_PARAM) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    if (dwIndex != 0) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return FALSE;
    }
    // The buffer holds the structure, then the issuer, then the serial. With 60 and 16 bytes it
    // needs 76 beyond the structure, and the serial starts at tail + 60.
    const DWORD needed =
        static_cast<DWORD>(sizeof(CMSG_SIGNER_INFO) + message->issuer.size() + message->serial.size());
    if (!pvData) {
        *pcbData = needed;
        return TRUE;
    }
    if (*pcbData < needed) {
        *pcbData = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    auto* info = static_cast<CMSG_SIGNER_INFO*>(pvData);
    BYTE* tail = static_cast<BYTE*>(pvData) + sizeof(CMSG_SIGNER_INFO);
    std::memcpy(tail, message->issuer.data(), message->issuer.size());
    std::memcpy(tail + message->issuer.size(), message->serial.data(), message->serial.size());
    info->dwVersion = 1;
    // Both blobs point into the caller's own buffer, so they outlive the message but break if the
    // buffer is moved.
    info->Issuer = {static_cast<DWORD>(message->issuer.size()), tail};
    info->SerialNumber = {static_cast<DWORD>(message->serial.size()), tail + message->issuer.size()};
    *pcbData = needed;
    return TRUE;
}

// Closing null succeeds; a handle with another tag gives FALSE.
BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) {
    auto* message = Object<MessageObject>(hCryptMsg, kMessageMagic);
    if (!message)
        return hCryptMsg == nullptr;
    message->magic = 0;
    delete message;
    return TRUE;
}

// The previous context is ignored, so a repeated call finds the same first match again. The result
// is a new context that the caller must free, and it stays valid after the store is closed.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                                 const void* pvFindPara, PCCERT_CONTEXT) {
    auto* store = Object<StoreObject>(hCertStore, kStoreMagic);
    const auto* wanted = static_cast<const CERT_INFO*>(pvFindPara);
    if (!store || dwFindType != CERT_FIND_SUBJECT_CERT || !wanted) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const Bytes issuer(wanted->Issuer.pbData, wanted->Issuer.pbData + wanted->Issuer.cbData);
    const Bytes serial(wanted->SerialNumber.pbData,
                       wanted->SerialNumber.pbData + wanted->SerialNumber.cbData);
    for (const X509Ptr& cert : store->certs) {
        // Both sides must be in the same form, DER for the issuer and little-endian for the
        // serial, as CryptMsgGetParam hands them out.
        if (Der(X509_get_issuer_name(cert.get())) == issuer &&
            SerialLittleEndian(X509_get0_serialNumber(cert.get())) == serial)
            return MakeCertContext(cert.get());
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

// Deletes the object outright, without counting, so each context is to be freed once. The pointer
// must come from MakeCertContext; null is accepted.
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext)
        delete reinterpret_cast<const CertObject*>(pCertContext);
    return TRUE;
}

// Contexts found in the store hold references of their own and survive this call.
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD) {
    auto* store = Object<StoreObject>(hCertStore, kStoreMagic);
    if (!store)
        return hCertStore == nullptr;
    store->magic = 0;
    delete store;
    return TRUE;
}

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD, void*, LPWSTR pszNameString,
                                DWORD cchNameString) {
    std::wstring name;
    if (pCertContext) {
        const auto* object = reinterpret_cast<const CertObject*>(pCertContext);
        X509_NAME* subject = X509_get_subject_name(object->x509.get());
        if (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE)
            name = NameEntries(subject, false);
        else if (dwType == CERT_NAME_RDN_TYPE)
            name = NameEntries(subject, true);
    }
    // Counts the terminator, so a null context or a type not handled above gives 1 for the empty
    // name.
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!pszNameString || cchNameString == 0)
        return needed;
    // Cuts the name to leave room for the terminator: "Debian" in a buffer of 4 becomes "Deb" and
    // returns 4, while the size query returns 7.
    const DWORD copied = std::min<DWORD>(cchNameString - 1, static_cast<DWORD>(name.size()));
    std::wmemcpy(pszNameString, name.data(), copied);
    pszNameString[copied] = 0;
    return copied + 1;
}
