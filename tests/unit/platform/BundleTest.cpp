/*
 * Tests Bundle and Sandbox against temporary directories. Info.plist in the bundle path gives the
 * info dictionary and identifier, and pathForResource resolves only regular files inside the
 * bundle. Sandbox makes Library under the chosen home, and valueMadeOnce keeps a value from its
 * first making.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/TempDir.h"

using platform::foundation::Bundle;
using platform::foundation::PropertyList;
using platform::foundation::Sandbox;
using Json = nlohmann::ordered_json;

TEST(Bundle, InfoDictionaryIdentifierAndResources) {
    tavio::test::TempDir bundle;
    ASSERT_TRUE(PropertyList::writeFileAtomically(bundle / "Info.plist",
                                                  Json{{"CFBundleIdentifier", "com.example.app"}, {"CFBundleVersion", "7"}}));
    std::ofstream(bundle / "TavioSDK.plist") << "x";
    std::filesystem::create_directory(bundle / "www");
    Bundle::setMainBundlePath(bundle.path());

    const auto& main = Bundle::mainBundle();
    EXPECT_EQ(main.bundlePath(), bundle.path());
    EXPECT_EQ(main.infoDictionary()["CFBundleVersion"], "7");
    EXPECT_EQ(main.bundleIdentifier(), "com.example.app");
    EXPECT_EQ(main.pathForResource("TavioSDK", "plist"), bundle / "TavioSDK.plist");
    // An absent file gives no path at all, rather than a path that doesn't exist.
    EXPECT_FALSE(main.pathForResource("TavioSDK_Push_PlugIn", "plist"));
    EXPECT_FALSE(main.pathForResource("www", ""));          // a folder is not a resource file
    EXPECT_FALSE(main.pathForResource("../etc/passwd", ""));  // nothing outside the bundle
}

TEST(Bundle, MissingInfoPlistGivesAnEmptyDictionary) {
    tavio::test::TempDir bundle;
    Bundle::setMainBundlePath(bundle.path());
    // Without Info.plist the dictionary is an empty object and the identifier is empty, with no
    // error.
    EXPECT_EQ(Bundle::mainBundle().infoDictionary(), Json::object());
    EXPECT_EQ(Bundle::mainBundle().bundleIdentifier(), "");
}

TEST(Sandbox, LibraryIsMadeUnderTheGivenHome) {
    tavio::test::TempDir home;
    Sandbox::setHome(home / "h");
    EXPECT_EQ(Sandbox::home(), home / "h");
    EXPECT_EQ(Sandbox::libraryDirectory(), home / "h" / "Library");
    // libraryDirectory creates the folder, not only its path.
    EXPECT_TRUE(std::filesystem::is_directory(home / "h" / "Library"));
}

TEST(Sandbox, ValueMadeOnceIsKeptAndMadeOnlyOnce) {
    tavio::test::TempDir home;
    Sandbox::setHome(home.path());
    int made = 0;
    const auto make = [&made] { return "value-" + std::to_string(++made); };
    EXPECT_EQ(Sandbox::valueMadeOnce("thing", make), "value-1");
    // The second call returns the stored value without calling make again.
    EXPECT_EQ(Sandbox::valueMadeOnce("thing", make), "value-1");
    EXPECT_EQ(made, 1);
}
