// Property lists read from disk: the bundle's and the preferences file, XML or binary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"

using platform::foundation::ConsoleLog;
using platform::foundation::PropertyList;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ConsoleLog::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    // Whatever was read and is written back (user defaults do that) must read again.
    const auto xml = PropertyList::toXml(*value);
    if (!xml) return 0;
    const auto again = PropertyList::parse(*xml);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->type() == value->type());
    return 0;
}
