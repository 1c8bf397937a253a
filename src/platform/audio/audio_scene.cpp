#include "platform/audio/audio_scene.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/audio/audio_components.h"
#include "platform/core/engine.h"
#include "platform/core/json_text.h"
#include "platform/core/log.h"

namespace bv {

struct SoundFolder {
    struct Clip {
        std::string name;  // the file name without ".wav"
        audio::ClipId id;  // the empty clip when the file is missing or unreadable
    };
    std::string folder;  // empty until one is loaded
    std::vector<Clip> clips;

    // Every .wav of `dir`, in name order; one warning for each file that does not load.
    void load(audio::AudioSystem& system, const std::string& dir) {
        folder = dir;
        clips.clear();
        std::vector<std::string> files;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string file = it->path().filename().string();
            if (file.size() > 4 && file.ends_with(".wav") && it->is_regular_file(ec)) files.push_back(std::move(file));
        }
        std::sort(files.begin(), files.end());
        // Room for names asked for later that are not in the folder.
        clips.reserve(files.size() + 16);
        for (const std::string& f : files) clips.push_back({f.substr(0, f.size() - 4), system.loadClip(dir + "/" + f)});
    }
};

namespace {
// Karts carry four engine sources each; eight karts, one-shots and music fit.
constexpr int kPoolSize = 64;

bool endsWithWav(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".wav"; }
}  // namespace

AudioScene::AudioScene(Scene& scene, std::shared_ptr<audio::AudioSystem> system, std::shared_ptr<SoundFolder> sounds,
                       const MixerSetup& setup)
    : scene_(scene), system_(std::move(system)), sounds_(sounds ? std::move(sounds) : std::make_shared<SoundFolder>()) {
    const nlohmann::json& settings = scene.settings();
    if (settings.contains("audioMixer")) {
        const nlohmann::json& m = settings["audioMixer"];
        if (!m.is_string() || m.get<std::string>() != kStandardMixer)
            throw std::runtime_error("audioMixer: unknown mixer " + json_text::brief(m) + " (the only one is \"" +
                                     kStandardMixer + "\")");
        mixerName_ = m.get<std::string>();
    }
    // Set up whole, then handed over at once: the sounds of the scene before still play, and
    // hear no 0 dB in between.
    audio::Mixer mixer = audio::Mixer::standard();
    if (setup) setup(scene.engine(), mixer);
    system_->setMixer(std::move(mixer));
    sources_.reserve(kPoolSize);
    listeners_.reserve(4);
    std::string folder = scene.engine().assetRoot() + "/sounds";
    if (sounds_->folder != folder) sounds_->load(*system_, folder);
}

AudioScene::~AudioScene() = default;

audio::ClipId AudioScene::clip(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos || name == "." ||
        name == "..") {
        log::warnAlways("audio: clip names are file names in assets/sounds, not paths: " + std::string(name));
        return {};
    }
    const std::string_view stem = endsWithWav(name) ? name.substr(0, name.size() - 4) : name;
    for (const SoundFolder::Clip& c : sounds_->clips)
        if (c.name == stem) return c.id;
    std::string path = sounds_->folder + "/" + std::string(stem) + ".wav";
    sounds_->clips.push_back({std::string(stem), system_->loadClip(path)});
    return sounds_->clips.back().id;
}

void AudioScene::addSource(AudioSource* s) {
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void AudioScene::removeSource(AudioSource* s) { std::erase(sources_, s); }

void AudioScene::addListener(AudioListener* l) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void AudioScene::removeListener(AudioListener* l) { std::erase(listeners_, l); }

void AudioScene::afterFrame() {
    // Unheard, a sound lasts its length in real time, or in game time when the game runs faster
    // (training at twenty times real time would keep each one twenty times too long and run out
    // of sources); a frozen wait does not hold it.
    if (!scene_.engine().presentation()) {
        const Time& t = scene_.engine().time();
        system_->advanceUnheard(std::max(t.unscaledDeltaTime, t.deltaTime));
        return;
    }
    if (AudioListener* l = listener()) {
        const GameObject& o = l->gameObject();
        audio::Listener at;
        at.position = o.position();
        at.forward = o.forward();
        at.up = o.up();
        system_->setListener(at);
    }
    // A source that is not playing takes its object's position when it starts (play()).
    for (AudioSource* s : sources_)
        if (s->isPlaying()) s->syncPosition();
    system_->update(scene_.engine().time().unscaledDeltaTime);
}

void AudioScene::scenePrepared() {}

void installAudio(Engine& e, bool useDevice, MixerSetup setup) {
    registerAudioTypes();
    audio::AudioConfig config;
    config.useDevice = useDevice;
    config.maxSources = kPoolSize;
    auto system = std::make_shared<audio::AudioSystem>(std::move(config));
    auto sounds = std::make_shared<SoundFolder>();
    e.addSystemFactory([system, sounds, setup = std::move(setup)](Scene& s) {
        s.addSystem(std::make_unique<AudioScene>(s, system, sounds, setup));
    });
}

}  // namespace bv
