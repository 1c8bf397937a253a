#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/input.h"

using namespace bv;
using nlohmann::json;

namespace {

TEST(Input, ScriptedTouchRunsThroughItsPhases) {
    Input in;
    in.setScript(InputScript::parse(json::parse(R"({"events": [
        {"frame": 2, "touch": "began", "finger": 3, "pos": [100, 200]},
        {"frame": 4, "touch": "moved", "finger": 3, "pos": [150, 200]},
        {"frame": 6, "touch": "ended", "finger": 3, "pos": [150, 200]}]})"), "t"));
    std::vector<int> phases;
    for (std::uint64_t f = 1; f <= 7; ++f) {
        in.beginFrame(f, 1.0f / 60);
        in.finishFrame();
        phases.push_back(in.touchCount() ? int(in.touch(0).phase) : -1);
        if (f == 4) {
            EXPECT_FLOAT_EQ(in.touch(0).deltaPosition.x, 50);
        }
    }
    using P = TouchPhase;
    EXPECT_EQ(phases, (std::vector<int>{-1, int(P::Began), int(P::Stationary), int(P::Moved), int(P::Stationary),
                                        int(P::Ended), -1}));
}

TEST(Input, KeyAxisRisesAndFallsAndSnapsOnReversal) {
    Input in;
    in.keyEvent(Key::Right, true);
    in.beginFrame(1, 0.1f);
    EXPECT_NEAR(in.getAxis("Horizontal"), 0.3f, 1e-5);
    EXPECT_TRUE(in.getKeyDown(Key::Right));
    for (int i = 0; i < 10; ++i) in.beginFrame(2 + i, 0.1f);
    EXPECT_FLOAT_EQ(in.getAxis("Horizontal"), 1.0f);
    EXPECT_FALSE(in.getKeyDown(Key::Right));
    in.keyEvent(Key::Right, false);
    in.keyEvent(Key::A, true);
    in.beginFrame(20, 0.1f);
    EXPECT_NEAR(in.getAxis("Horizontal"), -0.3f, 1e-5);  // snapped to 0 first
    in.keyEvent(Key::A, false);
    in.beginFrame(21, 0.05f);
    EXPECT_NEAR(in.getAxis("Horizontal"), -0.15f, 1e-5);
    EXPECT_FLOAT_EQ(in.getAxisRaw("Horizontal"), 0.0f);
    EXPECT_FLOAT_EQ(in.getAxis("Jump"), 0.0f);
}

TEST(Input, BadScriptsNameTheEventAndField) {
    struct Case {
        const char* text;
        const char* mention;
    } cases[] = {
        {R"({"events": [{"touch": "began", "pos": [1, 2]}]})", "events[0].frame"},
        {R"({"events": [{"frame": 1, "touch": "wiggle", "pos": [1, 2]}]})", "events[0].touch"},
        {R"({"events": [{"frame": 1}, {"frame": 2, "key": "hyper", "down": true}]})", "events[0]"},
        {R"({"events": [{"frame": 1, "key": "left", "down": true}, {"frame": 2, "key": "hyper", "down": true}]})", "events[1].key"},
        {R"({"events": [{"frame": 1, "pointer": "down", "pos": [1]}]})", "events[0].pos"},
        {R"({"events": [{"frame": 1, "slider": "/A"}]})", "events[0].value"},
        {R"({"evnts": []})", "events"},
    };
    for (auto& c : cases) {
        try {
            InputScript::parse(json::parse(c.text), "s.json");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find("s.json"), std::string::npos) << m;
            EXPECT_NE(m.find(c.mention), std::string::npos) << m;
        }
    }
}

}  // namespace
