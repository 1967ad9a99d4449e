#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace tavio::test {

// A certificate authority made for one test with the openssl command, and server certificates
// that it signs. Files are PEM, in a private temporary folder.
class TestCertificates {
public:
    TestCertificates();

    const std::filesystem::path& caFile() const { return caFile_; }
    // A key and a certificate signed by this authority for the given subjectAltName
    // (for example "IP:127.0.0.1" or "DNS:other.example").
    struct Server {
        std::filesystem::path certFile;
        std::filesystem::path keyFile;
    };
    Server issueServer(const std::string& name, const std::string& subjectAltName) const;

private:
    TempDir dir_;
    std::filesystem::path caFile_;
    std::filesystem::path caKeyFile_;
};

}  // namespace tavio::test
