/*
 * Checks the mixer on its own, without a scene or a sound source: decibel conversion, the tree of
 * groups, and the named parameters that drive their gains. Each test that needs a Mixer builds its
 * own, so no fader or ceiling carries over. In the standard layout MasterVolume drives Master and
 * Background drives Music. A parameter is written in decibels, turned into a gain and multiplied
 * along the parent chain by groupGain, while faderGain gives a group's own share. Refused calls
 * must leave the mixer as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/mixer.h"

namespace bv::audio {
namespace {

TEST(DbToGain, FollowsTheDecibelRuleDownToSilence) {
    struct Case {
        float dB;
        float gain;
    };
    // The rule is 10 to the power of dB / 20, so -20 dB gives 0.1 and +20 dB gives 10. At -80 dB
    // the result drops to zero instead of the 0.0001 the formula would give, while -79.9 dB is
    // still audible. NaN counts as silence.
    const Case cases[] = {
        {0.0f, 1.0f},          {-6.0206f, 0.5f},   {-20.0f, 0.1f},     {-40.0f, 0.01f},
        {-60.0f, 0.001f},      {6.0206f, 2.0f},    {20.0f, 10.0f},     {-79.9f, 1.0116e-4f},
        {-80.0f, 0.0f},        {-144.0f, 0.0f},    {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dB);
        // The tolerance is 0.1 percent of the expected gain plus a tiny constant. For the silent
        // cases only that constant remains, so a leftover gain of 0.0001 would fail.
        EXPECT_NEAR(dbToGain(c.dB), c.gain, c.gain * 1e-3f + 1e-9f);
    }
}

TEST(Mixer, StandardLayoutHasTheGameGroupsUnderMaster) {
    Mixer m = Mixer::standard();
    GroupId master = m.findGroup("Master");
    ASSERT_NE(master, kNoGroup);
    EXPECT_EQ(m.groupParent(master), kNoGroup);
    for (const char* name : {"Collision", "Pickup", "HUDVictory", "HUDObjective", "Music", "Engines"}) {
        SCOPED_TRACE(name);
        GroupId g = m.findGroup(name);
        ASSERT_NE(g, kNoGroup);
        EXPECT_EQ(m.groupName(g), name);
        EXPECT_EQ(m.groupParent(g), master);
    }
    for (const char* param : {"MasterVolume", "Background"}) {
        // Starts at a value no parameter has, so a getFloat that returned true without writing
        // would be noticed.
        float dB = 99.0f;
        EXPECT_TRUE(m.getFloat(param, dB)) << param;
        EXPECT_EQ(dB, 0.0f) << param;
    }
}

TEST(Mixer, TheWholeMixAndTheEnginesHaveCeilingsAndBadCeilingsAreRefused) {
    Mixer m = Mixer::standard();
    EXPECT_EQ(m.groupCeiling(m.findGroup("Master")), kMasterCeiling);
    EXPECT_EQ(m.groupCeiling(m.findGroup("Engines")), kEnginesCeiling);
    // Zero stands for no ceiling, and it is also the answer for kNoGroup.
    EXPECT_EQ(m.groupCeiling(m.findGroup("Collision")), 0.0f);
    EXPECT_EQ(m.groupCeiling(kNoGroup), 0.0f);
    EXPECT_LT(kEnginesCeiling, kMasterCeiling);
    EXPECT_LT(kMasterCeiling, 1.0f);
    const GroupId music = m.findGroup("Music");
    for (float bad : {-0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(m.setGroupCeiling(music, bad)) << bad;
        // A refused value must leave the earlier ceiling in place, here still none.
        EXPECT_EQ(m.groupCeiling(music), 0.0f);
    }
    EXPECT_FALSE(m.setGroupCeiling(99, 0.5f));
    EXPECT_TRUE(m.setGroupCeiling(music, 0.25f));
    EXPECT_EQ(m.groupCeiling(music), 0.25f);
    // Only a group's own parameter is its fader.
    ASSERT_TRUE(m.setFloat("MasterVolume", -20.0f));
    EXPECT_NEAR(m.faderGain(m.findGroup("Master")), 0.1f, 1e-6f);
    // Engines sits below Master, yet its own fader stays at 1. Master's 0.1 comes in through
    // groupGain.
    EXPECT_EQ(m.faderGain(m.findGroup("Engines")), 1.0f);
    EXPECT_EQ(m.faderGain(kNoGroup), 1.0f);
}

TEST(Mixer, GroupGainMultipliesAlongTheChain) {
    struct Case {
        float masterDb, backgroundDb;
        float master, collision, music;
    };
    // Music is the product of both faders: -6.0206 dB and -20 dB give 0.5 * 0.1 = 0.05. Collision
    // has no parameter of its own here and follows Master. The last row shows that a boost is not
    // clamped on the way: 2.0 * 0.5 = 1.0.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, -20.0f, 1.0f, 1.0f, 0.1f},
        {-6.0206f, 0.0f, 0.5f, 0.5f, 0.5f},
        {-6.0206f, -20.0f, 0.5f, 0.5f, 0.05f},
        {-80.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, -80.0f, 1.0f, 1.0f, 0.0f},
        {6.0206f, -6.0206f, 2.0f, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.masterDb << " dB / " << c.backgroundDb << " dB");
        Mixer m = Mixer::standard();
        ASSERT_TRUE(m.setFloat("MasterVolume", c.masterDb));
        ASSERT_TRUE(m.setFloat("Background", c.backgroundDb));
        EXPECT_NEAR(m.groupGain(m.findGroup("Master")), c.master, 1e-4f);
        EXPECT_NEAR(m.groupGain(m.findGroup("Collision")), c.collision, 1e-4f);
        EXPECT_NEAR(m.groupGain(m.findGroup("Music")), c.music, 1e-4f);
        // No group means unity gain, even with Master silenced.
        EXPECT_EQ(m.groupGain(kNoGroup), 1.0f);
    }
}

TEST(Mixer, UnknownOrInvalidParameterWritesAreRefused) {
    Mixer m = Mixer::standard();
    ASSERT_TRUE(m.setFloat("Background", -12.0f));
    // Taken after the one valid write, so a refused write that still bumped the revision would
    // show up.
    const std::uint32_t revision = m.revision();

    EXPECT_FALSE(m.setFloat("Volume", -3.0f));
    EXPECT_FALSE(m.setFloat("mastervolume", -3.0f));  // names are exact
    EXPECT_FALSE(m.setFloat("", -3.0f));
    EXPECT_FALSE(m.setFloat("Background", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(m.setFloat("Background", std::numeric_limits<float>::infinity()));
    EXPECT_EQ(m.revision(), revision);

    float out = 42.0f;
    EXPECT_FALSE(m.getFloat("Volume", out));
    // A failed read must not touch the output argument.
    EXPECT_EQ(out, 42.0f);
    EXPECT_TRUE(m.getFloat("Background", out));
    EXPECT_EQ(out, -12.0f);
}

TEST(Mixer, FindMatchingGroupsByNameOrPath) {
    Mixer m = Mixer::standard();
    GroupId sfx = m.addGroup("Sfx", m.findGroup("Master"));
    // A second Collision, one level deeper, makes the bare name ambiguous. It is added after the
    // standard one and so is expected second in the results.
    GroupId nested = m.addGroup("Collision", sfx);
    ASSERT_NE(nested, kNoGroup);

    struct Case {
        const char* query;
        std::vector<std::string> paths;
    };
    // A query matches whole path segments at the end of a group's path. Sfx/Collision therefore
    // finds Master/Sfx/Collision, but usic does not find Music, and Master finds the group itself
    // without its children.
    const Case cases[] = {
        {"Collision", {"Master/Collision", "Master/Sfx/Collision"}},
        {"Sfx/Collision", {"Master/Sfx/Collision"}},
        {"Master/Music", {"Master/Music"}},
        {"Master", {"Master"}},
        {"usic", {}},
        {"Missing", {}},
        {"", {}},
    };
    // Rebuilds the full path by walking up the parents until kNoGroup, so two groups of the same
    // name can be told apart.
    auto pathOf = [&](GroupId g) {
        std::string p = m.groupName(g);
        for (GroupId up = m.groupParent(g); up != kNoGroup; up = m.groupParent(up)) p = m.groupName(up) + "/" + p;
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> found;
        for (GroupId g : m.findMatchingGroups(c.query)) found.push_back(pathOf(g));
        EXPECT_EQ(found, c.paths);
        GroupId first = m.findGroup(c.query);
        // findGroup must agree with the first entry of findMatchingGroups; with no match, both
        // sides become empty strings.
        EXPECT_EQ(first == kNoGroup ? std::string() : pathOf(first), c.paths.empty() ? std::string() : c.paths[0]);
    }
}

TEST(Mixer, AddGroupRejectsBadParentsAndParameters) {
    // Starts without any groups, so the final count of 2 proves that none of the rejected calls
    // left a group behind.
    Mixer m;
    ASSERT_TRUE(m.addParameter("Fx", -3.0f));
    EXPECT_FALSE(m.addParameter("Fx"));
    GroupId root = m.addGroup("Root", kNoGroup);
    ASSERT_NE(root, kNoGroup);
    // Only Root exists at this point, so 7 is not the id of any group.
    EXPECT_EQ(m.addGroup("Child", 7), kNoGroup);
    EXPECT_EQ(m.addGroup("Child", root, "NoSuchParameter"), kNoGroup);
    // The slash separates segments in a query, so a name containing one could not be told from a
    // path.
    EXPECT_EQ(m.addGroup("A/B", root), kNoGroup);
    EXPECT_EQ(m.addGroup("", root), kNoGroup);
    GroupId child = m.addGroup("Child", root, "Fx");
    EXPECT_NEAR(m.groupGain(child), dbToGain(-3.0f), 1e-6f);
    EXPECT_EQ(m.groupCount(), 2);
}

}  // namespace
}  // namespace bv::audio
