/*
 * Ties a scene object's sound settings to a source in the shared AudioSystem pool. The public
 * fields hold what is wanted; ensureSource finds the scene's audio and takes a pool source if the
 * component holds none, and applySettings then copies the fields across. Loading prepares the
 * source, enabling may start it, disabling stops it and release hands it back. Listeners just
 * enter and leave the scene's list as they are switched on and off.
 */
#include "platform/audio/audio_components.h"

#include "platform/audio/audio_scene.h"
#include "platform/audio/one_shots.h"

namespace bv {

void AudioSource::describe(TypeBuilder<AudioSource>& t) {
    t.field("clip", &AudioSource::clip)
        .field("volume", &AudioSource::volume)
        .field("pitch", &AudioSource::pitch)
        .field("loop", &AudioSource::loop)
        .field("playOnAwake", &AudioSource::playOnAwake)
        .field("spatialBlend", &AudioSource::spatialBlend)
        .field("minDistance", &AudioSource::minDistance)
        .field("maxDistance", &AudioSource::maxDistance)
        .field("outputAudioMixerGroup", &AudioSource::outputAudioMixerGroup)
        .op("Play", &AudioSource::Play)
        .op("Stop", &AudioSource::Stop);
}

AudioSource::~AudioSource() { release(); }

bool AudioSource::ensureSource() {
    if (!audio_ && object()) {
        audio_ = AudioScene::of(scene());
        if (audio_) audio_->addSource(this);
    }
    if (!audio_) return false;
    audio::AudioSystem& sys = audio_->system();
    // Also true after an earlier try found the pool full, so a later play() asks again. A new slot
    // holds no clip, hence the cleared name, which makes applySettings send the clip anew.
    if (!sys.isValid(id_)) {
        id_ = sys.createSource();
        loadedClip_.clear();
        resolvedGroupName_.clear();
        group_ = audio::kNoGroup;
    }
    return sys.isValid(id_);
}

void AudioSource::applySettings() {
    audio::AudioSystem& sys = audio_->system();
    // Setting a clip stops the sound and the lookup searches by name, so both run only when the
    // name has changed.
    if (clip != loadedClip_) {
        sys.setClip(id_, audio_->clip(clip));
        loadedClip_ = clip;
    }
    sys.setVolume(id_, volume);
    sys.setPitch(id_, pitch);
    sys.setLoop(id_, loop);
    sys.setSpatialBlend(id_, spatialBlend);
    sys.setMinDistance(id_, minDistance);
    sys.setMaxDistance(id_, maxDistance);
    if (!groupSet_ && outputAudioMixerGroup != resolvedGroupName_) {
        group_ = outputAudioMixerGroup.empty() ? audio::kNoGroup : sys.findGroup(outputAudioMixerGroup);
        // Remembered even when no group was found, so a wrong name is looked up once and not at
        // every play.
        resolvedGroupName_ = outputAudioMixerGroup;
    }
    sys.setGroup(id_, group_);
    sys.setPosition(id_, gameObject().position());
}

void AudioSource::play() {
    if (!ensureSource()) return;
    applySettings();
    audio_->system().play(id_);
}

void AudioSource::stop() {
    if (audio_) audio_->system().stop(id_);
}

bool AudioSource::isPlaying() const { return audio_ && audio_->system().isPlaying(id_); }

void AudioSource::setVolume(float v) {
    volume = v;
    if (audio_) audio_->system().setVolume(id_, v);
}

void AudioSource::setPitch(float p) {
    pitch = p;
    if (audio_) audio_->system().setPitch(id_, p);
}

void AudioSource::setGroup(audio::GroupId group) {
    group_ = group;
    groupSet_ = true;
    if (audio_) audio_->system().setGroup(id_, group);
}

void AudioSource::syncPosition() {
    if (audio_ && object()) audio_->system().setPosition(id_, gameObject().position());
}

void AudioSource::onLoad() {
    if (ensureSource()) applySettings();
}

void AudioSource::onEnable() {
    if (playOnAwake && !clip.empty()) play();
}

void AudioSource::onDisable() { stop(); }

void AudioSource::onDestroy() { release(); }

void AudioSource::release() {
    // Runs from onDestroy and again from the destructor; the cleared pointers turn the second pass
    // into nothing. The watcher is cleared before it is called, so it is told once even if its
    // callback leads back here.
    if (watcher_) {
        Watcher* w = watcher_;
        watcher_ = nullptr;
        w->sourceGone(*this);
    }
    if (!audio_) return;
    audio_->system().destroySource(id_);
    audio_->removeSource(this);
    audio_ = nullptr;
    id_ = {};
}

void AudioListener::onEnable() {
    if (AudioScene* a = AudioScene::of(scene())) a->addListener(this);
}

void AudioListener::onDisable() {
    if (AudioScene* a = AudioScene::of(scene())) a->removeListener(this);
}

void AudioListener::onDestroy() { onDisable(); }

void registerAudioTypes() { registerTypes<AudioSource, AudioListener, OneShotPool>(); }

}  // namespace bv
