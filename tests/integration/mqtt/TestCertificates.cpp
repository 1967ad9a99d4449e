/*
 * Creates a throwaway certificate authority and server certificates by running the openssl command
 * in a subprocess, and keeps every file in the object's temporary folder. The constructor makes
 * the self-signed CA key and certificate. issueServer then writes a subjectAltName extension file,
 * generates a key and a signing request, and signs that request with the CA. Each openssl run logs
 * to its own file, and a non-zero exit throws runtime_error naming that log.
 */
#include "tests/integration/mqtt/TestCertificates.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/Subprocess.h"

namespace tavio::test {

namespace {

void runOpenssl(const std::vector<std::string>& arguments, const std::filesystem::path& logFile) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Subprocess::Options options;
    options.outputFile = logFile.string();
    Subprocess process(argv, options);
    if (process.wait() != 0) throw std::runtime_error("openssl failed; see " + logFile.string());
}

}  // namespace

// caFile_ and caKeyFile_ are built from dir_, which works because dir_ is declared first in the
// class and so is constructed first.
TestCertificates::TestCertificates() : caFile_(dir_ / "ca.pem"), caKeyFile_(dir_ / "ca.key") {
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", "/CN=Test CA", "-keyout", caKeyFile_.string(), "-out", caFile_.string()},
               dir_ / "ca.log");
}

TestCertificates::Server TestCertificates::issueServer(const std::string& name,
                                                       const std::string& subjectAltName) const {
    Server server{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    const auto request = dir_ / (name + ".csr");
    const auto extensions = dir_ / (name + ".ext");
    // The ofstream is a temporary that closes at the end of the statement, so the extension file
    // is complete before openssl reads it.
    std::ofstream(extensions) << "subjectAltName=" << subjectAltName << "\n";
    runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                "/CN=" + name, "-keyout", server.keyFile.string(), "-out", request.string()},
               dir_ / (name + ".log"));
    runOpenssl({"x509", "-req", "-in", request.string(), "-CA", caFile_.string(), "-CAkey", caKeyFile_.string(),
                "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", server.certFile.string()},
               dir_ / (name + ".sign.log"));
    return server;
}

}  // namespace tavio::test
