// One-finger steering: capture, the trailing anchor, release rules, the pointer path, and
// the swipe probes. Input arrives through input scripts, as from a device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input/touch_input.h"
#include "app/app.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

using namespace bv;
using bv::kart::PlayerTouchInput;
using nlohmann::json;

namespace {

constexpr int kW = 1000, kH = 600;  // steering area: x 100..900, y 60..540

// One input event of a frame: touch phase ("began", "moved", ...) or pointer state
// ("down", "held", "up").
struct Ev {
    // Any word other than "down", "held" and "up" goes into the script as a touch phase.
    const char* what;
    float x, y;
    // Read for touches only. Pointer events are written without a finger id.
    int finger = 0;
};

// What the source holds after a frame.
struct After {
    // Expected h() and v(): 1 for right or up, -1 for left or down. Both are 0 until the finger
    // first moves and again after a release.
    float h, v;
    bool touching;
};

struct Frame {
    // May be empty: the frame still runs, and a finger that is already down stays down.
    std::vector<Ev> events;
    After after;
};

// An engine whose scene holds one player with the steering component. The input pointer is
// borrowed from that scene, which the engine takes over, so it must not be used after the scene is
// gone.
struct TouchRig {
    Engine e;
    PlayerTouchInput* input = nullptr;
    explicit TouchRig(int w = kW, int h = kH) {
        app::registerAllTypes();
        e.device().screenWidth = w;
        e.device().screenHeight = h;
        auto s = std::make_unique<Scene>(e, "TouchTest");
        input = s->createObject("KartClassic_Player")->addComponent<PlayerTouchInput>();
        e.setScene(std::move(s));
        // One frame runs without events, so the scene is already running when a test sends its
        // first touch.
        e.frame(0.02f);
    }
    // Runs one frame with these events.
    void frame(const std::vector<Ev>& events) {
        json list = json::array();
        // Script events carry the number of the frame they belong to. frameCount is that of the
        // last frame run, so the events must name the one after it to arrive in the e.frame call
        // below.
        std::uint64_t next = e.time().frameCount + 1;
        for (const Ev& ev : events) {
            std::string w = ev.what;
            json j = {{"frame", next}, {"pos", {ev.x, ev.y}}};
            // The word alone decides the kind of event: these three become a pointer entry, the
            // others a touch entry with its finger id.
            if (w == "down" || w == "held" || w == "up")
                j["pointer"] = w;
            else
                j["touch"] = w, j["finger"] = ev.finger;
            list.push_back(j);
        }
        // Each call replaces the whole script, so it holds events for the coming frame only.
        // Fingers still down carry over between calls, as the cases with empty frames rely on.
        e.input().setScript(InputScript::parse({{"events", list}}, "touch test"));
        e.frame(0.02f);
    }
};

struct Case {
    const char* name;
    std::vector<Frame> frames;
};

TEST(TouchSteering, DragsCaptureSteerAndRelease) {
    // Each row is a run of frames with the state expected after each one. Steering compares the
    // finger with the anchor: right of it gives h = 1, otherwise -1; above it gives v = 1,
    // otherwise -1. In the trailing case the drag from 500 to 700 pulls the anchor to about 620.
    // At 650 the finger is still right of it and within 80, so the anchor stays; at 610 it is left
    // of it, so h turns to -1.
    const Case cases[] = {
        {"touch in the outer tenth is never captured",
         {{{{"began", 50, 300}}, {0, 0, false}}, {{{"moved", 300, 300}}, {0, 0, false}}}},
        {"the area's bounds are inclusive",
         {{{{"began", 100, 60}}, {0, 0, true}}, {{{"moved", 101, 60}}, {1, -1, true}}}},
        {"upper bounds inclusive too", {{{{"began", 900, 540}}, {0, 0, true}}}},
        {"just past the upper bound", {{{{"began", 900.5f, 300}}, {0, 0, false}}}},
        {"finger held still says nothing",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{}, {0, 0, true}}, {{{"stationary", 500, 300}}, {0, 0, true}}}},
        {"one pixel right: full right, and no vertical change counts as down",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 501, 300}}, {1, -1, true}}}},
        {"a purely vertical drag steers full left",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 500, 340}}, {-1, 1, true}}}},
        {"the anchor trails 80 pixels behind: 50 back keeps right, 40 more turns left",
         {{{{"began", 500, 300}}, {0, 0, true}},
          {{{"moved", 700, 300}}, {1, -1, true}},
          {{{"moved", 650, 300}}, {1, -1, true}},
          {{{"moved", 610, 300}}, {-1, -1, true}}}},
        {"values hold between frames while the finger rests",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 400, 350}}, {-1, 1, true}}, {{}, {-1, 1, true}}}},
        {"a steering finger that leaves the area keeps steering",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 990, 590}}, {1, 1, true}}}},
        {"lifting the finger releases in that frame",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 550, 300}}, {1, -1, true}}, {{{"ended", 550, 300}}, {0, 0, false}}}},
        {"the second finger is ignored, even after the first lifts, until a new touch begins",
         {{{{"began", 500, 300, 0}, {"began", 600, 300, 1}}, {0, 0, true}},
          {{{"moved", 300, 300, 1}}, {0, 0, true}},
          {{{"moved", 520, 300, 0}}, {1, -1, true}},
          {{{"ended", 520, 300, 0}}, {0, 0, false}},
          {{{"moved", 700, 300, 1}}, {0, 0, false}},
          {{{"began", 400, 300, 2}}, {0, 0, true}},
          {{{"moved", 380, 300, 2}}, {-1, -1, true}}}},
        {"a cancelled finger is released once the list, still holding others, lacks it",
         {{{{"began", 500, 300, 0}, {"began", 50, 50, 1}}, {0, 0, true}},
          {{{"moved", 560, 300, 0}}, {1, -1, true}},
          {{{"cancelled", 560, 300, 0}}, {1, -1, true}},
          {{}, {0, 0, false}}}},
        {"a lone cancelled finger is released when the touches are gone",
         {{{{"began", 500, 300}}, {0, 0, true}}, {{{"moved", 560, 300}}, {1, -1, true}},
          {{{"cancelled", 560, 300}}, {1, -1, true}}, {{}, {0, 0, false}}}},
        {"pointer pressed in the area and dragged left steers left until released",
         {{{{"down", 500, 300}}, {0, 0, true}},
          {{{"held", 450, 300}}, {-1, -1, true}},
          {{}, {-1, -1, true}},
          {{{"held", 440, 300}}, {-1, -1, true}},
          {{{"up", 440, 300}}, {0, 0, false}}}},
        {"a press outside the area never steers",
         {{{{"down", 50, 300}}, {0, 0, false}}, {{{"held", 500, 300}}, {0, 0, false}}, {{{"held", 600, 300}}, {0, 0, false}}}},
        {"a touch ends pointer steering: the pointer has no finger id",
         {{{{"down", 500, 300}}, {0, 0, true}}, {{{"held", 600, 300}}, {1, -1, true}}, {{{"began", 50, 50, 3}}, {0, 0, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no captured finger or anchor carries over from the row
        // before.
        TouchRig r;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            r.frame(f.events);
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(r.input->h(), f.after.h);
            EXPECT_EQ(r.input->v(), f.after.v);
            EXPECT_EQ(r.input->ifTouching, f.after.touching);
            // GenerateInput must hand on the same pair that h() and v() report, with no smoothing
            // or scaling.
            kart::InputVector g = r.input->GenerateInput();
            EXPECT_EQ(g.x, f.after.h);
            EXPECT_EQ(g.y, f.after.v);
            // Checked in this direction only. While steering, the finger id may be absent too,
            // since the pointer has none.
            if (!f.after.touching) {
                EXPECT_EQ(r.input->controlFinger, -1);
            }
        }
    }
}

// Drags a finger once from (500, 300) and checks where the anchor comes to rest, by distance and
// by direction.
TEST(TouchSteering, AnchorEndsOnTheLineJustWithin80Pixels) {
    struct Drag {
        float x, y;
    };
    // The drags are 200 pixels right, 200 up, about 434 on a slant (380 across, 210 down), and 50
    // (40 across, 30 up). Only the last is within the 80 pixel reach.
    for (Drag d : {Drag{700, 300}, Drag{500, 500}, Drag{880, 90}, Drag{540, 330}}) {
        SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y));
        TouchRig r;
        r.frame({{"began", 500, 300}});
        EXPECT_EQ(r.input->mouseStartPosition, Vec2(500, 300));
        r.frame({{"moved", d.x, d.y}});
        Vec2 finger{d.x, d.y};
        Vec2 start{500, 300};
        float dist = (finger - r.input->mouseStartPosition).length();
        if ((finger - start).length() <= 80) {
            EXPECT_EQ(r.input->mouseStartPosition, start);  // within reach: the anchor stays
        } else {
            // The anchor follows in steps of 0.1 pixel and stops at the first point within 80 of
            // the finger, so it ends between 79.9 and 80 away. The extra 1e-3 allows for float
            // rounding.
            EXPECT_GT(dist, 79.9f - 1e-3f);
            EXPECT_LE(dist, 80.0f + 1e-3f);
            // On the segment from the start to the finger.
            Vec2 a = r.input->mouseStartPosition - start, b = finger - start;
            // The cross product divided by the length of b is the distance of the anchor from the
            // drag line. Scaling the tolerance by that length therefore allows 0.05 pixel off the
            // line for short and long drags alike.
            EXPECT_NEAR(a.x * b.y - a.y * b.x, 0.0f, 0.05f * b.length());
        }
    }
}

TEST(TouchSteering, AreaFollowsTheScreenSizeReadAtEveryTest) {
    TouchRig r(1000, 600);
    // At width 1000 the area starts at x = 100, so 150 is inside. At 2000 it starts at 200, and
    // the same point falls outside.
    EXPECT_TRUE(PlayerTouchInput::ifInTouchArea(150, 100));
    r.e.device().screenWidth = 2000;  // a resize
    EXPECT_FALSE(PlayerTouchInput::ifInTouchArea(150, 100));
    r.frame({{"began", 150, 300}});
    EXPECT_FALSE(r.input->ifTouching);
    // The rejected finger is lifted first, so that the touch at 250 is a new one, alone on the
    // screen, and is tested against the resized area.
    r.frame({{"ended", 150, 300}});
    r.frame({{"began", 250, 300, 1}});
    EXPECT_TRUE(r.input->ifTouching);
}

TEST(TouchSteering, AFarJumpInOneFrameStaysCheapAndExact) {
    // A width of 100000 puts the area at 10000 to 90000, so both ends of the drag lie exactly on
    // its inclusive bounds.
    TouchRig r(100000, 600);
    r.frame({{"began", 10000, 300}});
    r.frame({{"moved", 90000, 300}});  // 80 000 pixels: 800 000 trailing steps
    EXPECT_EQ(r.input->h(), 1.0f);
    float dist = 90000 - r.input->mouseStartPosition.x;
    // Floats near 90000 are 1/128 apart, so steps of 0.1 get rounded. The bounds are a full pixel
    // either side of 80 for that reason, wider than in the short drags.
    EXPECT_GT(dist, 79.0f);
    EXPECT_LE(dist, 81.0f);
}

// Collects log lines while it lives. The sink holds a raw pointer to this object, so it must stay
// where it was built, and the destructor takes the sink away before the lines are freed.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        log::setEnabled(true);
        // The sink is a plain function pointer, so the lambda captures nothing and gets the object
        // through the user pointer. The flag is ignored: warnings are collected along with
        // ordinary lines.
        log::setSink([](bool, std::string_view l, void* u) { static_cast<LogCapture*>(u)->lines.emplace_back(l); }, this);
    }
    ~LogCapture() { log::setSink(nullptr, nullptr); }
};

// Runs each swipe through both probe components as press, drag and release in three frames, and
// compares the complete log.
TEST(TouchSwipeProbe, LogsSwipesLongerThanTheSlidingDistance) {
    struct Swipe {
        Vec2 from, d;
        const char* logged;  // "" for nothing
    };
    const Swipe swipes[] = {
        {{500, 300}, {81, 81}, "up"},     // ties go to the vertical axis
        {{500, 300}, {80, 0}, ""},        // not longer than 80
        {{500, 300}, {-120, 30}, "left"},
        {{500, 300}, {120, -30}, "right"},
        {{500, 300}, {10, -200}, "down"},
        {{50, 300}, {300, 0}, ""},        // pressed outside the area
    };
    for (const char* type : {"LeftRightTouchInput", "RunTouchInput"}) {
        for (const Swipe& s : swipes) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(s.d.x) + "," + std::to_string(s.d.y));
            TouchRig r;
            // The lookup result is dereferenced directly, which relies on the rig's constructor
            // having registered the types.
            r.input->gameObject().addComponent(*findComponentType(type));
            // Built after the rig, so lines logged during setup are not collected, and destroyed
            // before it, so the sink is gone when the engine shuts down.
            LogCapture cap;
            r.frame({{"down", s.from.x, s.from.y}});
            r.frame({{"held", s.from.x + s.d.x, s.from.y + s.d.y}});
            r.frame({{"up", s.from.x + s.d.x, s.from.y + s.d.y}});
            std::vector<std::string> want;
            // With nothing expected the list stays empty, so a stray line fails the test as much
            // as a missing one.
            if (*s.logged) want.push_back(s.logged);
            EXPECT_EQ(cap.lines, want);
        }
    }
}

TEST(TouchSwipeProbe, FramesWithTouchesAreIgnored) {
    TouchRig r;
    r.input->gameObject().addComponent(*findComponentType("RunTouchInput"));
    LogCapture cap;
    // The pointer makes a 200 pixel swipe that would otherwise log "right". Finger 4 lands with
    // the press and is never lifted, so there is a touch in all three frames.
    r.frame({{"down", 500, 300}, {"began", 50, 50, 4}});
    r.frame({{"held", 700, 300}});
    r.frame({{"up", 700, 300}});
    EXPECT_TRUE(cap.lines.empty());
}

}  // namespace
