// The scripted driver's steering toward the lollipop on its stand, and its way out of the
// circle a kart at full throttle drives round a target beside it.
#include <cmath>

#include "ai/chaser_input.h"
#include "ai_test_world.h"

using namespace aitest;

namespace {

struct Case {
    const char* what;
    float x;           // the kart's start beside the stand, heading +z: the stand is 90 degrees off
    float turnRadius;  // 0: the chaser as it is in the training scenes
    float steer;       // |steer| after one step
};

class ChaserSteering : public ::testing::TestWithParam<Case> {};

TEST_P(ChaserSteering, TurnsForTheStandUnlessItIsInsideTheTightestCircle) {
    const Case& c = GetParam();
    // No match rules: nothing moves the kart to a start slot.
    json k = matchKart("Kart1", {c.x, 0.05f, 0});
    k["overrides"][0]["add"].push_back({{"type", "ChaserInput"}, {"turnRadius", c.turnRadius}});
    json stand = {{"name", "Lollipop"},
                  {"layer", "Trigger"},
                  {"components",
                   {{{"type", "SphereCollider"}, {"isTrigger", true}, {"radius", 1.0}},
                    {{"type", "LollipopTrigger"}}}}};
    MatchWorld w(withAi(json::array({floorBox(200), stand, k})));
    w.step();
    auto* chaser = w.object("Kart1")->getComponent<bv::ai::ChaserInput>();
    ASSERT_NE(chaser, nullptr);
    EXPECT_NEAR(std::fabs(chaser->steering()), c.steer, 0.05f) << c.what;
    EXPECT_NEAR(chaser->GenerateInput().y, 1.0f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChaserSteering,
                         ::testing::Values(Case{"3 units off, always turning", -3, 0, 1},
                                           Case{"3 units off, inside a 4-unit circle: straight on", -3, 4, 0},
                                           Case{"12 units off, outside it: turns", -12, 4, 1}));

}  // namespace
