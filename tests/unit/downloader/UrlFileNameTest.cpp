#include "Classes/UrlFileName.h"

#include <gtest/gtest.h>

TEST(UrlFileName, TakesTheLastPieceAndRefusesNamesThatAreNotAFile) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://host/a/b/archive.zip", "archive.zip"},
        {"http://host/img/f.png?v=2", "f.png?v=2"},
        {"http://host/x#frag", "x#frag"},
        {"http://host/a/", std::nullopt},
        {"", std::nullopt},
        {"http://host/a/..", std::nullopt},
        {"http://host/a/.", std::nullopt},
        {"http://host/%2e%2e", "%2e%2e"},  // stays escaped: a plain name in the folder
        {std::string("http://host/a\0b", 15), std::nullopt},
        {"archive.zip", "archive.zip"},
        // The form of the file writer's temporary files, which a start removes; names near it stay.
        {"http://host/.tavio-partial-abcdefghij", std::nullopt},
        {"http://host/.tavio-partial-abcdefghij.zip", ".tavio-partial-abcdefghij.zip"},
        {"http://host/.tmp-abcdefghij", ".tmp-abcdefghij"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(UrlFileName::of(url), expected) << url;
    }
}
