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

// The DER bytes of the first certificate of a PEM file; empty when there is none.
std::vector<std::uint8_t> CertificateDer(const std::filesystem::path& pem);

}  // namespace zl::test
