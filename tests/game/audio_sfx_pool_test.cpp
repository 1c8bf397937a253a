// One-shot sounds through the AudioManager's pool of switched-off objects, and without one.
#include "support/alloc_count.h"
#include "audio_test_world.h"

using namespace audiotest;

namespace {

// The match is on the whole name, and switched-off objects count too. "SFX" therefore counts the
// idle objects of the pool, and "SFX_ram_hit" the ones playing that clip.
int objectsNamed(AudioWorld& w, std::string_view name) {
    int n = 0;
    w.scene().forEachObject([&](bv::GameObject& o) { n += o.name() == name; });
    return n;
}

// Compares addresses only and never reads through the pointer, so it can be asked about an object
// that may already be destroyed.
bool exists(AudioWorld& w, const bv::GameObject* o) {
    bool found = false;
    w.scene().forEachObject([&](bv::GameObject& g) { found = found || &g == o; });
    return found;
}

// Frames until no "SFX_" object is left, at most 1000.
void stepUntilQuiet(AudioWorld& w) {
    // The limit turns a one-shot that never ends into a failed test instead of an endless loop.
    for (int i = 0; i < 1000; ++i) {
        bool any = false;
        w.scene().forEachObject([&](bv::GameObject& o) { any = any || o.name().starts_with("SFX_"); });
        if (!any) return;
        w.step();
    }
    ADD_FAILURE() << "one-shots still there after 1000 frames";
}

}  // namespace

TEST(AudioUtilitySfx, AFinishedOneShotIsSwitchedOffAndRenamedForTheNextWhichTakesItsOwnSettings) {
    AudioWorld w(json::array({audioManager()}));
    auto* manager = w.scene().findComponent<bv::AudioManager>();
    ASSERT_EQ(manager->pooledSFXCount(), bv::AudioManager::kPooledSFX) << "filled at load";
    EXPECT_EQ(objectsNamed(w, "SFX"), int(bv::AudioManager::kPooledSFX));
    // The baseline is taken with the pool already filled, so a sound that uses a pooled object
    // must leave this total unchanged.
    const std::size_t objects = w.scene().objectCount();
    using G = AudioUtility::AudioGroups;
    // An extension or a folder in the clip name is dropped: "sounds/ram_hit" plays ram_hit on
    // "SFX_ram_hit". Each case differs from the one before in position, group, blend and distance,
    // so a setting left over from an earlier sound would show.
    struct Case {
        const char* clip;
        const char* object;
        Vec3 at;
        G group;
        float blend, minDistance;
    } cases[] = {{"pickup.wav", "SFX_pickup", {1, 0, 0}, G::Pickup, 0, 1},
                 {"sounds/ram_hit", "SFX_ram_hit", {2, 1, 3}, G::Collision, 0.5f, 4},
                 {"bounce", "SFX_bounce", {-4, 0, 9}, G::HUDVictory, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        AudioUtility::CreateSFX(c.clip, c.at, c.group, c.blend, c.minDistance);
        bv::GameObject* sfx = w.object(c.object);
        ASSERT_NE(sfx, nullptr);
        EXPECT_TRUE(sfx->activeInHierarchy());
        EXPECT_EQ(sfx->position(), c.at);
        auto* source = sfx->getComponent<AudioSource>();
        ASSERT_TRUE(source->isPlaying());
        const bv::audio::SourceDef* def = w.audio().settings(source->sourceId());
        // substr(4) cuts off "SFX_" and leaves the bare clip name.
        EXPECT_EQ(w.audio().clipInfo(def->clip)->name, std::string(c.object).substr(4));
        EXPECT_EQ(w.audio().mixer().groupName(def->group), AudioUtility::groupName(c.group));
        EXPECT_EQ(def->spatialBlend, c.blend);
        EXPECT_EQ(def->minDistance, c.minDistance);
        EXPECT_EQ(def->position, c.at);
        EXPECT_EQ(manager->pooledSFXCount(), bv::AudioManager::kPooledSFX - 1);

        stepUntilQuiet(w);
        EXPECT_EQ(w.object(c.object), nullptr);
        // This has to be an ASSERT and come first, because the checks after it read through sfx
        // and source, which would dangle if the object had been destroyed.
        ASSERT_TRUE(exists(w, sfx)) << "kept, not destroyed";
        EXPECT_FALSE(sfx->activeSelf());
        EXPECT_EQ(sfx->name(), "SFX");
        EXPECT_FALSE(source->isPlaying());
        EXPECT_EQ(manager->pooledSFXCount(), bv::AudioManager::kPooledSFX);
        EXPECT_EQ(manager->pendingSFXCount(), 0u);
        EXPECT_EQ(w.scene().objectCount(), objects) << "no object made or lost";
    }
}

// All the sounds start with no frame between them, so none can return to the pool in time for a
// later one. The first kPooledSFX empty it and the last five need new objects. As they finish, the
// pool fills up to its size again and the surplus is destroyed.
TEST(AudioUtilitySfx, OneShotsBeyondThePoolAreMadeAndThoseThatFindNoRoomInItAreDestroyed) {
    AudioWorld w(json::array({audioManager()}));
    auto* manager = w.scene().findComponent<bv::AudioManager>();
    const std::size_t objects = w.scene().objectCount();
    // Counted before the first sound, when the pooled objects do not hold a source yet; that is
    // why the final count is lower by the size of the pool.
    const int freeSources = w.audio().freeSourceCount();
    const int many = int(bv::AudioManager::kPooledSFX) + 5;
    for (int i = 0; i < many; ++i)
        AudioUtility::CreateSFX("ram_hit", {float(i), 0, 0}, AudioUtility::AudioGroups::Collision, 1, 1);
    EXPECT_EQ(objectsNamed(w, "SFX_ram_hit"), many);
    EXPECT_EQ(manager->pooledSFXCount(), 0u);
    EXPECT_EQ(w.scene().objectCount(), objects + 5);
    stepUntilQuiet(w);
    EXPECT_EQ(manager->pooledSFXCount(), bv::AudioManager::kPooledSFX);
    EXPECT_EQ(objectsNamed(w, "SFX"), int(bv::AudioManager::kPooledSFX));
    EXPECT_EQ(w.scene().objectCount(), objects);
    // The pooled objects hold one source each from their first sound on; the others are back.
    EXPECT_EQ(w.audio().freeSourceCount(), freeSources - int(bv::AudioManager::kPooledSFX));
}

TEST(AudioUtilitySfx, PooledOneShotsAllocateNothing) {
    AudioWorld w(json::array({audioManager()}));
    w.step();
    auto playAll = [&] {
        for (const char* clip : {"ram_hit", "bounce", "pickup"})
            AudioUtility::CreateSFX(clip, {1, 2, 3}, AudioUtility::AudioGroups::Collision, 1, 2);
        stepUntilQuiet(w);
    };
    playAll();  // each pooled object takes its pool source the first time
    // Counting starts after the warm-up round and covers two whole rounds: starting the sounds,
    // the frames while they play, and their return to the pool.
    bvtest::AllocationCounter count;
    playAll();
    playAll();
    EXPECT_EQ(count.count(), 0);
}

// With no manager there is no pool to return to, so the object's life is measured against the
// clip's length alone, to within one and a half frames.
TEST(AudioUtilitySfx, WithoutAnAudioManagerTheObjectIsDestroyedOnceTheClipHasHadItsTime) {
    AudioWorld w(json::array({floorBox()}));
    AudioUtility::CreateSFX("ram_hit", {0, 0, 0}, AudioUtility::AudioGroups::Collision, 0, 1);
    bv::GameObject* sfx = w.object("SFX_ram_hit");
    ASSERT_NE(sfx, nullptr);
    const auto* source = sfx->getComponent<AudioSource>();
    // The length is read now, while the object exists; source is not used again once the loop has
    // let the object go.
    const float seconds = w.audio().clipInfo(w.audio().settings(source->sourceId())->clip)->seconds;
    int frames = 0;
    while (w.object("SFX_ram_hit") && frames < 1000) {
        w.step();
        ++frames;
    }
    EXPECT_NEAR(frames * kDt, seconds, 1.5f * kDt);
    EXPECT_EQ(objectsNamed(w, "SFX"), 0) << "nothing is kept";
}
