#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zl::test {

// Writes a self-signed certificate and key (EC P-256) for the given subjectAltName entries,
// e.g. "IP:127.0.0.1". Made with the openssl command.
bool MakeSelfSignedCertificate(const std::filesystem::path& certificate,
                               const std::filesystem::path& key, const std::string& altNames);

// Two different self-signed certificates for 127.0.0.1 in the folder, "first.pem" and
// "second.pem", each with its key beside it ("first.key", "second.key").
struct LoopbackCertificates {
    std::filesystem::path first;
    std::filesystem::path second;
};
bool MakeLoopbackCertificates(const std::filesystem::path& folder, LoopbackCertificates& out);

// The DER bytes of the first certificate of a PEM file; empty when there is none.
std::vector<std::uint8_t> CertificateDer(const std::filesystem::path& pem);

}  // namespace zl::test
