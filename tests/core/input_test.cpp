/*
 * Feeds key, touch and scripted events to an Input and checks what a game would read from it frame
 * by frame, then checks that scripts are read the same way from a parsed document, from text and
 * from a file. Device events go in before beginFrame, which takes the frame number and the step in
 * seconds and turns them into that frame's state; the touch tests read this state after
 * finishFrame. A script set on the Input is played by frame number instead. Script reading is
 * judged by comparing packed events, and bad scripts by the text of the exception they raise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/input.h"

using namespace bv;
using nlohmann::json;

namespace {

// Frames 3 and 5 have no scripted event, so the touch stays listed as Stationary. The ended touch
// is still visible in frame 6 and gone in frame 7, which gives the -1 at both ends of the expected
// list.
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
        // The index given to touch() is a place in the list of current touches, not the finger
        // number, so finger 3 is found at 0. The count is tested first because there may be no
        // touch to read.
        phases.push_back(in.touchCount() ? int(in.touch(0).phase) : -1);
        // The script moves the finger from x 100 to x 150 in this frame, so the movement is 50.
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
    // Each row starts from the state the row above left, so the order matters. Several reports
    // before one frame are merged: from x 100, moves to 120 and 150 show as one move of 50. From
    // 160, a move to 170 and an end at 175 show as Ended with 15. A landing keeps the phase Began
    // even when a move follows it.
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
    // One Input serves all the rows, since positions and phases carry over from frame to frame.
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
        // This must stop the test when it fails, because the lines below read touch 0.
        ASSERT_EQ(in.touchCount(), 1);
        EXPECT_EQ(int(in.touch(0).phase), f.phase);
        EXPECT_FLOAT_EQ(in.touch(0).position.x, f.x);
        EXPECT_FLOAT_EQ(in.touch(0).deltaPosition.x, f.dx);
    }
}

// The axis moves by 3 per second times the step given to beginFrame, so a step of 0.1 s gives 0.3.
TEST(Input, KeyAxisRisesAndFallsAndSnapsOnReversal) {
    Input in;
    in.keyEvent(Key::Right, true);
    in.beginFrame(1, 0.1f);
    EXPECT_NEAR(in.getAxis("Horizontal"), 0.3f, 1e-5);
    EXPECT_TRUE(in.getKeyDown(Key::Right));
    // Ten more steps would add 3.0, but the axis stops at 1. The press is reported by getKeyDown
    // in its first frame and no longer in these.
    for (int i = 0; i < 10; ++i) in.beginFrame(2 + i, 0.1f);
    EXPECT_FLOAT_EQ(in.getAxis("Horizontal"), 1.0f);
    EXPECT_FALSE(in.getKeyDown(Key::Right));
    // Release and opposite press arrive before the same frame. Falling from 1 without the snap
    // would give 0.7, not -0.3. The jump to frame number 20 adds nothing, as the step length alone
    // sets the change.
    in.keyEvent(Key::Right, false);
    in.keyEvent(Key::A, true);
    in.beginFrame(20, 0.1f);
    EXPECT_NEAR(in.getAxis("Horizontal"), -0.3f, 1e-5);  // snapped to 0 first
    in.keyEvent(Key::A, false);
    // With no key held the axis returns toward 0 at the same rate: -0.3 plus 3 times 0.05 is
    // -0.15. The raw axis has no such glide and is 0 at once.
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
        // A malformed text in the table would not be caught here, because nlohmann's exceptions do
        // not derive from std::runtime_error; it would fail the test as an unexpected exception.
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

// A script kept in memory: 16 bytes an event, whatever its text.
static_assert(sizeof(InputScript::Stored) <= 16);

// The process id keeps test processes that run side by side apart. Within one process every
// instance has the same path, so a second one replaces the content of the first, which must have
// been loaded by then.
struct ScriptFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("bv_script_" + std::to_string(::getpid()) + ".json");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // anyone loads it.
    explicit ScriptFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    ~ScriptFile() { std::filesystem::remove(path); }
};

// Sizes are compared first, so that memcmp does not read past the shorter list. The empty case is
// kept from memcmp because data() may then be null.
bool sameEvents(const InputScript& a, const InputScript& b) {
    return a.size() == b.size() && a.names() == b.names() &&
           (a.empty() || std::memcmp(a.stored().data(), b.stored().data(), a.size() * sizeof(InputScript::Stored)) == 0);
}

// Every kind of event, read from a file as it streams in: the same events as the parsed
// document gives, in frame order, names kept once, fields the reader does not know skipped
// however deep, and the top-level fields beside "events" handed back.
TEST(Input, AFileStreamsInEveryKindOfEventAsTheParsedDocumentHasThem) {
    // The two events of frame 3 stand third and tenth in the text, one event has its position
    // before its frame, and top-level fields lie on both sides of the events, so the reader cannot
    // rely on any order.
    const std::string text = R"({"seed": 11, "size": [1280, 720], "upgrades": {"health": 1, "speed": [2, {"x": null}]},
      "events": [
      {"frame": 9, "touch": "began", "finger": 2, "pos": [640.5, 200], "note": {"deep": [[[1]], {"a": "b"}]}},
      {"pos": [700, 201.25], "frame": 10, "touch": "moved", "finger": 2},
      {"frame": 3, "pointer": "held", "pos": [100, 100]},
      {"frame": 20, "key": "left", "down": true},
      {"frame": 21, "key": "f12", "down": false},
      {"frame": 30, "axis": "Horizontal", "value": 2},
      {"frame": 31, "press": "/Canvas/Restart"},
      {"frame": 32, "press": "/Canvas/Restart"},
      {"frame": 33, "slider": "/Canvas/Settings/MasterSlider", "value": 0.3},
      {"frame": 3, "stick": [-0.5, 1]},
      {"frame": 40, "screen": [1920, 1080]},
      {"frame": 41, "focus": false},
      {"frame": 4294967295, "focus": true}
    ], "frames": 50})";
    ScriptFile f(text);
    json top;
    InputScript s = InputScript::load(f.path.string(), &top);
    EXPECT_TRUE(sameEvents(s, InputScript::parse(json::parse(text), "doc")));
    EXPECT_EQ(top, json::parse(R"({"seed": 11, "size": [1280, 720], "upgrades": {"health": 1, "speed": [2, {"x": null}]},
                                   "frames": 50})"));
    // The indexes below need all 13 events, so a wrong count ends the test here.
    ASSERT_EQ(s.size(), 13u);
    using E = InputScript::Event;
    std::vector<std::uint64_t> frames;
    for (std::size_t i = 0; i < s.size(); ++i) frames.push_back(s.frameAt(i));
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{3, 3, 9, 10, 20, 21, 30, 31, 32, 33, 40, 41, 4294967295}));
    EXPECT_EQ(s.event(0).kind, E::PointerEv);  // same frame: file order
    EXPECT_EQ(s.event(0).pointerState, 1);
    EXPECT_EQ(s.event(1).kind, E::StickEv);
    EXPECT_EQ(s.event(1).pos, Vec2(-0.5f, 1.0f));
    EXPECT_EQ(s.event(3).kind, E::TouchEv);
    EXPECT_EQ(s.event(3).phase, TouchPhase::Moved);
    EXPECT_EQ(s.event(3).finger, 2);
    EXPECT_EQ(s.event(3).pos, Vec2(700.0f, 201.25f));
    EXPECT_EQ(s.event(4).key, Key::Left);
    EXPECT_TRUE(s.event(4).down);
    EXPECT_EQ(s.event(5).key, Key::F12);
    EXPECT_FALSE(s.event(5).down);
    EXPECT_EQ(s.event(6).name, "Horizontal");
    EXPECT_FLOAT_EQ(s.event(6).value, 1.0f);  // clamped
    EXPECT_EQ(s.event(7).name, "/Canvas/Restart");
    EXPECT_EQ(s.event(8).name, "/Canvas/Restart");
    EXPECT_EQ(s.event(9).kind, E::SliderEv);
    EXPECT_FLOAT_EQ(s.event(9).value, 0.3f);
    EXPECT_EQ(s.event(10).pos, Vec2(1920.0f, 1080.0f));
    // A focus event carries its true or false in the same field as a key's state.
    EXPECT_FALSE(s.event(11).down);
    EXPECT_TRUE(s.event(12).down);
    // Four events carry a name, but the two presses share one entry.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"Horizontal", "/Canvas/Restart", "/Canvas/Settings/MasterSlider"}));

    // Written out and read back: the same 16 bytes of every event.
    std::vector<E> all;
    // The events are unpacked, written as JSON and packed again. Equal bytes mean that each float
    // survives the trip through text, and that the axis value already limited to 1 does not change
    // again.
    for (std::size_t i = 0; i < s.size(); ++i) all.push_back(s.event(i));
    EXPECT_TRUE(sameEvents(InputScript::parseText(InputScript::toJson(all).dump(), "back"), s));

    // A bare array has no top-level fields.
    ScriptFile bare(R"([{"frame": 1, "press": "/A"}])");
    // The variable still holds the fields of the first load, so an empty object shows that load
    // replaces them.
    InputScript b = InputScript::load(bare.path.string(), &top);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(top, json::object());
}

// A file's errors name the file, the event and the field, wherever in the stream they are.
TEST(Input, ErrorsOfAStreamedFileNameTheFileTheEventAndTheField) {
    // The range cases sit just outside or well past a limit: 4294967296 is one more than the
    // largest frame, which the test above accepts, and 40000 is over 32767.
    struct Case {
        std::string text;
        const char* mention;
    } cases[] = {
        {R"({"events": [{"frame": 1, "press": "/A"}, {"frame": 4294967296, "press": "/A"}]})",
         "events[1].frame: must be a non-negative integer up to 4294967295"},
        {R"({"events": [{"frame": -1, "press": "/A"}]})", "events[0].frame"},
        {R"({"events": [{"frame": 1.5, "press": "/A"}]})", "events[0].frame"},
        {R"({"events": [{"frame": 1, "touch": "began", "finger": 40000, "pos": [1, 2]}]})",
         "events[0].finger: must be an integer from -32768 to 32767"},
        {R"({"events": [{"frame": 1, "touch": "began", "pos": [1, [2]]}]})", "events[0].pos"},
        {R"({"events": [{"frame": 1, "touch": "began", "pos": {"x": 1}}]})", "events[0].pos"},
        {R"({"events": [{"frame": 1, "press": "/A"}, 7]})", "events[1]: must be an object"},
        {R"({"events": [{"frame": 1, "stick": [2, 0]}]})", "events[0].stick"},
        {R"({"events": [{"frame": 1, "screen": [0, 10]}]})", "events[0].screen"},
        {R"({"events": [{"frame": 1, "focus": 1}]})", "events[0].focus"},
        {R"({"events": [{"frame": 1, "axis": 3, "value": 1}]})", "events[0].axis"},
        {R"({"events": [{"frame": 1, "slider": "/S", "value": "x"}]})", "events[0].value"},
        {R"({"events": [{"frame": 1, "wave": true}]})", "events[0]: needs one of"},
        {R"({"events": {"frame": 1}})", "\"events\" must be an array"},
        {R"({"events": [], "events": []})", "\"events\" is given twice"},
        {R"({"seed": 1})", "missing \"events\" array"},
        {R"(12)", "\"events\" must be an array"},
        {R"({"events": [{"frame": 1, "press": "/A"},)", "not valid JSON"},
    };
    for (auto& c : cases) {
        // The file is made outside the try block because the handler needs its path. The last case
        // is cut off mid-array, and its syntax error must also arrive as a std::runtime_error with
        // the path in front.
        ScriptFile f(c.text);
        try {
            InputScript::load(f.path.string());
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(f.path.string() + ": "), std::string::npos) << m;
            EXPECT_NE(m.find(c.mention), std::string::npos) << m;
        }
    }
}

}  // namespace
