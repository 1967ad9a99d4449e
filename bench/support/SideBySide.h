#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Runs a measured program and its reference in alternating rounds, so that both see the same
// machine load, and prints the ratio of their medians. Lower is better for every figure here
// (seconds, CPU seconds, bytes); a throughput is given as the time for a fixed amount of work.
class SideBySide {
public:
    struct Figure {
        std::string name;
        std::string unit;
        std::function<double()> subject;
        std::function<double()> reference;
    };

    explicit SideBySide(int rounds = 5) : rounds_(std::max(rounds, 1)) {}

    // Measures one figure and prints "name: ratio (subject median vs reference median unit)".
    // The ratio is the median of each round's own ratio: the two runs of a round see nearly the
    // same machine, so a load that comes and goes over minutes cancels out of it.
    double run(const Figure& figure) const {
        std::vector<double> subject;
        std::vector<double> reference;
        std::vector<double> ratios;
        for (int round = 0; round < rounds_; ++round) {
            // Swap the order every round so that neither side always runs on a warm machine.
            if (round % 2 == 0) {
                subject.push_back(figure.subject());
                reference.push_back(figure.reference());
            } else {
                reference.push_back(figure.reference());
                subject.push_back(figure.subject());
            }
            if (reference.back() > 0) ratios.push_back(subject.back() / reference.back());
        }
        const double ratio = median(ratios);
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-60s %6.2fx  (%.4g vs %.4g %s, median of %d; rounds %.2f-%.2fx)\n", figure.name.c_str(), ratio,
                    median(subject), median(reference), figure.unit.c_str(), rounds_,
                    ratios.empty() ? 0 : *lowest, ratios.empty() ? 0 : *highest);
        std::fflush(stdout);
        return ratio;
    }

    static double median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

private:
    int rounds_;
};
