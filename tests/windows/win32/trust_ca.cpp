// Puts a certificate authority (a DER file) into the Wine prefix's machine-wide root store, so that
// Schannel trusts the development backend's certificate:
//   trust_ca.exe CA.der
// Only the tests need it: the launcher hands its extra authority to Schannel itself, which Windows
// takes, but Wine's crypt32 refuses the key-less PKCS#12 that Qt's Schannel backend makes of it.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        std::fputs("usage: trust_ca.exe CA.der\n", stderr);
        return 2;
    }
    FILE *file = _wfopen(argv[1], L"rb");
    if (!file) {
        std::fputs("trust_ca: cannot read the certificate\n", stderr);
        return 1;
    }
    std::vector<unsigned char> der;
    unsigned char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        der.insert(der.end(), buffer, buffer + got);
    std::fclose(file);

    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        std::fprintf(stderr, "trust_ca: cannot open the root store (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "trust_ca: the certificate was not added (%lu)\n", error);
        return 1;
    }
    return 0;
}
