// How a kart combines its input sources, and the keyboard source.
#include "kart_test_world.h"
#include "input/keyboard_input.h"

using namespace karttest;
using bv::kart::ArcadeKart;

namespace {

// A kart on a floor whose root carries one ScriptedInput per given vector, in order.
World kartWithSources(const std::vector<Vec2>& vectors) {
    // Starting from an explicit array matters for the case without sources: a default json value
    // would stay null if nothing were pushed.
    json add = json::array();
    for (Vec2 v : vectors) add.push_back({{"type", "ScriptedInput"}, {"value", {v.x, v.y}}});
    json overrides = json::array({rootOverride(json::object(), add)});
    return World(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", overrides)}));
}

// Returns the scripted sources in component order, which is the order the priority rules depend
// on. The pointers are not owning: the kart's component list holds the objects, so they are valid
// only while the World lives.
std::vector<ScriptedInput*> sourcesOf(World& w) {
    std::vector<ScriptedInput*> out;
    for (auto& c : w.object("Kart")->components())
        if (auto* s = dynamic_cast<ScriptedInput*>(c.get())) out.push_back(s);
    return out;
}

struct CombineCase {
    const char* name;
    std::vector<Vec2> sources;
    Vec2 input;         // Input after a physics step
    bool haveInput;     // the first-input test
    int askedByFirstInputTest;  // sources the first-input test asks before it answers
};

TEST(KartInput, LastActiveSourceWinsAndFirstActiveSourceAnswersTheWait) {
    // The two rules run in opposite directions. Input takes the last source that is not (0, 0) and
    // falls back to (0, 1), full throttle, when there is none. The first-input test stops at the
    // first active source: with (0, 0) then (0.25, -1) it asks two, with (0.5, 1) then (-1, 1)
    // only one, and with three silent sources all three before it says no.
    const CombineCase cases[] = {
        {"no source", {}, {0, 1}, false, 0},
        {"silent source", {{0, 0}}, {0, 1}, false, 1},
        {"reverse only", {{0, -1}}, {0, -1}, true, 1},
        {"weak throttle", {{0, 0.3f}}, {0, 0.3f}, true, 1},
        {"both active: later wins", {{0.5f, 1}, {-1, 1}}, {-1, 1}, true, 1},
        {"later silent: earlier kept", {{-1, 1}, {0, 0}}, {-1, 1}, true, 1},
        {"earlier silent: later used", {{0, 0}, {0.25f, -1}}, {0.25f, -1}, true, 2},
        {"all silent", {{0, 0}, {0, 0}, {0, 0}}, {0, 1}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w = kartWithSources(c.sources);
        ArcadeKart& kart = w.kart();
        // The sources are already collected when the world has loaded, while Input stays at zero
        // until a step combines them.
        EXPECT_EQ(kart.m_Inputs.size(), c.sources.size());
        EXPECT_EQ(kart.Input, (Vec2{0, 0}));  // before the first step
        w.step();
        EXPECT_EQ(kart.Input, c.input);

        auto sources = sourcesOf(w);
        // The step above has already asked the sources, so the counters are cleared to leave only
        // the calls made by IfHaveInputs.
        for (auto* s : sources) s->asked = 0;
        EXPECT_EQ(kart.IfHaveInputs(), c.haveInput);
        int asked = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i]->asked) ++asked;
            // Asked in order: nobody after an unasked source was asked.
            if (i > 0 && sources[i]->asked) {
                EXPECT_EQ(sources[i - 1]->asked, 1);
            }
        }
        EXPECT_EQ(asked, c.askedByFirstInputTest);
    }
}

TEST(KartInput, QuietSourceHandsControlBackOnTheNextStep) {
    World w = kartWithSources({{0.5f, 1}, {-1, 1}});
    auto sources = sourcesOf(w);
    w.step();
    EXPECT_EQ(w.kart().Input, (Vec2{-1, 1}));
    // Only the value changes, not the component list. The combination starts afresh in each step,
    // so control falls back to the earlier source and, once that is silent too, to the default
    // throttle.
    sources[1]->value = {0, 0};
    w.step();
    EXPECT_EQ(w.kart().Input, (Vec2{0.5f, 1}));
    sources[0]->value = {0, 0};
    w.step();
    EXPECT_EQ(w.kart().Input, (Vec2{0, 1}));
}

TEST(KartInput, SourcesAddedAfterLoadAreNeverAsked) {
    World w = kartWithSources({});
    // The list of sources is not rebuilt when a component joins later. The new source gets an
    // active value, so if it were asked, Input would turn to (1, 1).
    auto* late = w.object("Kart")->addComponent<ScriptedInput>();
    late->value = {1, 1};
    w.step(3);
    EXPECT_EQ(late->asked, 0);
    EXPECT_EQ(w.kart().Input, (Vec2{0, 1}));
    EXPECT_FALSE(w.kart().IfHaveInputs());
}

struct KeyboardCase {
    const char* name;
    bool keyboardFirst;  // component order on the kart
    bv::Key key;         // held for one frame; None: nothing pressed
    Vec2 touch;          // the other source's vector
    float steer;         // Input.x after the step
    bool haveInput;
};

// Steering alone cannot tell an active source from a silent one: with only the throttle key held
// Input.x is 0, yet the first-input test has to say yes. The first two cases hold the same key and
// differ only in component order, which moves the result from -1 to 0.06.
TEST(KartInput, KeyboardSourceReadsTheNamedAxesInComponentOrder) {
    // Keys ramp at 3 units/s: one 0.02 s frame gives 0.06.
    const KeyboardCase cases[] = {
        {"keyboard then touch, both active: touch wins", true, bv::Key::Right, {-1, 1}, -1, true},
        {"touch then keyboard, both active: keyboard wins", false, bv::Key::Right, {-1, 1}, 0.06f, true},
        {"only the throttle key: active but straight", true, bv::Key::Up, {0, 0}, 0, true},
        {"nothing pressed, touch silent", true, bv::Key::None, {0, 0}, 0, false},
        {"keyboard silent, touch active", true, bv::Key::None, {1, 1}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json keyboard = {{"type", "KeyboardInput"}};
        json touch = {{"type", "ScriptedInput"}, {"value", {c.touch.x, c.touch.y}}};
        json add = c.keyboardFirst ? json::array({keyboard, touch}) : json::array({touch, keyboard});
        World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride(json::object(), add)}))}));
        // The key goes down before the step, so the axis has ramped for exactly one frame when the
        // kart reads it.
        if (c.key != bv::Key::None) w.e.input().keyEvent(c.key, true);
        w.step();
        EXPECT_FLOAT_EQ(w.kart().Input.x, c.steer);
        EXPECT_EQ(w.kart().IfHaveInputs(), c.haveInput);
    }
}

TEST(KartInput, KeyboardAxisNamesAreSettable) {
    // The two names are swapped on purpose. With x read from Vertical and y from Horizontal the
    // result is (0.5, -0.25); a source that ignored its fields would give (-0.25, 0.5).
    json add = json::array({{{"type", "KeyboardInput"}, {"Horizontal", "Vertical"}, {"Vertical", "Horizontal"}}});
    World w(json::array({floorBox(), kartAt({0, 0, 0}, 0, "Kart", json::array({rootOverride(json::object(), add)}))}));
    w.e.input().setAxisOverride("Vertical", 0.5f);
    w.e.input().setAxisOverride("Horizontal", -0.25f);
    auto* keyboard = w.object("Kart")->getComponent<bv::kart::KeyboardInput>();
    EXPECT_EQ(keyboard->GenerateInput(), (Vec2{0.5f, -0.25f}));
}

}  // namespace
