// Eight-kart play of a level allocates nothing once the scene has loaded: physics steps and
// frames, with the rams and bounces that play one-shot sounds, pick-ups of the lollipop and of
// weapon levels with their "+1" labels, health lost and regained, effects switched on, and the
// end of a match with its analytics line and store write.
// brunvale_bench's levelAllocations measures the same with more frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/player_bot.h"
#include "match/game_status_manager.h"
#include "match/kart_collision_weapon.h"
#include "platform/core/analytics.h"
#include "platform/core/engine.h"
#include "platform/physics/physics.h"
#include "support/alloc_count.h"

namespace fs = std::filesystem;
using namespace bv;

namespace {

constexpr int kKarts = 8;

// A level on its own store, the bot on the player's kart, all eight karts from progress level 3.
struct Level {
    fs::path data = fs::temp_directory_path() / ("bv_play_allocs_" + std::to_string(::getpid()));
    Engine e;
    explicit Level(std::uint64_t seed) {
        fs::remove_all(data);
        app::Options o;
        o.mode = app::Options::Mode::Headless;
        o.scene = "DadeVevuvLevel1";
        o.seed = seed;
        o.dataDir = data.string();
        o.prefs.push_back({"levelnumkey", "3"});
        app::configureEngine(e, o);
        registerTypes<app::PlayerBot>();
        e.onSceneStarted([](Scene&) { app::PlayerBot::attachToPlayer(); });
        e.loadScene(o.scene);
    }
    ~Level() { fs::remove_all(data); }
    static KartGameState state() {
        return bv::engine().scene() ? matchStateOf(bv::engine().scene()->findComponent<GameStatusManager>())
                                    : KartGameState::WaitPlay;
    }
    bool full() {
        Scene* s = e.scene();
        return state() == KartGameState::Play && s && PhysicsWorld::of(*s)->stats().bodies == kKarts;
    }
    // A finger drags right from mid-screen until the match starts.
    void startPlay(float dt) {
        Vec2 p{0.5f * float(e.device().screenWidth), 0.5f * float(e.device().screenHeight)};
        e.input().touchEvent(0, TouchPhase::Began, p);
        for (int i = 0; i < 120 && state() != KartGameState::Play; ++i) {
            e.frame(dt);
            p.x += 6;
            e.input().touchEvent(0, TouchPhase::Moved, p);
        }
        e.input().touchEvent(0, TouchPhase::Ended, p);
        e.frame(dt);
    }
};

TEST(PlayAllocations, EightKartPlayAllocatesNothingAfterTheFirstFrames) {
    // Stretches of play until a kart dies and leaves the world or the match ends, each on a
    // fresh level (made outside the count), until enough frames have been counted.
    int events = 0, weaponLevels = 0;
    for (float dt : {Time::kFixedDeltaTime, 1.0f / 60.0f}) {
        SCOPED_TRACE(dt);
        int frames = 0, framesWithSounds = 0;
        for (std::uint64_t seed = 1; seed <= 8 && (frames < 1000 || events == 0); ++seed) {
            auto level = std::make_unique<Level>(seed);
            level->startPlay(dt);
            for (int i = 0; i < 30; ++i) level->e.frame(dt);  // contacts and first bounces
            if (!level->full()) continue;
            const std::uint64_t sent = AnalyticsClient::instance().sent();
            int n = 0;
            {
                bvtest::AllocationCounter count;
                for (; n < 4000 && level->full(); ++n) {
                    level->e.frame(dt);
                    bool sound = false;
                    level->e.scene()->forEachObject([&](GameObject& o) { sound = sound || o.name().starts_with("SFX_"); });
                    framesWithSounds += sound;
                }
                EXPECT_EQ(count.count(), 0) << "seed " << seed << ", " << n << " frames";
            }
            frames += n;
            events += int(AnalyticsClient::instance().sent() - sent);
            for (auto* w : level->e.scene()->findComponents<KartCollisionWeapon>(true)) weaponLevels += w->weaponLevel;
        }
        // Worth something only with rams and bounces in it.
        EXPECT_GE(frames, 1000);
        EXPECT_GT(framesWithSounds, 0);
    }
    EXPECT_GT(events, 0) << "no match ended while counting";
    EXPECT_GT(weaponLevels, 0) << "no weapon pickup taken while counting";
}

}  // namespace
