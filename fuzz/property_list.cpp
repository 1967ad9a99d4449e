// Property lists read from disk: the bundle's and the preferences file, XML or binary.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"

using platform::foundation::ConsoleLog;
using platform::foundation::PropertyList;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ConsoleLog::setEchoToStderr(false);
    return 0;
}

namespace {

// Whether the value holds more than limit values, itself and everything in it counted.
bool holdsMoreThan(const nlohmann::ordered_json& value, std::size_t limit) {
    std::vector<const nlohmann::ordered_json*> pending{&value};
    std::size_t count = 0;
    while (!pending.empty()) {
        const auto* next = pending.back();
        pending.pop_back();
        if (++count > limit) return true;
        if (next->is_structured()) {
            for (const auto& item : *next) pending.push_back(&item);
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    // A few hundred bytes of binary list may stand for a million values once shared objects are
    // copied: reading that is what this harness is for; writing and reading it again as XML
    // under the sanitizers would take minutes.
    if (holdsMoreThan(*value, 10'000)) return 0;
    // Whatever was read and is written back (user defaults do that) must read again.
    const auto xml = PropertyList::toXml(*value);
    if (!xml) return 0;
    const auto again = PropertyList::parse(*xml);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->type() == value->type());
    return 0;
}
