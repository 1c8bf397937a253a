/*
 * Owns a tree of objects and carries it from load through frames to teardown. Objects live in
 * `objects_`; roots, hook lists and queues hold raw pointers into it. start() must run once before
 * hooks fire; after that, objects that are switched on go through loadComponent(), which queues
 * them for runPendingStarts(). Frame passes walk flat lists that are rebuilt only when something
 * marks them dirty or presentation changes. Destruction is queued and carried out in endFrame(),
 * and timers run on game time in their own pass.
 */
#include "platform/core/scene.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/json_text.h"
#include "platform/core/loader.h"
#include "platform/core/reflect.h"

namespace bv {

Scene::Scene(Engine& engine, std::string name)
    : engine_(engine), name_(std::move(name)), settings_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    // Room taken up front, so lists that stay within these sizes never allocate during play.
    live_.reserve(256);
    for (auto* v : {&stepLive_, &updateLive_, &afterLive_, &interfaceLive_}) v->reserve(256);
    pendingStart_.reserve(256);
    timers_.reserve(64);
    // Objects destroyed during play (one-shot sounds, effects) queue here.
    pendingDestroy_.reserve(64);
    delayedDestroy_.reserve(64);
}

Scene::~Scene() {
    // Components may reach systems (the physics world) while they are torn down.
    for (auto& o : objects_)
        for (auto& c : o->components_) c->onDestroy();
    // Objects go before systems, so component destructors still run while the systems exist.
    objects_.clear();
    systems_.clear();
}

// Folds in one byte at a time, so both the values and their order change the hash. Cutting a run
// of bytes into several calls gives the same result.
void StateHasher::bytes(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; ++k) {
        h_ ^= b[k];
        h_ *= 1099511628211ULL;
    }
}

void StateHasher::f(float v) {
    // -0.0f compares equal to 0.0f but has other bits; this makes both hash alike.
    if (v == 0.0f) v = 0.0f;
    bytes(&v, sizeof v);
}

// Walks the tree depth first, then lets the systems add their state in the order they were added.
// Sibling order and root order therefore count. Component fields and timers are not read here; a
// system has to hash what matters of them.
std::uint64_t Scene::stateHash() const {
    StateHasher h;
    struct Walk {
        StateHasher& h;
        void go(const GameObject* o, bool viewPosed) {
            h.str(o->name());
            h.i(o->activeSelf() ? 1 : 0);
            h.i(o->activeInHierarchy() ? 1 : 0);
            // `viewPosed` is passed by value: once one component poses an object for the view,
            // that object and everything below it leave their poses out, while siblings keep
            // theirs. Names and active flags are still hashed.
            for (const auto& c : o->components()) viewPosed = viewPosed || c->posesForView();
            if (!viewPosed) {
                h.vec(o->position());
                h.quat(o->rotation());
            }
            for (auto* c : o->children()) go(c, viewPosed);
        }
    } w{h};
    for (auto* r : roots_) w.go(r, false);
    for (auto& s : systems_) s->hashState(h);
    return h.value();
}

const nlohmann::json& Scene::settings() const { return *settings_; }
void Scene::setSettings(const nlohmann::json& s) { *settings_ = s; }

// Before start() the object is only linked in, and start() works out its active state. Afterwards
// it is switched on here, unless its parent is off.
GameObject* Scene::createObject(std::string name, GameObject* parent) {
    auto obj = std::make_unique<GameObject>(*this, std::move(name));
    GameObject* raw = obj.get();
    objects_.push_back(std::move(obj));
    if (parent) {
        raw->parent_ = parent;
        parent->children_.push_back(raw);
    } else {
        roots_.push_back(raw);
    }
    listsDirty_ = true;
    if (startedUp_ && (!parent || parent->activeInHierarchy())) raw->updateActiveInHierarchy(true);
    return raw;
}

// Scans in list order and returns the first match, switched-off objects included. Names need not
// be unique.
GameObject* Scene::findObject(std::string_view n) const {
    for (auto& o : objects_)
        if (!o->destroyed() && o->name() == n) return o.get();
    return nullptr;
}

GameObject* Scene::findPath(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return nullptr;
    auto slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    // Roots may share a name, so a root without the rest of the path does not end the search. For
    // "/Track/Gate/Post" each root named "Track" is asked for "Gate/Post" until one has it.
    for (auto* r : roots_) {
        if (r->name() != first) continue;
        if (slash == std::string_view::npos) return r;
        if (auto* f = r->find(path.substr(slash + 1))) return f;
    }
    return nullptr;
}

// Keeps `roots_` in step with a change of parent. With null on both sides the object moves to the
// end of the roots.
void Scene::reparentRoot(GameObject& o, GameObject* oldParent, GameObject* newParent) {
    if (!oldParent) roots_.erase(std::remove(roots_.begin(), roots_.end(), &o), roots_.end());
    if (!newParent) roots_.push_back(&o);
}

// Copies a tree in passes: measure, build objects and components, copy fields, call onCopied(),
// then link and place the root. Throws SceneError when a limit would be passed.
GameObject* Scene::instantiate(const GameObject& pattern, GameObject* parent) {
    // The pattern's size and height first, without recursion: a copy that would take the scene
    // past the loader's limits is refused before anything is built.
    std::size_t count = 0;
    int height = 0;
    {
        // The pattern itself is level 1, so `height` ends up as the number of levels: a pattern
        // with a child and a grandchild gives 3.
        std::vector<std::pair<const GameObject*, int>> open{{&pattern, 1}};
        while (!open.empty()) {
            auto [o, level] = open.back();
            open.pop_back();
            ++count;
            height = std::max(height, level);
            for (auto* ch : o->children_) open.emplace_back(ch, level + 1);
        }
    }
    int parentDepth = 0;
    // Counts the parent too. Under a root's direct child this is 2, so a pattern three levels high
    // would reach level 5.
    for (const GameObject* p = parent; p; p = p->parent_) ++parentDepth;
    auto refuse = [&](const std::string& why) {
        throw SceneError(name_ + ": copying '" + json_text::clip(pattern.path(), 240) + "': " + why);
    };
    if (parentDepth + height > scene_limits::kMaxObjectDepth)
        refuse("the copy would nest objects deeper than " + std::to_string(scene_limits::kMaxObjectDepth) + " levels");
    // Objects waiting for endFrame() to destroy them are still in `objects_` and count towards the
    // limit.
    if (objects_.size() + count > scene_limits::kMaxObjects)
        refuse("the scene would hold more than " + std::to_string(scene_limits::kMaxObjects) + " objects");

    CopyMap map;
    std::vector<std::pair<const GameObject*, GameObject*>> pairs;
    pairs.reserve(count);
    // Build the tree switched off, so nothing runs before its fields are set. Depth first in
    // child order, as the scene lists its objects.
    auto copyOne = [&](const GameObject& src, GameObject* dstParent) {
        auto obj = std::make_unique<GameObject>(*this, src.name());
        GameObject* dst = obj.get();
        objects_.push_back(std::move(obj));
        dst->parent_ = dstParent;
        if (dstParent)
            dstParent->children_.push_back(dst);
        dst->tag_ = src.tag_;
        dst->layer_ = src.layer_;
        // Set directly, without setActive(), so no hook runs on a half-built copy.
        dst->activeSelf_ = src.activeSelf_;
        dst->localPos_ = src.localPos_;
        dst->localRot_ = src.localRot_;
        dst->localScale_ = src.localScale_;
        // Recorded for the field pass, where references into the pattern are turned into
        // references into the copy.
        map.objects[&src] = dst;
        pairs.push_back({&src, dst});
        for (auto& c : src.components_) {
            auto nc = c->type().create();
            nc->object_ = dst;
            nc->enabled_ = c->enabled_;
            map.components[c.get()] = nc.get();
            // Components keep the pattern's order; the field pass pairs them by index.
            dst->components_.push_back(std::move(nc));
        }
        return dst;
    };
    GameObject* root = nullptr;
    {
        std::vector<std::pair<const GameObject*, GameObject*>> todo{{&pattern, nullptr}};
        while (!todo.empty()) {
            auto [src, dstParent] = todo.back();
            todo.pop_back();
            GameObject* dst = copyOne(*src, dstParent);
            if (!root) root = dst;
            // Pushed in reverse because the stack hands back the last entry first. With children A
            // and B, B is pushed before A, so A and all below it are copied before B.
            for (auto it = src->children_.rbegin(); it != src->children_.rend(); ++it) todo.emplace_back(*it, dst);
        }
    }
    // Waits until the whole tree exists, since a field may refer to an object copied later.
    // References to things outside the pattern are not in the map and stay as they are.
    for (auto& [src, dst] : pairs)
        for (std::size_t i = 0; i < src->components_.size(); ++i) {
            const Component* s = src->components_[i].get();
            Component* d = dst->components_[i].get();
            for (auto& f : s->type().fields) f.copy(d, s, map);
        }
    // A separate pass, so onCopied() finds the fields of the whole copy filled in, not just its
    // own.
    for (auto& [src, dst] : pairs)
        for (auto& c : dst->components_) c->onCopied();
    // Place the copy where the pattern is (world pose) under the new parent.
    Vec3 wp = pattern.position();
    Quat wr = pattern.rotation();
    bool wantActive = root->activeSelf_;
    // Held off while it is linked and placed, so that setActive() below switches it on with its
    // final parent and pose.
    root->activeSelf_ = false;
    if (parent) {
        root->parent_ = parent;
        parent->children_.push_back(root);
        root->localPos_ = parent->inverseTransformPoint(wp);
        // Taking the parent's rotation out of the world rotation leaves the local one; normalising
        // removes rounding error. The local scale stays the pattern's, so a scaled parent changes
        // the copy's size.
        root->localRot_ = (parent->rotation().inverse() * wr).normalized();
    } else {
        roots_.push_back(root);
        root->localPos_ = wp;
        root->localRot_ = wr;
    }
    listsDirty_ = true;
    if (startedUp_)
        root->setActive(wantActive);
    else
        root->activeSelf_ = wantActive;
    return root;
}

// Only queues the object, because hook lists that are being walked hold raw pointers to its
// components. The delay is game time: asked at 10 with a delay of 2.5, it goes in the first
// endFrame() at 12.5 or later. Null and already destroyed objects are ignored.
void Scene::destroy(GameObject* o, float delay) {
    if (!o || o->destroyed()) return;
    if (delay <= 0) {
        if (std::find(pendingDestroy_.begin(), pendingDestroy_.end(), o) == pendingDestroy_.end())
            pendingDestroy_.push_back(o);
    } else {
        delayedDestroy_.push_back({engine_.time().time + delay, o});
    }
}

// Switches the object off first, while the tree is still whole, then marks and tells it and its
// descendants, unlinks it and frees the memory last.
void Scene::destroyNow(GameObject* o) {
    if (o->destroyed()) return;
    o->setActive(false);
    std::function<void(GameObject*)> mark = [&](GameObject* g) {
        // Set before onDestroy(), so a destroy() call for this object from inside that hook does
        // nothing.
        g->destroyed_ = true;
        for (auto& c : g->components_) {
            c->onDestroy();
            cancelAll(c.get());
        }
        for (auto& s : systems_) s->objectDestroyed(*g);
        for (auto* ch : g->children_) mark(ch);
    };
    mark(o);
    if (o->parent_) {
        auto& v = o->parent_->children_;
        v.erase(std::remove(v.begin(), v.end(), o), v.end());
    } else {
        roots_.erase(std::remove(roots_.begin(), roots_.end(), o), roots_.end());
    }
    auto gone = [](const std::unique_ptr<GameObject>& p) { return p->destroyed_; };
    // Must come before the objects are freed, as it reads them. Entries are nulled, not erased, to
    // keep the indexes that runPendingStarts() may be using.
    for (auto& c : pendingStart_)
        if (c && c->object_->destroyed_) c = nullptr;
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(), gone), objects_.end());
    listsDirty_ = true;
}

// onLoad() runs once in a component's life, even if the component is disabled. The active state is
// tested after it because onLoad() may switch the object off. Each flag is set before its hook, so
// a nested call does not run the hook twice.
void Scene::loadComponent(Component& c) {
    if (!c.loaded_) {
        c.loaded_ = true;
        c.onLoad();
    }
    if (c.enabled_ && !c.enabledCalled_ && c.object_->activeInHierarchy()) {
        c.enabledCalled_ = true;
        c.onEnable();
        // `startQueued_` stops a second entry when the component is switched off and on again
        // before its start.
        if (!c.started_ && !c.startQueued_) {
            c.startQueued_ = true;
            pendingStart_.push_back(&c);
        }
    }
}

void Scene::start() {
    if (startedUp_) return;
    startedUp_ = true;
    inLoadPass_ = true;
    // Every object that is on takes its place first, so load passes see the whole scene.
    std::function<void(GameObject*, bool)> mark = [&](GameObject* o, bool parentActive) {
        o->activeInHierarchy_ = parentActive && o->activeSelf_;
        for (auto* ch : o->children_) mark(ch, o->activeInHierarchy_);
    };
    for (auto* r : roots_) mark(r, true);
    // The order is fixed before any hook runs. Objects created by a hook are not in it;
    // createObject() activates them itself, as `startedUp_` is already set.
    std::vector<GameObject*> order;
    std::function<void(GameObject*)> collect = [&](GameObject* o) {
        order.push_back(o);
        for (auto* ch : o->children_) collect(ch);
    };
    for (auto* r : std::vector<GameObject*>(roots_)) collect(r);
    for (auto* o : order) {
        if (o->destroyed_ || !o->activeInHierarchy_) continue;
        // Indexed, with the size read again each turn, because a hook may add components. The test
        // inside stops when a hook switches the object off.
        for (std::size_t i = 0; i < o->components_.size(); ++i) {
            if (!o->activeInHierarchy_) break;
            loadComponent(*o->components_[i]);
        }
    }
    // Systems hear of the objects only after the load pass, so those switched off during it are
    // left out.
    for (auto* o : order)
        if (!o->destroyed_ && o->activeInHierarchy_)
            for (auto& s : systems_) s->objectActivated(*o);
    inLoadPass_ = false;
    for (auto& s : systems_) s->scenePrepared();
    listsDirty_ = true;
}

// The hook lists hold only components with frame hooks: an object without any (a pooled
// sound, a plain marker) comes and goes without a rebuild. Its children are told one by one.
bool Scene::inHookLists(const GameObject& o) {
    for (const auto& c : o.components_)
        if (c->type().hooks) return true;
    return false;
}

void Scene::onActivated(GameObject& o) {
    if (inHookLists(o)) listsDirty_ = true;
    if (!startedUp_) return;
    for (std::size_t i = 0; i < o.components_.size(); ++i) {
        if (!o.activeInHierarchy_) break;
        loadComponent(*o.components_[i]);
    }
    for (auto& s : systems_) s->objectActivated(o);
}

void Scene::onDeactivated(GameObject& o) {
    if (inHookLists(o)) listsDirty_ = true;
    if (!startedUp_) return;
    // `enabledCalled_` pairs the hooks: onDisable() runs only where onEnable() did.
    for (auto& c : o.components_) {
        if (c->enabledCalled_) {
            c->enabledCalled_ = false;
            c->onDisable();
        }
    }
    // Ends timers made by routine(); those from invoke() and invokeRepeating() keep running while
    // the object is off. Clearing the id leaves the list itself alone, which runTimers() may be
    // walking.
    for (auto& t : timers_)
        if (t->id && t->stopOnDisable && t->owner && t->owner->object_ == &o) t->id = 0;
    for (auto& s : systems_) s->objectDeactivated(o);
}

void Scene::componentAdded(Component& c) {
    listsDirty_ = true;
    if (startedUp_ && c.object_->activeInHierarchy()) loadComponent(c);
}

// loadComponent() reads `enabled_`, so it has to be set before this call for onEnable() to run.
void Scene::enableComponent(Component& c) {
    listsDirty_ = true;
    if (startedUp_ && c.object_->activeInHierarchy()) loadComponent(c);
}

// Stops no timers, not even those from routine(); only switching the object off does that.
void Scene::disableComponent(Component& c) {
    listsDirty_ = true;
    if (c.enabledCalled_) {
        c.enabledCalled_ = false;
        c.onDisable();
    }
}

void Scene::rebuildLists() {
    if (listsPresent_ != engine_.presentation()) listsDirty_ = true;
    if (!listsDirty_) return;
    listsDirty_ = false;
    listsPresent_ = engine_.presentation();
    live_.clear();
    // Depth first in child order: the order scripts run in every frame.
    struct Walker {
        std::vector<Component*>& out;
        void walk(GameObject* o) {
            if (!o->activeInHierarchy()) return;
            // Disabled components are listed too, which is why the passes test
            // isActiveAndEnabled() before each call.
            for (auto& c : o->components()) out.push_back(c.get());
            for (auto* ch : o->children()) walk(ch);
        }
    } w{live_};
    for (auto* r : roots_) w.walk(r);
    stepLive_.clear();
    updateLive_.clear();
    afterLive_.clear();
    interfaceLive_.clear();
    for (Component* c : live_) {
        // Left out of the frame lists only; the component stays in `live_` and still hears
        // applicationPause().
        if (!listsPresent_ && c->type().presentation) continue;
        // A component joins one list per bit: hooks of 3 (1 + 2) put it in the step and update
        // lists.
        unsigned h = c->type().hooks;
        if (h & ComponentType::kPhysicsStep) stepLive_.push_back(c);
        if (h & ComponentType::kUpdate) updateLive_.push_back(c);
        if (h & ComponentType::kAfterUpdate) afterLive_.push_back(c);
        if (h & ComponentType::kInterface) interfaceLive_.push_back(c);
    }
}

void Scene::runPendingStarts() {
    // onStart() may queue more components; the size is read each turn, so they start in this same
    // pass.
    for (std::size_t i = 0; i < pendingStart_.size(); ++i) {
        Component* c = pendingStart_[i];
        if (!c) continue;
        c->startQueued_ = false;
        // Dropped from the queue if it is off by now. As `started_` is still false,
        // loadComponent() queues it again when it is next enabled.
        if (c->started_ || !c->isActiveAndEnabled()) continue;
        c->started_ = true;
        c->onStart();
    }
    pendingStart_.clear();
}

void Scene::physicsStep(float dt) {
    runPendingStarts();
    for (auto& s : systems_) s->beforePhysicsStep(dt);
    // Comes after beforePhysicsStep(), so objects the systems switch on or off there are already
    // accounted for.
    rebuildLists();
    for (std::size_t i = 0; i < stepLive_.size(); ++i) {
        Component* c = stepLive_[i];
        // Tested at the call, since an earlier hook in this loop may have switched the component
        // off, and one switched on since the starts ran must wait for onStart().
        if (c->started_ && c->isActiveAndEnabled()) c->physicsStep();
    }
    for (auto& s : systems_) s->physicsStep(dt);
}

void Scene::update() {
    runPendingStarts();
    rebuildLists();
    for (std::size_t i = 0; i < updateLive_.size(); ++i) {
        Component* c = updateLive_[i];
        if (c->started_ && c->isActiveAndEnabled()) c->update();
    }
}

// Runs no pending starts: a component switched on during update() gets its first afterUpdate()
// after a later physicsStep() or update() has started it.
void Scene::afterUpdate() {
    rebuildLists();
    for (std::size_t i = 0; i < afterLive_.size(); ++i) {
        Component* c = afterLive_[i];
        if (c->started_ && c->isActiveAndEnabled()) c->afterUpdate();
    }
    for (auto& s : systems_) s->afterFrame();
}

void Scene::interfacePass(InterfacePass& pass) {
    rebuildLists();
    for (std::size_t i = 0; i < interfaceLive_.size(); ++i) {
        Component* c = interfaceLive_[i];
        if (c->started_ && c->isActiveAndEnabled()) c->onInterface(pass);
    }
}

void Scene::applicationPause(bool paused) {
    // Every live component hears it, not only those with frame hooks.
    listsDirty_ = true;
    // Forced because onActivated() and onDeactivated() skip the rebuild for objects without frame
    // hooks, which leaves `live_` out of date for them.
    rebuildLists();
    for (std::size_t i = 0; i < live_.size(); ++i) {
        Component* c = live_[i];
        // Asks for `loaded_`, not `started_`, so a component still waiting for onStart() hears it
        // as well.
        if (c->loaded_ && c->isActiveAndEnabled()) c->onApplicationPause(paused);
    }
}

void Scene::endFrame() {
    double now = engine_.time().time;
    for (std::size_t i = 0; i < delayedDestroy_.size();) {
        if (delayedDestroy_[i].first <= now) {
            GameObject* o = delayedDestroy_[i].second;
            delayedDestroy_.erase(delayedDestroy_.begin() + std::ptrdiff_t(i));
            // The object may be gone already (destroyed with a parent).
            bool exists = std::any_of(objects_.begin(), objects_.end(),
                                      [o](const std::unique_ptr<GameObject>& p) { return p.get() == o; });
            if (exists) pendingDestroy_.push_back(o);
        } else {
            ++i;
        }
    }
    // Takes the last entry first. Objects queued by an onDestroy() along the way are destroyed in
    // this same loop.
    while (!pendingDestroy_.empty()) {
        GameObject* o = pendingDestroy_.back();
        pendingDestroy_.pop_back();
        // Compares addresses without touching `o`, which may have been freed with its parent or by
        // a duplicate entry.
        bool exists = std::any_of(objects_.begin(), objects_.end(),
                                  [o](const std::unique_ptr<GameObject>& p) { return p.get() == o; });
        if (exists) destroyNow(o);
    }
}

TimerHandle Scene::addTimer(Component* owner, float delay, float period, bool stopOnDisable,
                            std::function<void()> fn) {
    std::uint64_t id = nextTimer_++;
    auto t = std::make_unique<Timer>();
    double now = engine_.time().time;
    // A negative delay counts as zero, and so does NaN, since std::max returns its first argument
    // when the comparison fails.
    double due = now + std::max(0.0f, delay);
    // Added by a timed call and due now: it waits for game time to move on, so a call that
    // schedules itself without a delay runs once a frame instead of forever.
    if (inTimerPass_ && due <= now) due = std::nextafter(now, HUGE_VAL);
    *t = Timer{id, owner, due, period, stopOnDisable, std::move(fn)};
    timers_.push_back(std::move(t));
    return TimerHandle{id};
}

// A period of 0 means the call runs once. Destroying the owner cancels it; switching its object
// off does not.
TimerHandle Scene::invoke(Component* owner, float delay, std::function<void()> fn) {
    return addTimer(owner, delay, 0.0f, false, std::move(fn));
}

TimerHandle Scene::invokeRepeating(Component* owner, float delay, float period, std::function<void()> fn) {
    // A period of zero or below (or not a number) repeats once a frame.
    return addTimer(owner, delay, period > 0 ? period : kEveryFrame, false, std::move(fn));
}

// Like invoke(), but it also ends when the owner's object is switched off.
TimerHandle Scene::routine(Component* owner, float delay, std::function<void()> fn) {
    return addTimer(owner, delay, 0.0f, true, std::move(fn));
}

// An id of 0 marks a dead timer, which runTimers() removes after its loop, so a callback may
// cancel any timer, its own included. The handle of a finished timer matches nothing.
void Scene::cancel(TimerHandle h) {
    for (auto& t : timers_)
        if (t->id == h.id) t->id = 0;
}

void Scene::cancelAll(Component* owner) {
    for (auto& t : timers_)
        if (t->owner == owner) t->id = 0;
}

void Scene::runTimers() {
    double now = engine_.time().time;
    // Callbacks may add timers; each timer lives in its own allocation, so it stays put. Those
    // added in this pass are due after `now` (addTimer), so the pass ends.
    inTimerPass_ = true;
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        Timer* t = timers_[i].get();
        int guard = 0;
        // Catches up on missed periods: with a period of 0.5, due at 10.0 and `now` at 11.2, it
        // runs for 10.0, 10.5 and 11.0 and is left due at 11.5. `kMaxCatchUp` caps the runs per
        // pass; what remains is still due in the next one.
        while (t->id != 0 && t->due <= now && guard++ < kMaxCatchUp) {
            if (t->period == kEveryFrame) {
                t->due = std::nextafter(now, HUGE_VAL);  // the next frame that moves game time
                // Ends the loop after this one call.
                guard = kMaxCatchUp;
            } else if (t->period > 0) {
                t->due += t->period;
            } else {
                // The timer is updated before its callback, so a cancel from inside the callback
                // is not overwritten.
                t->id = 0;
            }
            t->fn();
        }
    }
    inTimerPass_ = false;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const std::unique_ptr<Timer>& t) { return t->id == 0; }),
                  timers_.end());
}

// Systems are called in the order they are added. One added after start() gets no scenePrepared()
// call from here.
void Scene::addSystem(std::unique_ptr<SceneSystem> s) { systems_.push_back(std::move(s)); }

}  // namespace bv
