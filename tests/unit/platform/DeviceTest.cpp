/*
 * Checks the device facade: the vendor identifier must look like an upper-case UUID, stay the same
 * on repeated calls within one sandbox home, differ in another home and come back unchanged with
 * the first home, while the host facts and the multitasking answer can be read and set.
 */
#include <regex>

#include <gtest/gtest.h>

#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Device.h"
#include "tests/support/TempDir.h"

using platform::foundation::Sandbox;
using platform::uikit::Device;

TEST(Device, VendorIdentifierIsAnUpperCaseUuidKeptPerHome) {
    tavio::test::TempDir first;
    tavio::test::TempDir second;
    auto& device = Device::currentDevice();
    Sandbox::setHome(first.path());
    const auto id = device.identifierForVendor();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
    EXPECT_EQ(device.identifierForVendor(), id);
    Sandbox::setHome(second.path());
    EXPECT_NE(device.identifierForVendor(), id);
    // Getting the same value back after switching homes shows that the identifier follows the home
    // and not the last call made.
    Sandbox::setHome(first.path());
    EXPECT_EQ(device.identifierForVendor(), id);
}

TEST(Device, HostFactsAndMultitaskingAnswer) {
    auto& device = Device::currentDevice();
    EXPECT_EQ(device.systemName(), "Linux");
    EXPECT_FALSE(device.systemVersion().empty());
    EXPECT_FALSE(device.model().empty());
    EXPECT_EQ(device.multitaskingAnswer(), true);
    device.setMultitaskingAnswer(std::nullopt);
    EXPECT_EQ(device.multitaskingAnswer(), std::nullopt);
}
