// MqttClient publish-and-receive throughput against raw Paho code with identical settings,
// on a private mosquitto: QoS 0, 1 and 2, 50k messages of 64 bytes each.
// bench_mqtt [messages [rounds]] changes the count and the rounds, for a quick look.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/mqtt/MqttClientRoundTrip.h"
#include "bench/mqtt/RawPahoRoundTrip.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/SideBySide.h"

using namespace tavio::bench;

// Compares both runs at QoS 0, 1 and 2 against one broker. For each it prints SideBySide's time
// ratio and the throughput ratio derived from it. The exit code is 0 whenever all runs finish,
// whether the goal is met or not, and 1 on any exception.
int main(int argc, char** argv) {
    try {
        // Optional arguments are the message count and the rounds, defaulting to 50000 and 9.
        // atoll and atoi give 0 for text that is not a number.
        const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 50000;
        const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
        const auto broker = makeBenchBroker();
        const SideBySide sideBySide(rounds);
        std::printf("Time ratio MqttClient / raw Paho (lower is better); throughput ratio = 1 / time ratio, "
                    "goal >= 0.95\n");
        bool met = true;
        for (const int qos : {0, 1, 2}) {
            RoundTripSettings settings;
            settings.host = tavio::test::MosquittoBroker::host();
            settings.port = broker.port();
            settings.qos = qos;
            settings.count = count;
            const double timeRatio = sideBySide.run({"MqttClient publish+receive " + std::to_string(count) +
                                                         " x 64 B, QoS " + std::to_string(qos),
                                                     "s",
                                                     [&] { return mqttClientRoundTrip(settings); },
                                                     [&] { return rawPahoRoundTrip(settings); }});
            // Throughput ratio is the inverse of the time ratio. A time ratio of 1.04 gives about
            // 0.962, which meets the 0.95 goal. A time ratio of zero or less counts as 0, a miss.
            const double throughputRatio = timeRatio > 0 ? 1 / timeRatio : 0;
            // A single QoS level below the goal makes the final verdict "NOT met".
            met = met && throughputRatio >= 0.95;
            std::printf("    throughput ratio %.3f (goal >= 0.95)\n", throughputRatio);
            std::fflush(stdout);
        }
        std::printf("MqttClient throughput goal %s\n", met ? "met" : "NOT met");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_mqtt: %s\n", error.what());
        return 1;
    }
}
