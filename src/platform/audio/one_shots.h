#pragma once
// Sounds played once at a place (a ram, a wall bounce), through the scene's AudioScene:
//
//   AudioScene* audio = AudioScene::of(scene());   // at load; null without audio
//   if (audio) audio->playOneShot({"ram_hit", position, "Collision"});
//
// Each sound plays in an object "SFX_" + the clip's name that goes away in the first frame
// after the sound ends, so a scene shows what it is playing. With a OneShotPool in the scene
// that object comes from the pool's switched-off objects and goes back to them (switched off,
// named "SFX"), and a sound in play allocates nothing; without one it is made, and destroyed
// once the clip has had its time.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/audio/audio_components.h"
#include "platform/audio/audio_scene.h"
#include "platform/core/math.h"
#include "platform/core/reflect.h"

namespace bv {

struct OneShot {
    // A name in assets/sounds; a folder part and ".wav" are dropped ("sounds/ram_hit.wav" is
    // "ram_hit").
    std::string_view clip;
    Vec3 position;            // world units
    std::string_view group;   // mixer group, e.g. "Collision"; empty: straight to the output
    float spatialBlend = 0;   // 0 = 2D, 1 = fully positional
    float minDistance = 1;    // world units of full volume
};

// Once in a scene: the objects of one-shot sounds, kept for reuse. Up to kPooled of them wait
// switched off; the pool is filled when the component loads, and from then on the scene's
// AudioScene plays its one-shots through it. Once a frame it lets the objects of finished
// sounds go: back to the pool while there is room, destroyed otherwise.
class OneShotPool : public Component, public AudioSource::Watcher {
    BV_COMPONENT(OneShotPool)
    static void describe(TypeBuilder<OneShotPool>&) {}

    // Pooled objects keep their pool source once used: few enough to leave the sources of
    // eight karts, music and the other one-shots their room, enough for the rams, wall
    // bounces, pick-ups and steals of eight karts at once.
    static constexpr std::size_t kPooled = 32;
    static constexpr const char* kPooledName = "SFX";

    // A switched-off object from the pool (still off, its source not playing), or null when
    // the pool is empty.
    AudioSource* take();
    // From now on, once per frame: nothing while `source` plays, then its object goes back to
    // the pool while there is room, and is destroyed otherwise.
    void returnWhenDone(AudioSource* source);
    // Like returnWhenDone, but the object is always destroyed.
    void destroyWhenDone(AudioSource* source);
    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t pooledCount() const { return pooled_.size(); }

    void onLoad() override;
    void update() override;
    void onDestroy() override;
    ~OneShotPool() override;
    void sourceGone(AudioSource& s) override;

private:
    struct Pending {
        AudioSource* source;
        bool poolable;
    };
    void watch(AudioSource* source, bool poolable);
    AudioSource* makePooled();
    void release();

    std::vector<Pending> pending_;
    std::vector<AudioSource*> pooled_;
};

}  // namespace bv
