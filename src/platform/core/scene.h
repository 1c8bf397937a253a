#pragma once
// A loaded scene: its objects, the life cycle of their components, timed calls, and the
// systems (physics, rendering, audio) that the scene's components use.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/object.h"

namespace bv {

class Engine;
class Scene;

// FNV-1a over the bits of a run's state; -0 and +0 hash alike.
class StateHasher {
public:
    void bytes(const void* p, std::size_t n);
    void f(float v);
    void vec(Vec3 v) { f(v.x); f(v.y); f(v.z); }
    void quat(Quat q) { f(q.x); f(q.y); f(q.z); f(q.w); }
    void i(std::int64_t v) { bytes(&v, sizeof v); }
    void str(std::string_view s) { bytes(s.data(), s.size()); i(std::int64_t(s.size())); }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 1469598103934665603ULL;
};

// A service that lives with one scene (the physics world, say). Systems are told about
// object activation so that switched-off objects leave them.
class SceneSystem {
public:
    virtual ~SceneSystem() = default;
    // Before the components' physicsStep hooks, then the step itself (seconds), after them.
    virtual void beforePhysicsStep(float) {}
    virtual void physicsStep(float) {}
    // After all frame updates and afterUpdate hooks; draws or mixes.
    virtual void afterFrame() {}
    virtual void objectActivated(GameObject&) {}
    virtual void objectDeactivated(GameObject&) {}
    virtual void objectDestroyed(GameObject&) {}
    virtual void scenePrepared() {}
    // Adds the system's own state (body velocities, say) to the run's state hash.
    virtual void hashState(StateHasher&) const {}
};

struct TimerHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

class Scene {
public:
    Scene(Engine& engine, std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Engine& engine() const { return engine_; }
    const std::string& name() const { return name_; }
    // The scene file's "settings" object (gravity, collision matrix...); empty object if none.
    const nlohmann::json& settings() const;
    void setSettings(const nlohmann::json& s);

    // Objects ------------------------------------------------------------------
    // A new object, active, at the root or under `parent`; its components get their load pass
    // when it first joins an active hierarchy of a started scene.
    GameObject* createObject(std::string name, GameObject* parent = nullptr);
    const std::vector<GameObject*>& roots() const { return roots_; }
    std::size_t objectCount() const { return objects_.size(); }
    template <class F> void forEachObject(F&& f) const {
        for (auto& o : objects_)
            if (!o->destroyed()) f(*o);
    }
    // First object with this name, in scene order, active or not.
    GameObject* findObject(std::string_view name) const;
    // "/A/B" or "A/B": from the roots.
    GameObject* findPath(std::string_view path) const;
    template <class T> T* findComponent(bool includeInactive = false) const {
        for (auto* r : roots_)
            if (auto* t = r->getComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T> void findComponents(std::vector<T*>& out, bool includeInactive = false) const {
        for (auto* r : roots_) r->getComponentsInChildren<T>(out, includeInactive);
    }
    template <class T> std::vector<T*> findComponents(bool includeInactive = false) const {
        std::vector<T*> v;
        findComponents(v, includeInactive);
        return v;
    }

    // A deep copy of `pattern` (objects and components with their fields; references inside the
    // copied tree point to the copies), under `parent` or at the root.
    GameObject* instantiate(const GameObject& pattern, GameObject* parent = nullptr);
    // Destroyed at the end of this frame, or after `delay` seconds of game time.
    void destroy(GameObject* o, float delay = 0.0f);

    // Every object's name, active flag and world pose, in scene order, then the systems' state.
    std::uint64_t stateHash() const;

    // Life cycle (driven by the engine) ---------------------------------------------
    // Runs the load pass over every active object, then enable; start comes before the first frame.
    void start();
    bool startedUp() const { return startedUp_; }
    void runPendingStarts();
    void physicsStep(float dt);
    void update();
    void afterUpdate();
    void interfacePass(InterfacePass& pass);
    void applicationPause(bool paused);
    void endFrame();

    // Timed calls in game time. An owner that is destroyed, or switched off, cancels nothing:
    // like an engine's timed calls, they run while the owner component exists. A call that a
    // timed call adds, due at once, runs in the next frame that moves game time.
    TimerHandle invoke(Component* owner, float delay, std::function<void()> fn);
    // Every `period` seconds, catching up at most kMaxCatchUp calls a frame; a period of zero or
    // below repeats once a frame.
    TimerHandle invokeRepeating(Component* owner, float delay, float period, std::function<void()> fn);
    // A timed routine step: like invoke, but it stops when the owner's object is switched off.
    TimerHandle routine(Component* owner, float delay, std::function<void()> fn);
    void cancel(TimerHandle h);
    void cancelAll(Component* owner);
    void runTimers();

    // Systems --------------------------------------------------------------
    void addSystem(std::unique_ptr<SceneSystem> s);
    template <class T> T* system() const {
        for (auto& s : systems_)
            if (auto* t = dynamic_cast<T*>(s.get())) return t;
        return nullptr;
    }
    const std::vector<std::unique_ptr<SceneSystem>>& systems() const { return systems_; }

    // Internal: called by GameObject.
    void onActivated(GameObject& o);
    void onDeactivated(GameObject& o);
    static bool inHookLists(const GameObject& o);
    void componentAdded(Component& c);
    void hierarchyChanged() { listsDirty_ = true; }
    void enableComponent(Component& c);
    void disableComponent(Component& c);
    void reparentRoot(GameObject& o, GameObject* oldParent, GameObject* newParent);
    int nextObjectId() { return ++lastId_; }

private:
    void loadComponent(Component& c);
    void rebuildLists();
    void destroyNow(GameObject* o);
    TimerHandle addTimer(Component* owner, float delay, float period, bool stopOnDisable, std::function<void()> fn);

    static constexpr int kMaxCatchUp = 64;
    static constexpr float kEveryFrame = -1.0f;  // the period of a timer repeated once a frame

    struct Timer {
        std::uint64_t id;
        Component* owner;
        double due;
        float period;  // 0: once; kEveryFrame
        bool stopOnDisable;
        std::function<void()> fn;
    };

    Engine& engine_;
    std::string name_;
    std::vector<std::unique_ptr<GameObject>> objects_;
    std::vector<GameObject*> roots_;
    std::vector<Component*> live_;  // active and enabled, in scene order
    // The same, only the components whose class has the hook.
    std::vector<Component*> stepLive_, updateLive_, afterLive_, interfaceLive_;
    std::vector<Component*> pendingStart_;
    std::vector<GameObject*> pendingDestroy_;
    std::vector<std::pair<double, GameObject*>> delayedDestroy_;
    std::vector<std::unique_ptr<Timer>> timers_;
    std::vector<std::unique_ptr<SceneSystem>> systems_;
    std::uint64_t nextTimer_ = 1;
    int lastId_ = 0;
    bool startedUp_ = false;
    bool listsDirty_ = true;
    bool listsPresent_ = true;  // Engine::presentation() when the lists were made
    bool inLoadPass_ = false;
    bool inTimerPass_ = false;
    std::unique_ptr<nlohmann::json> settings_;
};

}  // namespace bv
