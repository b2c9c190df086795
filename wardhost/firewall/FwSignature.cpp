// The signature check of program images, cached by path and content CRC, and the signer's name.
#include <windows.h>
#include <wintrust.h>

#include <boost/crc.hpp>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "qcl/ComponentLoggers.h"
#include "qcl/Handles.h"
#include "wardhost/firewall/FwCore.h"

namespace Firewall {

bool VerifyFileSignature(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(WINTRUST_FILE_INFO);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(WINTRUST_DATA);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // IGNORE keeps no state after the call, so no closing call is needed. The caller gets only a
    // yes or no, with no access to the signer.
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    data.dwProvFlags = WTD_SAFER_FLAG;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(nullptr, &action, &data) == 0;
}

// Reads the signer from the signature embedded in the file and does not verify it; that is the
// work of VerifyFileSignature. A file with no embedded signature returns false.
bool ReadSignerInfo(SignerInfo& info, const std::wstring& path) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store,
                          &message, nullptr))
        return false;
    DWORD size = 0;
    std::vector<BYTE> buffer;
    // The first call only asks for the size, the second fills the buffer.
    bool read = CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size);
    if (read) {
        buffer.resize(size);
        read = CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size);
    }
    if (read) {
        // The issuer and serial number in this structure point into buffer, and wanted copies just
        // those pointers, so buffer must outlive the search.
        const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
        CERT_INFO wanted{};
        wanted.Issuer = signer->Issuer;
        wanted.SerialNumber = signer->SerialNumber;
        // The store may hold the whole chain; issuer and serial number together pick out the
        // signer's own certificate.
        if (PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                             0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
            DWORD length = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
            if (length != 0) {
                std::vector<wchar_t> name(length);
                CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
                info.subjectName = name.data();
            }
            CertFreeCertificateContext(cert);
        }
    }
    CertCloseStore(store, 0);
    CryptMsgClose(message);
    // True means the signer record was read. If its certificate was not in the store, subjectName
    // keeps the value the caller passed in.
    return read;
}

// Returns the CRC-32 of the content as uppercase hex without leading zeros. An empty string means
// the file could not be opened, whereas an empty file gives "0".
std::wstring CFwCore::GetFileHash(const std::wstring& path) {
    // Full sharing lets the open succeed while others hold the file for writing or deletion, if
    // they share reading.
    QCL::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || file.Get() == INVALID_HANDLE_VALUE)
        return L"";
    boost::crc_32_type crc;
    char block[4096];
    DWORD read = 0;
    while (ReadFile(file.Get(), block, sizeof block, &read, nullptr) && read > 0)
        crc.process_bytes(block, read);
    wchar_t text[32];
    std::swprintf(text, 32, L"%X", crc.checksum());
    return text;
}

bool CFwCore::IsFileSigned(const std::wstring& path) {
    // Lowercasing gives one cache entry for all spellings of a path that differ only in case. The
    // file itself is opened by the path as passed.
    std::wstring key = path;
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(std::towlower(c));
    const std::wstring hash = GetFileHash(path);
    QCL_LOG_DEBUG(GetLogger(), "File hash calculated: " << hash);
    if (!hash.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_signCache.find(key);
        // The entry counts only while the content has the same CRC; a changed file is verified
        // again and its entry overwritten.
        if (it != m_signCache.end() && _wcsicmp(it->second.hash.c_str(), hash.c_str()) == 0)
            return it->second.isSigned;
    }
    QCL_LOG_DEBUG(GetLogger(), "Checking digital signature");
    // Verification runs without m_lock, so a slow check does not block other lookups. Two threads
    // may verify the same file at once, and the later one overwrites the entry.
    const bool isSigned = VerifyFileSignature(path);
    QCL_LOG_DEBUG(GetLogger(), "Digital signature status: " << (isSigned ? "SIGNED" : "NOT SIGNED"));
    // Without a hash the result could not be tied to any content, so it is returned but not
    // cached.
    if (!hash.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_signCache[key] = SignCacheEntry{hash, isSigned};
        // Done under the same lock as the map write, so the storage receives entries in the order
        // the map does.
        m_storage->AddToSignCache(key, hash, isSigned);
    }
    return isSigned;
}

}  // namespace Firewall
