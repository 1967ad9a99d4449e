/*
 * Tests AudioServices. createSystemSoundID gives a nonzero id, not the vibrate id, only for an
 * existing regular file, and leaves the out-parameter untouched on failure. playSystemSound
 * records every play and passes it to the installed player: vibrate is marked as vibration, a
 * created id carries its file, and an id never created plays with no file.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/audio/AudioServices.h"
#include "tests/support/TempDir.h"

using namespace platform::audio;

TEST(AudioServices, SoundsFromFilesVibrationAndTheRecord) {
    tavio::test::TempDir dir;
    std::ofstream(dir / "ding.caf") << "RIFF";

    SystemSoundID missing = 77;
    EXPECT_NE(AudioServices::createSystemSoundID(dir / "absent.caf", missing), NoErr);
    EXPECT_EQ(missing, 77u) << "a failed creation leaves the id alone";
    EXPECT_NE(AudioServices::createSystemSoundID(dir.path(), missing), NoErr) << "a folder is no sound file";

    SystemSoundID ding = 0;
    ASSERT_EQ(AudioServices::createSystemSoundID(dir / "ding.caf", ding), NoErr);
    EXPECT_NE(ding, 0u);
    EXPECT_NE(ding, SystemSoundID_Vibrate);

    std::vector<AudioServices::Play> heard;
    AudioServices::setPlayer([&](const AudioServices::Play& play) { heard.push_back(play); });
    AudioServices::playSystemSound(SystemSoundID_Vibrate);
    AudioServices::playSystemSound(ding);
    // 1007 was never created, yet it is still played and recorded, with an empty path.
    AudioServices::playSystemSound(1007);

    const std::vector<AudioServices::Play> expected{
        {SystemSoundID_Vibrate, true, {}}, {ding, false, dir / "ding.caf"}, {1007, false, {}}};
    EXPECT_EQ(AudioServices::plays(), expected);
    EXPECT_EQ(heard, expected);
}
