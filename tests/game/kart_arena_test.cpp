// The test arena scene with the kart template, end to end.
#include "kart_test_world.h"

using namespace karttest;
using bv::kart::ArcadeKart;

namespace {

TEST(KartArena, KartCrossesTheRampBouncesOffTheFarWallAndStaysInside) {
    World w(std::string("TestArena"));
    bv::GameObject* kart = w.object("KartClassic_Player");
    ASSERT_NE(kart, nullptr);
    auto* bounce = kart->getComponent<bv::kart::KartBounce>();
    float highest = 0;
    int bounces = 0;
    // The limits are checked in every frame, not just at the end, so a kart that left the arena
    // and came back would still fail.
    for (int i = 0; i < 400; ++i) {
        w.step();
        Vec3 p = kart->position();
        highest = std::max(highest, p.y);
        // The flag is up only in the frame of a bounce, so this counts bounces and not the frames
        // of a pause.
        if (bounce->BounceFlag) ++bounces;
        ASSERT_LT(std::fabs(p.x), 20.0f);
        ASSERT_LT(std::fabs(p.z), 20.0f);
        ASSERT_GT(p.y, -0.5f);
    }
    EXPECT_GT(highest, 0.5f);  // went over the ramp
    EXPECT_GE(bounces, 1);
    EXPECT_EQ(kart->getComponent<ArcadeKart>()->lastGroundCollided->layer(), bv::layers::Ground);
}

TEST(KartArena, SameRunGivesTheSameState) {
    // Each run builds a world of its own, so state leaking from one world to the next would also
    // change the hash.
    auto run = [] {
        World w(std::string("TestArena"));
        w.step(300);
        return w.scene().stateHash();
    };
    EXPECT_EQ(run(), run());
}

}  // namespace
