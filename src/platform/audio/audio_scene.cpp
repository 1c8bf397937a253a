#include "platform/audio/audio_scene.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/audio/audio_components.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"

namespace bv {

namespace {
// Karts carry four engine sources each; eight karts, one-shots and music fit.
constexpr int kPoolSize = 64;
}  // namespace

AudioScene::AudioScene(Scene& scene, std::shared_ptr<audio::AudioSystem> system)
    : scene_(scene), system_(std::move(system)) {
    const nlohmann::json& settings = scene.settings();
    if (settings.contains("audioMixer")) {
        const nlohmann::json& m = settings["audioMixer"];
        if (!m.is_string() || m.get<std::string>() != kStandardMixer)
            throw std::runtime_error("audioMixer: unknown mixer " + m.dump() + " (the only one is \"" +
                                     kStandardMixer + "\")");
        mixerName_ = m.get<std::string>();
    }
    system_->setMixer(audio::Mixer::standard());
    sources_.reserve(kPoolSize);
    listeners_.reserve(4);
}

AudioScene::~AudioScene() = default;

audio::ClipId AudioScene::clip(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..") {
        log::warn("audio: clip names are file names in assets/sounds, not paths: " + name);
        return {};
    }
    std::string path = scene_.engine().assetRoot() + "/sounds/" + name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) path += ".wav";
    return system_->loadClip(path);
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
    if (AudioListener* l = listener()) {
        const GameObject& o = l->gameObject();
        audio::Listener at;
        at.position = o.position();
        at.forward = o.forward();
        at.up = o.up();
        system_->setListener(at);
    }
    for (AudioSource* s : sources_) s->syncPosition();
    system_->update(scene_.engine().time().unscaledDeltaTime);
}

void AudioScene::scenePrepared() {}

void installAudio(Engine& e, bool useDevice) {
    registerAudioTypes();
    audio::AudioConfig config;
    config.useDevice = useDevice;
    config.maxSources = kPoolSize;
    auto system = std::make_shared<audio::AudioSystem>(std::move(config));
    e.addSystemFactory([system](Scene& s) { s.addSystem(std::make_unique<AudioScene>(s, system)); });
}

}  // namespace bv
