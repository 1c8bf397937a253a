/*
 * Plays one-shot sounds on game objects that are reused between shots. playOneShot takes an idle
 * source from the pool or builds a new one, starts it and hands it to the pool's pending list;
 * update() later moves finished sources back to the idle list or destroys them. The pool is set as
 * watcher on the sources it holds, so sourceGone() can drop one from both lists before its pointer
 * dangles.
 */
#include "platform/audio/one_shots.h"

#include <algorithm>
#include <string>

#include "platform/audio/audio_scene.h"
#include "platform/core/log.h"
#include "platform/core/scene.h"

namespace bv {

// OneShotPool -------------------------------------------------------------------------------

void OneShotPool::onLoad() {
    pending_.reserve(32);
    pooled_.reserve(kPooled);
    while (pooled_.size() < kPooled) pooled_.push_back(makePooled());
    // The first pool to load serves the scene; a later one does not replace it.
    if (AudioScene* a = AudioScene::of(scene()); a && !a->oneShotPool()) a->setOneShotPool(this);
}

// Switched off before its source is added, so the source loads (and takes a pool source) only
// when the object is first used.
AudioSource* OneShotPool::makePooled() {
    GameObject* o = scene().createObject(kPooledName);
    o->setActive(false);
    auto* source = o->addComponent<AudioSource>();
    source->playOnAwake = false;
    source->setWatcher(this);
    return source;
}

AudioSource* OneShotPool::take() {
    if (pooled_.empty()) return nullptr;
    // From here until watch() the source is in neither list, though the pool still watches it.
    AudioSource* s = pooled_.back();
    pooled_.pop_back();
    return s;
}

void OneShotPool::watch(AudioSource* source, bool poolable) {
    if (!source) return;
    // The first call decides: destroyWhenDone after returnWhenDone leaves the source poolable.
    for (Pending& p : pending_)
        if (p.source == source) return;
    source->setWatcher(this);
    pending_.push_back({source, poolable});
}

void OneShotPool::returnWhenDone(AudioSource* source) { watch(source, true); }

void OneShotPool::destroyWhenDone(AudioSource* source) { watch(source, false); }

void OneShotPool::update() {
    for (std::size_t i = 0; i < pending_.size();) {
        // A copy, because the erase below would leave a reference pointing at the next entry.
        // After the erase, i stays put for the same reason.
        const Pending p = pending_[i];
        if (p.source->isPlaying()) {
            ++i;
            continue;
        }
        pending_.erase(pending_.begin() + std::ptrdiff_t(i));
        GameObject& o = p.source->gameObject();
        // Sources built while the pool was empty come back here too, so the size test keeps the
        // idle list from growing past kPooled.
        if (p.poolable && pooled_.size() < kPooled && !o.destroyed()) {
            // Still watched: destroyed with the scene or by anyone else, it leaves the pool.
            o.setActive(false);
            o.setName(kPooledName);
            pooled_.push_back(p.source);
            continue;
        }
        p.source->setWatcher(nullptr);
        scene().destroy(&o);
    }
}

void OneShotPool::sourceGone(AudioSource& s) {
    std::erase_if(pending_, [&s](const Pending& p) { return p.source == &s; });
    std::erase(pooled_, &s);
}

void OneShotPool::release() {
    // Sources may outlive the pool, so they must stop pointing at it. A second run, from the
    // destructor after onDestroy, finds both lists empty.
    for (const Pending& p : pending_) p.source->setWatcher(nullptr);
    for (AudioSource* s : pooled_) s->setWatcher(nullptr);
    pending_.clear();
    pooled_.clear();
    if (!object()) return;
    if (AudioScene* a = AudioScene::of(scene()); a && a->oneShotPool() == this) a->setOneShotPool(nullptr);
}

void OneShotPool::onDestroy() { release(); }

OneShotPool::~OneShotPool() { release(); }

// AudioScene::playOneShot -------------------------------------------------------------------

AudioSource* AudioScene::playOneShot(const OneShot& shot) {
    std::string_view name = shot.clip;
    if (std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // "assets/sounds/ram_hit.wav" becomes "ram_hit". The ending is compared with case, and a bare
    // ".wav" stays as it is.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") name.remove_suffix(4);
    // Built in place: the object takes a copy into its own name.
    static std::string objectName;
    objectName.assign("SFX_").append(name);

    AudioSource* source = pool_ ? pool_->take() : nullptr;
    GameObject* o = nullptr;
    if (source) {
        o = &source->gameObject();
        o->setName(objectName);
        // Name and place are set while the object is still off, so it wakes at the shot's
        // position.
        o->setPosition(shot.position);
        o->setActive(true);
    } else {
        o = scene_.createObject(objectName);
        o->setPosition(shot.position);
        source = o->addComponent<AudioSource>();
        source->playOnAwake = false;
    }
    audio::GroupId group = audio::kNoGroup;
    if (!shot.group.empty()) {
        group = system_->findGroup(shot.group);
        // With a mixer that lacks the group this comes with every sound: no line is made while
        // the log is off.
        if (group == audio::kNoGroup && log::enabled())
            log::warn("Didn't find audio group for " + std::string(shot.group));
    }
    source->clip.assign(name);
    source->spatialBlend = shot.spatialBlend;
    source->minDistance = shot.minDistance;
    source->setGroup(group);
    source->play();
    // The source is watched after play(), since update() takes back whatever is not playing. A
    // caller should not keep the pointer past the sound's end: the same source may by then carry
    // another shot.
    if (pool_) {
        pool_->returnWhenDone(source);
        return source;
    }
    // Without a pool the object is destroyed after the clip's length at pitch 1; with no settings
    // or no clip info the delay stays 0.
    float seconds = 0.0f;
    if (const audio::SourceDef* def = system_->settings(source->sourceId()))
        if (const audio::ClipInfo* info = system_->clipInfo(def->clip)) seconds = info->seconds;
    scene_.destroy(o, seconds);
    return source;
}

}  // namespace bv
