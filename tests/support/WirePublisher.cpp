/*
 * Runs mosquitto_pub as a separate process so that tests can put messages on the broker without
 * going through the code under test. Each call starts one publisher, streams the payload to its
 * standard input when there is any, closes that input so the client sees the end of the message,
 * and waits for the process to exit. A non-zero exit status becomes an exception naming the topic.
 */
#include "tests/support/WirePublisher.h"

#include <unistd.h>

#include <stdexcept>

#include "tests/support/Subprocess.h"

namespace tavio::test {

void wirePublish(const MosquittoBroker& broker, const std::string& topic, const std::vector<std::uint8_t>& payload,
                 int qos, bool retained) {
    std::vector<std::string> argv{"mosquitto_pub", "-h", MosquittoBroker::host(), "-p", std::to_string(broker.port()),
                                  "-t", topic, "-q", std::to_string(qos)};
    if (retained) argv.push_back("-r");
    // An empty payload cannot be sent through stdin, so it goes as -n, and no stdin pipe is
    // opened.
    if (payload.empty()) {
        argv.push_back("-n");  // a zero-length message
    } else {
        argv.push_back("-s");  // payload from stdin, bytes as they are
    }
    Subprocess::Options options;
    options.pipeStdin = !payload.empty();
    Subprocess publisher(argv, options);
    if (!payload.empty()) {
        std::size_t written = 0;
        // Loops because write may take only part of the buffer; it stops early if a write returns
        // zero or an error.
        while (written < payload.size()) {
            const ssize_t n = ::write(publisher.stdinFd(), payload.data() + written, payload.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // Closing stdin marks the end of the payload; until then the publisher would keep waiting
        // for more bytes.
        publisher.closeStdin();
    }
    if (publisher.wait() != 0) throw std::runtime_error("mosquitto_pub failed for topic " + topic);
}

void wirePublish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload, int qos,
                 bool retained) {
    wirePublish(broker, topic, std::vector<std::uint8_t>(payload.begin(), payload.end()), qos, retained);
}

void wirePublishLines(const MosquittoBroker& broker, const std::string& topic, const std::vector<std::string>& lines,
                      int qos) {
    Subprocess::Options options;
    options.pipeStdin = true;
    // With -l each input line is published as its own message, so lines {"a","b"} become the text
    // "a\nb\n" and two messages on the topic.
    Subprocess publisher({"mosquitto_pub", "-h", MosquittoBroker::host(), "-p", std::to_string(broker.port()), "-t",
                          topic, "-q", std::to_string(qos), "-l"},
                         options);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(publisher.stdinFd(), text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    publisher.closeStdin();
    if (publisher.wait() != 0) throw std::runtime_error("mosquitto_pub failed for topic " + topic);
}

}  // namespace tavio::test
