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

// A window delivers its events before the frame that handles them: each frame sees the phase
// and the movement reported since the frame before, as a scripted touch shows them.
TEST(Input, DeviceTouchesKeepTheirPhaseAndMovementForTheNextFrame) {
    using P = TouchPhase;
    struct Frame {
        std::vector<std::pair<P, float>> reports;  // delivered before the frame: phase, x
        int phase;                                  // seen in the frame; -1: no touch
        float x, dx;
    };
    const Frame frames[] = {
        {{}, -1, 0, 0},
        {{{P::Began, 100}}, int(P::Began), 100, 0},
        {{}, int(P::Stationary), 100, 0},
        {{{P::Moved, 120}, {P::Moved, 150}}, int(P::Moved), 150, 50},
        {{{P::Moved, 160}}, int(P::Moved), 160, 10},
        {{}, int(P::Stationary), 160, 0},
        {{{P::Moved, 170}, {P::Ended, 175}}, int(P::Ended), 175, 15},
        {{}, -1, 0, 0},
        {{{P::Began, 10}, {P::Moved, 30}}, int(P::Began), 30, 20},  // landed and moved at once
        {{{P::Ended, 30}}, int(P::Ended), 30, 0},
        {{}, -1, 0, 0},
    };
    Input in;
    std::uint64_t n = 0;
    for (const Frame& f : frames) {
        ++n;
        SCOPED_TRACE(n);
        for (auto& [phase, x] : f.reports) in.touchEvent(4, phase, {x, 50});
        in.beginFrame(n, 1.0f / 60);
        in.finishFrame();
        if (f.phase < 0) {
            EXPECT_EQ(in.touchCount(), 0);
            continue;
        }
        ASSERT_EQ(in.touchCount(), 1);
        EXPECT_EQ(int(in.touch(0).phase), f.phase);
        EXPECT_FLOAT_EQ(in.touch(0).position.x, f.x);
        EXPECT_FLOAT_EQ(in.touch(0).deltaPosition.x, f.dx);
    }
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
