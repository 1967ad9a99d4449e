#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// TLS options of a connect. A new object checks the broker's certificate chain and host name;
// turning enableServerCertAuth off disables both. Absent texts take the TLS library's defaults.
class SSLOptions {
public:
    bool enableServerCertAuth() const { return enableServerCertAuth_; }
    void setEnableServerCertAuth(bool enable) { enableServerCertAuth_ = enable; }

    const std::optional<std::string>& enabledCipherSuites() const { return enabledCipherSuites_; }
    void setEnabledCipherSuites(std::optional<std::string> suites) { enabledCipherSuites_ = std::move(suites); }

    // PEM file of the client's certificate chain.
    const std::optional<std::string>& keyStore() const { return keyStore_; }
    void setKeyStore(std::optional<std::string> path) { keyStore_ = std::move(path); }

    // PEM file of the trusted authorities; none: the system's default locations.
    const std::optional<std::string>& trustStore() const { return trustStore_; }
    void setTrustStore(std::optional<std::string> path) { trustStore_ = std::move(path); }

    // PEM file of the client's private key; none: the key store file.
    const std::optional<std::string>& privateKey() const { return privateKey_; }
    void setPrivateKey(std::optional<std::string> path) { privateKey_ = std::move(path); }

    const std::optional<std::string>& privateKeyPassword() const { return privateKeyPassword_; }
    void setPrivateKeyPassword(std::optional<std::string> password) { privateKeyPassword_ = std::move(password); }

    // Client key (DER) and certificate (DER) held in memory. The MQTT library cannot take
    // them; a connect that would need them (no key store given) is refused.
    const std::optional<std::vector<std::uint8_t>>& pkey() const { return pkey_; }
    void setPkey(std::optional<std::vector<std::uint8_t>> der) { pkey_ = std::move(der); }
    const std::optional<std::vector<std::uint8_t>>& x509() const { return x509_; }
    void setX509(std::optional<std::vector<std::uint8_t>> der) { x509_ = std::move(der); }

private:
    bool enableServerCertAuth_ = true;
    std::optional<std::string> enabledCipherSuites_;
    std::optional<std::string> keyStore_;
    std::optional<std::string> trustStore_;
    std::optional<std::string> privateKey_;
    std::optional<std::string> privateKeyPassword_;
    std::optional<std::vector<std::uint8_t>> pkey_;
    std::optional<std::vector<std::uint8_t>> x509_;
};
