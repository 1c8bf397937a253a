// One-shot sounds through a scene's pool of switched-off objects, and without one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/alloc_count.h"
#include "platform/audio/audio_scene.h"
#include "platform/audio/one_shots.h"
#include "platform/core/engine.h"
#include "platform/core/loader.h"

namespace bv {
namespace {

using nlohmann::json;

// Seconds per frame; the clip timing test also uses it to turn counted frames back into time.
constexpr float kDt = 0.02f;

json poolObject() { return {{"name", "OneShots"}, {"components", {{{"type", "OneShotPool"}}}}}; }

// Loads a scene with audio installed and plays one-shots through its AudioScene. With no pool
// object in the JSON, pool() finds no component, and the sounds take the route without a pool.
struct Rig {
    Engine e;
    explicit Rig(json objects) {
        installAudio(e, false);
        e.setScene(loadSceneJson(e, "OneShots", {{"objects", objects}}, "one-shot scene"));
    }
    Scene& scene() { return *e.scene(); }
    GameObject* object(const std::string& n) { return scene().findObject(n); }
    AudioScene& audioScene() { return *AudioScene::of(scene()); }
    audio::AudioSystem& audio() { return audioScene().system(); }
    OneShotPool* pool() { return scene().findComponent<OneShotPool>(); }
    AudioSource* play(std::string_view clip, Vec3 at, std::string_view group, float blend, float minDistance) {
        return audioScene().playOneShot({clip, at, group, blend, minDistance});
    }
    void step() { e.frame(kDt); }
};

// Compares whole names, so "SFX" counts idle pooled objects and leaves out playing ones such as
// "SFX_ram_hit". Switched-off objects are visited as well, which the pool checks rely on.
int objectsNamed(Rig& r, std::string_view name) {
    int n = 0;
    r.scene().forEachObject([&](GameObject& o) { n += o.name() == name; });
    return n;
}

// Compares addresses and never reads through the pointer, so it can be asked about an object that
// may already be destroyed.
bool exists(Rig& r, const GameObject* o) {
    bool found = false;
    r.scene().forEachObject([&](GameObject& g) { found = found || &g == o; });
    return found;
}

// Frames until no "SFX_" object is left, at most 1000.
void stepUntilQuiet(Rig& r) {
    // The limit is 20 seconds of scene time at kDt. Passing it records a failure but does not stop
    // the calling test.
    for (int i = 0; i < 1000; ++i) {
        bool any = false;
        // The underscore matters: a finished object in the pool is called plain "SFX" and must not
        // keep the loop going.
        r.scene().forEachObject([&](GameObject& o) { any = any || o.name().starts_with("SFX_"); });
        if (!any) return;
        r.step();
    }
    ADD_FAILURE() << "one-shots still there after 1000 frames";
}

TEST(OneShots, AFinishedOneShotIsSwitchedOffAndRenamedForTheNextWhichTakesItsOwnSettings) {
    Rig r(json::array({poolObject()}));
    OneShotPool* pool = r.pool();
    ASSERT_EQ(pool->pooledCount(), OneShotPool::kPooled) << "filled at load";
    EXPECT_EQ(r.audioScene().oneShotPool(), pool);
    EXPECT_EQ(objectsNamed(r, "SFX"), int(OneShotPool::kPooled));
    const std::size_t objects = r.scene().objectCount();
    // The clip is spelled with an extension, with a folder and bare, and all three must lead to an
    // object named after the bare clip. Each case also has its own position, group, blend and
    // distance, so settings left over from an earlier sound would be noticed.
    struct Case {
        const char* clip;
        const char* object;
        Vec3 at;
        const char* group;
        float blend, minDistance;
    } cases[] = {{"pickup.wav", "SFX_pickup", {1, 0, 0}, "Pickup", 0, 1},
                 {"sounds/ram_hit", "SFX_ram_hit", {2, 1, 3}, "Collision", 0.5f, 4},
                 {"bounce", "SFX_bounce", {-4, 0, 9}, "HUDVictory", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        AudioSource* played = r.play(c.clip, c.at, c.group, c.blend, c.minDistance);
        GameObject* sfx = r.object(c.object);
        ASSERT_NE(sfx, nullptr);
        EXPECT_TRUE(sfx->activeInHierarchy());
        EXPECT_EQ(sfx->position(), c.at);
        auto* source = sfx->getComponent<AudioSource>();
        EXPECT_EQ(played, source);
        ASSERT_TRUE(source->isPlaying());
        const audio::SourceDef* def = r.audio().settings(source->sourceId());
        // Dropping the four characters of "SFX_" leaves the clip name.
        EXPECT_EQ(r.audio().clipInfo(def->clip)->name, std::string(c.object).substr(4));
        EXPECT_EQ(r.audio().mixer().groupName(def->group), c.group);
        EXPECT_EQ(def->spatialBlend, c.blend);
        EXPECT_EQ(def->minDistance, c.minDistance);
        EXPECT_EQ(def->position, c.at);
        EXPECT_EQ(pool->pooledCount(), OneShotPool::kPooled - 1);

        stepUntilQuiet(r);
        EXPECT_EQ(r.object(c.object), nullptr);
        // Fatal on purpose: the lines below read through pointers taken before the frames ran,
        // which is valid only if the object still exists.
        ASSERT_TRUE(exists(r, sfx)) << "kept, not destroyed";
        EXPECT_FALSE(sfx->activeSelf());
        EXPECT_EQ(sfx->name(), "SFX");
        EXPECT_FALSE(source->isPlaying());
        EXPECT_EQ(pool->pooledCount(), OneShotPool::kPooled);
        EXPECT_EQ(pool->pendingCount(), 0u);
        // The pool lends out an object it already has, so the scene's total stays the same through
        // every case.
        EXPECT_EQ(r.scene().objectCount(), objects) << "no object made or lost";
    }
}

TEST(OneShots, OneShotsBeyondThePoolAreMadeAndThoseThatFindNoRoomInItAreDestroyed) {
    Rig r(json::array({poolObject()}));
    OneShotPool* pool = r.pool();
    const std::size_t objects = r.scene().objectCount();
    // Taken before the first sound, when the pooled objects do not hold a source yet.
    const int freeSources = r.audio().freeSourceCount();
    // Five more than the pool can serve. These five are made on the spot, which raises the object
    // count by 5, and once all is quiet the pool takes back only as many as it has room for.
    const int many = int(OneShotPool::kPooled) + 5;
    for (int i = 0; i < many; ++i) r.play("ram_hit", {float(i), 0, 0}, "Collision", 1, 1);
    EXPECT_EQ(objectsNamed(r, "SFX_ram_hit"), many);
    EXPECT_EQ(pool->pooledCount(), 0u);
    EXPECT_EQ(r.scene().objectCount(), objects + 5);
    stepUntilQuiet(r);
    EXPECT_EQ(pool->pooledCount(), OneShotPool::kPooled);
    EXPECT_EQ(objectsNamed(r, "SFX"), int(OneShotPool::kPooled));
    EXPECT_EQ(r.scene().objectCount(), objects);
    // The pooled objects hold one source each from their first sound on; the others are back.
    EXPECT_EQ(r.audio().freeSourceCount(), freeSources - int(OneShotPool::kPooled));
}

TEST(OneShots, PooledOneShotsAllocateNothing) {
    Rig r(json::array({poolObject()}));
    r.step();
    // Includes the frames until quiet, so the count covers finishing, renaming and returning to
    // the pool as well as starting a sound.
    auto playAll = [&] {
        for (const char* clip : {"ram_hit", "bounce", "pickup"}) r.play(clip, {1, 2, 3}, "Collision", 1, 2);
        stepUntilQuiet(r);
    };
    playAll();  // each pooled object takes its pool source the first time
    // Starts after the warm-up round. Two full rounds follow, so objects that have been returned
    // are also played again under the count.
    bvtest::AllocationCounter count;
    playAll();
    playAll();
    EXPECT_EQ(count.count(), 0);
}

TEST(OneShots, WithoutAPoolTheObjectIsDestroyedOnceTheClipHasHadItsTime) {
    Rig r(json::array());
    r.play("ram_hit", {0, 0, 0}, "Collision", 0, 1);
    GameObject* sfx = r.object("SFX_ram_hit");
    ASSERT_NE(sfx, nullptr);
    const auto* source = sfx->getComponent<AudioSource>();
    const audio::SourceDef* def = r.audio().settings(source->sourceId());
    EXPECT_EQ(r.audio().mixer().groupName(def->group), "Collision");
    // Copied out before the loop, because the object and its source are gone once the loop ends.
    const float seconds = r.audio().clipInfo(def->clip)->seconds;
    int frames = 0;
    // Looks the object up by name on every pass instead of keeping the pointer, which goes stale
    // when the object is destroyed.
    while (r.object("SFX_ram_hit") && frames < 1000) {
        r.step();
        ++frames;
    }
    // The object can only go on a whole frame: a clip of 0.31 s would end with frame 16, at 0.32
    // s. One and a half frames of tolerance cover that rounding.
    EXPECT_NEAR(frames * kDt, seconds, 1.5f * kDt);
    EXPECT_EQ(objectsNamed(r, "SFX"), 0) << "nothing is kept";
}

TEST(OneShots, APoolThatGoesAwayLeavesTheSceneWithoutOne) {
    Rig r(json::array({poolObject()}));
    r.scene().destroy(r.object("OneShots"));
    // The frame lets the destruction take effect before the scene is asked for its pool.
    r.step();
    EXPECT_EQ(r.audioScene().oneShotPool(), nullptr);
    // A sound must still play once the pool is gone, now with an object that is destroyed
    // afterwards.
    r.play("bounce", {0, 0, 0}, "Collision", 0, 1);
    ASSERT_NE(r.object("SFX_bounce"), nullptr);
    stepUntilQuiet(r);
    EXPECT_EQ(r.object("SFX_bounce"), nullptr);
}

}  // namespace
}  // namespace bv
