#pragma once
// The audio of a scene: one AudioSystem for the whole run (OpenAL allows one context),
// shared by the AudioScene system of every scene made after installAudio.
//
//   installAudio(engine, /*useDevice=*/true);   // once, at start-up; false: silent (headless)
//   ... a scene's AudioSource components then play through engine's device.
//
// The scene's mixer: the scene file's settings may name it ("audioMixer": "Standard", the
// only layout there is, Mixer::standard()). Every new scene starts it afresh with all
// parameters at 0 dB, then lets the run's mixer setup (installAudio) change them, before
// anything in the scene is read, so what it sets is in force from the scene's first sound.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_system.h"
#include "platform/core/scene.h"

namespace bv {

class Engine;
class AudioSource;
class AudioListener;
class OneShotPool;
struct OneShot;

// The clips of one sounds folder by name; one per AudioSystem, shared by its scenes.
struct SoundFolder;

// Changes the fresh mixer of a new scene (the game sets its stored volumes this way).
using MixerSetup = std::function<void(Engine&, audio::Mixer&)>;

class AudioScene : public SceneSystem {
public:
    static constexpr const char* kStandardMixer = "Standard";

    // Loads every clip of the engine's assets/sounds into `system` unless `sounds` holds that
    // folder already (a null `sounds`: this scene's own).
    AudioScene(Scene& scene, std::shared_ptr<audio::AudioSystem> system, std::shared_ptr<SoundFolder> sounds = nullptr,
               const MixerSetup& setup = {});
    ~AudioScene() override;

    // The system of the current scene, or null when audio is not installed.
    static AudioScene* of(Scene& scene) { return scene.system<AudioScene>(); }

    audio::AudioSystem& system() { return *system_; }
    const audio::AudioSystem& system() const { return *system_; }
    // The name of the scene's mixer asset.
    const std::string& mixerName() const { return mixerName_; }

    // A clip by name in assets/sounds ("ram_hit" or "ram_hit.wav"). The folder's clips are
    // loaded with the first scene, so this only compares names; a name that is not there is
    // looked for on disk once and remembered either way. Names with a folder part are refused
    // (the empty clip, one warning).
    audio::ClipId clip(std::string_view name);

    // Sources and listeners tell the system about themselves.
    void addSource(AudioSource* s);
    void removeSource(AudioSource* s);
    void addListener(AudioListener* l);
    void removeListener(AudioListener* l);
    AudioListener* listener() const { return listeners_.empty() ? nullptr : listeners_.front(); }

    // Plays a sound once at a place, in an object of its own (one_shots.h); the source that
    // plays it. A mixer group that is not there is warned about and the sound plays straight
    // to the output.
    AudioSource* playOneShot(const OneShot& shot);
    // The pool the one-shots take their objects from: the scene's first OneShotPool to load.
    OneShotPool* oneShotPool() const { return pool_; }
    void setOneShotPool(OneShotPool* pool) { pool_ = pool; }

    // Places the listener, moves playing sources with their objects and advances playback by
    // the frame's real time. Allocates nothing.
    void afterFrame() override;
    void scenePrepared() override;

private:
    Scene& scene_;
    std::shared_ptr<audio::AudioSystem> system_;
    std::shared_ptr<SoundFolder> sounds_;
    std::string mixerName_ = kStandardMixer;
    std::vector<AudioSource*> sources_;
    std::vector<AudioListener*> listeners_;
    OneShotPool* pool_ = nullptr;
};

// Creates the run's AudioSystem and gives every scene made from now on an AudioScene.
// Call once per engine. `useDevice` false runs silent without a warning (headless runs and
// tests); true opens the default device and runs silent with one warning when none opens.
// `setup`, when given, changes each new scene's mixer before the scene is read.
void installAudio(Engine& e, bool useDevice, MixerSetup setup = {});

}  // namespace bv
