// Touch steering and the finger hint with a real kart in the physics world.
#include "input/finger_show.h"
#include "input/touch_input.h"
#include "app/app.h"
#include "first_input_gate_stub.h"
#include "kart_test_world.h"
#include "platform/core/ui.h"
#include "platform/render/visual.h"

using namespace karttest;
using bv::kart::ArcadeKart;
using bv::kart::PlayerTouchInput;

namespace {

// Registers the types while the constructor argument is being built, because the World base is
// constructed from these objects before the body of TouchWorld runs.
json withTypes(json objects) {
    bv::app::registerAllTypes();
    bv::registerTypes<bvtest::FirstInputGateStub>();
    return objects;
}

json playerKart() {
    return kartAt({0, 0.05f, 0}, 0, "KartClassic_Player",
                  json::array({rootOverride(json::object(), json::array({{{"type", "PlayerTouchInput"}}}))}));
}

struct TouchWorld : World {
    explicit TouchWorld(json objects) : World(withTypes(std::move(objects))) {
        e.device().screenWidth = 1000;
        e.device().screenHeight = 600;
    }
    // Scripts a single event for the coming frame and runs that frame at once, so the touch has
    // been handled on return. Each call sets a new script with finger 0.
    void touch(const char* phase, float x, float y) {
        json ev = {{"frame", e.time().frameCount + 1}, {"touch", phase}, {"finger", 0}, {"pos", {x, y}}};
        e.input().setScript(bv::InputScript::parse({{"events", json::array({ev})}}, "touch"));
        step();
    }
};

// The kart reads its source one step after the touch changes it, hence the extra step before each
// check of Input. A drag 60 pixels to the right gives (1, -1), and lifting restores (0, 1).
TEST(TouchKart, DragSteersTheKartAndLiftingHandsBackTheDefault) {
    TouchWorld w(json::array({floorBox(), playerKart()}));
    ArcadeKart& k = w.kart("KartClassic_Player");
    ASSERT_EQ(k.m_Inputs.size(), 1u);
    w.step();
    EXPECT_FALSE(k.IfHaveInputs());
    w.touch("began", 500, 300);
    EXPECT_FALSE(k.IfHaveInputs());  // down but not moved yet
    w.touch("moved", 560, 300);
    EXPECT_TRUE(k.IfHaveInputs());
    w.step();  // the physics step of the next frame reads the source
    EXPECT_EQ(k.Input, Vec2(1, -1));
    w.touch("ended", 560, 300);
    w.step();
    EXPECT_EQ(k.Input, Vec2(0, 1));
    EXPECT_FALSE(k.IfHaveInputs());
}

TEST(TouchKart, HintTemplateHoldsTheKartsStillUntilTheMatchStarts) {
    TouchWorld w(json::array({floorBox(), playerKart(),
                              {{"name", "Rules"}, {"components", json::array({{{"type", "FirstInputGateStub"}}})}},
                              {{"template", "FingerHint"}}}));
    auto* rules = w.scene().findComponent<bvtest::FirstInputGateStub>();
    ASSERT_NE(rules, nullptr);
    bv::GameObject* hint = w.object("FingerShow");
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(hint->getComponent<bv::FingerShow>(), nullptr);
    bv::GameObject* kart = w.object("KartClassic_Player");
    // Lets the scene settle into the frozen state first, so the position taken next can be
    // compared exactly after 20 more steps.
    w.step(3);
    Vec3 p = kart->position();
    w.step(20);
    EXPECT_EQ(kart->position(), p);
    EXPECT_EQ(bv::gameTime().timeScale, 0.0f);
    // The hint lets a touch under it through to the steering.
    float hx = hint->getComponent<bv::FingerShow>()->hintX();
    bv::Rect r = hint->getComponent<bv::UIRect>()->screenRect();
    // No UI element may claim the hint's centre, otherwise the touch would not reach the steering.
    EXPECT_EQ(bv::uiHitTest(w.scene(), r.center()), nullptr);
    // Sent while the time scale is still 0, so touches have to be handled even though the karts
    // stand still.
    w.touch("began", hx, r.center().y);
    EXPECT_TRUE(kart->getComponent<PlayerTouchInput>()->ifTouching);

    // The touch above does not start the match here; the test releases the gate by hand.
    rules->waiting = false;
    w.step();  // the hint hides and time runs
    EXPECT_FALSE(hint->activeSelf());
    EXPECT_EQ(bv::gameTime().timeScale, 1.0f);
    w.step(5);
    EXPECT_GT(bv::distance(kart->position(), p), 0.01f);
}

}  // namespace
