// The launchers of the shipped levels keep a kart in the arena: a kart that drives into one at
// full speed from any side, or boosted along the way it throws, is thrown up and to one side
// and comes down on the floor inside the walls. (Along z a launcher faces the gaps in the
// north and south walls, which a boosted kart leaves by on its own.)
#include <cmath>
#include <set>

#include "match_test_world.h"

#include "match/arena_triggers.h"

using namespace matchtest;

namespace {

struct Level : World {
    explicit Level(int n) : World("DadeVevuvLevel" + std::to_string(n)) {
        step();
        // Play starts with the first steering; then every kart is held, so only the launch moves one.
        e.input().keyEvent(bv::Key::Right, true);
        for (int i = 0; i < 30 && status().gameState == KartGameState::WaitPlay; ++i) step();
        e.input().keyEvent(bv::Key::Right, false);
        EXPECT_EQ(status().gameState, KartGameState::Play);
        for (ArcadeKart* k : scene().findComponents<ArcadeKart>()) k->SetCanMove(false);
    }
    GameStatusManager& status() { return *scene().findComponent<GameStatusManager>(); }
    // Half the floor's side: the inner faces of the walls.
    float half() {
        auto* floor = object("Arena")->find("Floor")->getComponent<bv::BoxCollider>();
        return floor->size.x / 2;
    }
};

TEST(ArenaLaunch, EveryLauncherOfEveryLevelLandsTheKartInsideTheArena) {
    struct Approach {
        Vec3 dir;     // the way the kart drives into the launcher
        float speed;  // units/s: the kart's top speed (10), and with a boost pad's (16)
    };
    const Approach approaches[] = {{{1, 0, 0}, 10}, {{-1, 0, 0}, 10}, {{1, 0, 0}, 16}, {{-1, 0, 0}, 16},
                                   {{0, 0, 1}, 10}, {{0, 0, -1}, 10}, {{0, 0, 1}, 3}};
    int farthest = 0;
    for (int n = 1; n <= 5; ++n) {
        Level w(n);
        float half = w.half();
        // The player's kart, free to move with no input: it coasts as a kart does whose driver lets go.
        ArcadeKart& kart = w.kart(kPlayer);
        kart.SetCanMove(true);
        bv::RigidBody& body = *kart.Rigidbody;
        std::vector<bv::GameObject*> launchers;
        for (bv::Catapult* c : w.scene().findComponents<bv::Catapult>()) launchers.push_back(&c->gameObject());
        ASSERT_FALSE(launchers.empty()) << "level " << n;
        for (bv::GameObject* launcher : launchers) {
            for (const Approach& a : approaches) {
                SCOPED_TRACE(testing::Message() << "level " << n << ", " << launcher->name() << ", driving ("
                                                << a.dir.x << ", " << a.dir.z << ") at " << a.speed);
                Vec3 at = launcher->position() - a.dir * 1.6f + Vec3{0, 0.05f, 0};
                body.gameObject().setPositionAndRotation(at, bv::Quat::lookRotation(a.speed > 0 ? a.dir : Vec3::forward()));
                body.setVelocity(a.dir * a.speed);
                body.setAngularVelocity({});
                // The flight: from the throw until the kart is down on the floor again.
                float reach = 0, peak = 0;
                Vec3 landed;
                bool up = false, down = false;
                for (int i = 0; i < int(4.0f / kDt) && !down; ++i) {
                    w.step();
                    Vec3 p = body.gameObject().position();
                    peak = std::max(peak, p.y);
                    if (!up && p.y > 0.2f) {
                        up = true;
                        // Thrown the way it was going along x: the throw that carries it farthest.
                        if (a.dir.x * (body.velocity().x - a.dir.x * a.speed) > 5.0f) ++farthest;
                    }
                    if (up) reach = std::max({reach, std::fabs(p.x), std::fabs(p.z)});
                    if (up && p.y < 0.08f) {
                        down = true;
                        landed = p;
                    }
                }
                ASSERT_TRUE(up) << "the launcher threw the kart up";
                ASSERT_TRUE(down) << "it came down within 4 s";
                EXPECT_LT(reach, half) << "it flew inside the walls";
                EXPECT_GT(landed.y, -0.3f) << "it landed on the floor, at (" << landed.x << ", " << landed.z << ")";
                body.setVelocity({});
                w.step(30);  // the launcher's trigger lets the kart go
            }
        }
    }
    EXPECT_GT(farthest, 0) << "some launches threw the kart on the way it was going";
}

}  // namespace
