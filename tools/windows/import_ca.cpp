// import_ca.exe: trusts one PEM certificate, read from standard input, in this
// machine's LocalMachine Root store. Used only to make the Wine test prefix
// trust the test run's own CA (tools/wine-prefix.d/10-test-ca.sh); the
// product has no such switch.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  std::string pem;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) pem.append(buf, n);

  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    std::fprintf(stderr, "import_ca: no PEM certificate on standard input (error %lu)\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr)) {
    std::fprintf(stderr, "import_ca: cannot decode the certificate (error %lu)\n", GetLastError());
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) {
    std::fprintf(stderr, "import_ca: cannot open the LocalMachine Root store (error %lu)\n", GetLastError());
    return 1;
  }
  const BOOL added =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                       nullptr);
  const DWORD code = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "import_ca: cannot add the certificate (error %lu)\n", code);
    return 1;
  }
  std::printf("import_ca: certificate added to LocalMachine\\Root\n");
  return 0;
}
