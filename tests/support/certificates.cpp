/*
 * Makes short-lived self-signed certificates by running the openssl command as a child process,
 * and reads them back as DER through the OpenSSL library. The loopback pair calls the single maker
 * twice and stops at the first failure, so both paths in the result can be filled in while the
 * files are missing.
 */
#include "tests/support/certificates.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <algorithm>
#include <cstdio>

#include "tests/support/child_process.h"

namespace zl::test {

namespace fs = std::filesystem;

bool MakeSelfSignedCertificate(const fs::path& certificate, const fs::path& key,
                               const std::string& altNames) {
    ChildProcess openssl;
    const fs::path log = certificate.string() + ".log";
    int status = -1;
    // Three things must hold in turn: the command started, it ended within 20 seconds, and its raw
    // wait status is 0, meaning a plain exit with code 0.
    return openssl.Start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                          certificate.string(), "-days", "2", "-subj", "/CN=zephlow test",
                          "-addext", "subjectAltName=" + altNames},
                         log) &&
           openssl.WaitForExit(std::chrono::seconds(20), &status) && status == 0;
}

std::vector<std::uint8_t> CertificateDer(const fs::path& pem) {
    std::vector<std::uint8_t> der;
    if (FILE* file = std::fopen(pem.c_str(), "r")) {
        if (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            unsigned char* bytes = nullptr;
            const int length = i2d_X509(certificate, &bytes);
            // On an encoding error the length is negative and no buffer was allocated, so clamping
            // to 0 yields an empty result.
            der.assign(bytes, bytes + std::max(length, 0));
            OPENSSL_free(bytes);
            X509_free(certificate);
        }
        std::fclose(file);
    }
    return der;
}

bool MakeLoopbackCertificates(const std::filesystem::path& folder, LoopbackCertificates& out) {
    out.first = folder / "first.pem";
    out.second = folder / "second.pem";
    return MakeSelfSignedCertificate(out.first, folder / "first.key", "IP:127.0.0.1") &&
           MakeSelfSignedCertificate(out.second, folder / "second.key", "IP:127.0.0.1");
}

}  // namespace zl::test
