// Authenticode (WinTrust) and the CryptoAPI message and certificate calls that read a file's signer.
//
// Stand-in over OpenSSL. A PE file is trusted when its security directory holds a PKCS #7 SignedData
// whose Authenticode image digest (SHA-1 or SHA-256, over the file without its checksum, its
// certificate-table entry and the table) matches and whose signer chains to a trusted root: the system
// store (/etc/ssl/certs) plus the PEM bundle in HKLM "Software\Telvar Fullguard" "TrustedRoots" (the PEM
// text itself, or the path of a PEM file). Any other file is trusted, as signed by "Debian", when an
// installed Debian package lists it (dpkg's file lists, merged /usr taken into account) and the MD5 sum the
// package records matches; its "certificate" is a stand-in one whose subject is "CN=Debian". Left out:
// revocation, time stamps, catalogs, policies and every window; the provider flags are accepted and ignored.
#pragma once

#include "win/base.h"

// TRUST_E_NOSIGNATURE comes with the error codes.
#define TRUST_E_SUBJECT_NOT_TRUSTED ((LONG)0x800B0004L)
#define TRUST_E_PROVIDER_UNKNOWN ((LONG)0x800B0001L)
#define TRUST_E_BAD_DIGEST ((LONG)0x80096010L)
#define CERT_E_UNTRUSTEDROOT ((LONG)0x800B0109L)
#define CRYPT_E_NO_MATCH ((LONG)0x80092009L)
#define CRYPT_E_NOT_FOUND ((LONG)0x80092004L)

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_REVOKE_NONE 0
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0
#define WTD_STATEACTION_VERIFY 1
#define WTD_STATEACTION_CLOSE 2
#define WTD_SAFER_FLAG 0x100

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        WINTRUST_FILE_INFO* pFile;
        void* pOther;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
} WINTRUST_DATA, *PWINTRUST_DATA;

// {00AAC56B-CD44-11d0-8CC2-00C04FC295EE}
extern const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB, *PCRYPT_INTEGER_BLOB, *PCERT_NAME_BLOB;

// The two fields of a certificate that name it in a store.
typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;  // little-endian, as CryptoAPI keeps it
    CERT_NAME_BLOB Issuer;            // DER
    CERT_NAME_BLOB Subject;           // DER
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HANDLE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// The fields of a signer record that the callers read.
typedef struct _CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

typedef HANDLE HCERTSTORE;
typedef HANDLE HCRYPTMSG;

#define CERT_QUERY_OBJECT_FILE 0x00000001
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_FORMAT_BINARY 1
#define CERT_QUERY_FORMAT_FLAG_BINARY (1 << CERT_QUERY_FORMAT_BINARY)

#define CMSG_SIGNER_INFO_PARAM 6

#define CERT_FIND_SUBJECT_CERT 0x000B0000

#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_RDN_TYPE 2
#define CERT_X500_NAME_STR 3

// Provider data of a verification state.
typedef struct _CRYPT_PROVIDER_CERT {
    DWORD cbStruct;
    PCCERT_CONTEXT pCert;
} CRYPT_PROVIDER_CERT, *PCRYPT_PROVIDER_CERT;

typedef struct _CRYPT_PROVIDER_SGNR {
    DWORD cbStruct;
    DWORD csCertChain;
    CRYPT_PROVIDER_CERT* pasCertChain;  // the signer's certificate first
} CRYPT_PROVIDER_SGNR, *PCRYPT_PROVIDER_SGNR;

typedef struct _CRYPT_PROVIDER_DATA {
    DWORD cbStruct;
    DWORD csSigners;
    CRYPT_PROVIDER_SGNR* pasSigners;
} CRYPT_PROVIDER_DATA, *PCRYPT_PROVIDER_DATA;

// 0 when the file is trusted, else TRUST_E_NOSIGNATURE (no signature, not a packaged file, unreadable),
// TRUST_E_BAD_DIGEST (the file was changed after signing), CERT_E_UNTRUSTEDROOT (no chain to a trusted
// root) or TRUST_E_SUBJECT_NOT_TRUSTED (a signature that does not verify). With WTD_STATEACTION_VERIFY a
// trusted file's state is kept in hWVTStateData until WTD_STATEACTION_CLOSE; a WINTRUST_DATA of another
// size, or a choice other than a file path, gives TRUST_E_PROVIDER_UNKNOWN.
LONG WINAPI WinVerifyTrust(HWND hwnd, GUID* pgActionID, LPVOID pWVTData);
CRYPT_PROVIDER_DATA* WINAPI WTHelperProvDataFromStateData(HANDLE hStateData);
CRYPT_PROVIDER_SGNR* WINAPI WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData, DWORD idxSigner,
                                                           BOOL fCounterSigner, DWORD idxCounterSigner);
CRYPT_PROVIDER_CERT* WINAPI WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSgnr, DWORD idxCert);

// Only an embedded PKCS #7 signature of a file in binary form is known (a packaged file's stand-in too);
// the store holds the signature's certificates. Unsigned files fail with CRYPT_E_NO_MATCH.
BOOL WINAPI CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                             DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                             DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore,
                             HCRYPTMSG* phMsg, const void** ppvContext);
// CMSG_SIGNER_INFO_PARAM only; the record and the bytes it points to in one buffer.
BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                             DWORD* pcbData);
BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg);
// CERT_FIND_SUBJECT_CERT (issuer and serial number of a CERT_INFO) only.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                 DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// CERT_NAME_SIMPLE_DISPLAY_TYPE (the subject's CN, else its O, else its first name attribute) and
// CERT_NAME_RDN_TYPE with CERT_X500_NAME_STR ("CN=x, O=y", most specific first). The count, null included;
// 1 (an empty string) when there is nothing to give.
DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                LPWSTR pszNameString, DWORD cchNameString);
