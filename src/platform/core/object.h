#pragma once
// Scene objects and the components that give them behaviour.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/core/math.h"

namespace bv {

class Component;
class Scene;
struct ComponentType;
struct Contact;
class InterfacePass;

enum class Space { Self, World };

namespace detail {
// dynamic_cast<T*>(c), remembered per concrete class: a dynamic_cast that fails compares type
// names with strcmp here, and components are looked up by type every frame.
template <class T, class C> T* componentCast(C* c);
}  // namespace detail

class GameObject {
public:
    GameObject(Scene& scene, std::string name);
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    Scene& scene() const { return *scene_; }
    const std::string& name() const { return name_; }
    // Copies into the name's own storage: renaming to a name no longer than any it had allocates nothing.
    void setName(std::string_view n) { name_.assign(n); }
    const std::string& tag() const { return tag_; }
    void setTag(std::string t) { tag_ = std::move(t); }
    bool compareTag(std::string_view t) const { return tag_ == t; }
    int layer() const { return layer_; }
    void setLayer(int l) { layer_ = l; }
    // Scene-unique, stable for the object's life; used by hashes and logs.
    int id() const { return id_; }

    // Hierarchy ---------------------------------------------------------
    GameObject* parent() const { return parent_; }
    const std::vector<GameObject*>& children() const { return children_; }
    // Room for `n` children in all, so objects parented here later (in play) do not grow the list.
    void reserveChildren(std::size_t n) { children_.reserve(n); }
    // Keeps the world pose by default, like moving an object in an editor.
    void setParent(GameObject* parent, bool keepWorldPose = true);
    // Direct child by name.
    GameObject* child(std::string_view name) const;
    // Descendant by path "A/B/C", relative to this object.
    GameObject* find(std::string_view path) const;
    bool isDescendantOf(const GameObject* ancestor) const;
    // "Root/A/B": the object's path from its scene root.
    std::string path() const;

    // Activation ----------------------------------------------------------
    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void setActive(bool on);
    bool destroyed() const { return destroyed_; }

    // Transform -----------------------------------------------------------
    Vec3 localPosition() const { return localPos_; }
    Quat localRotation() const { return localRot_; }
    Vec3 localScale() const { return localScale_; }
    void setLocalPosition(Vec3 p);
    void setLocalRotation(Quat q);
    void setLocalScale(Vec3 s);
    Vec3 localEulerAngles() const { return localRot_.eulerAngles(); }
    void setLocalEulerAngles(Vec3 deg) { setLocalRotation(Quat::euler(deg)); }

    Vec3 position() const;
    Quat rotation() const;
    Vec3 lossyScale() const;
    void setPosition(Vec3 p);
    void setRotation(Quat q);
    void setPositionAndRotation(Vec3 p, Quat q);
    Vec3 eulerAngles() const { return rotation().eulerAngles(); }
    void setEulerAngles(Vec3 deg) { setRotation(Quat::euler(deg)); }
    Vec3 forward() const { return rotation() * Vec3::forward(); }
    Vec3 right() const { return rotation() * Vec3::right(); }
    Vec3 up() const { return rotation() * Vec3::up(); }
    void translate(Vec3 d, Space space = Space::Self);
    void rotate(Vec3 axis, float degrees, Space space = Space::Self);
    Vec3 transformPoint(Vec3 local) const;
    Vec3 inverseTransformPoint(Vec3 world) const;
    Vec3 transformDirection(Vec3 local) const { return rotation() * local; }
    Vec3 inverseTransformDirection(Vec3 world) const { return rotation().inverse() * world; }
    Mat4 localToWorld() const;
    // Bumped on every transform write to this object or an ancestor's; lets systems notice moves.
    unsigned transformVersion() const;

    // Components ------------------------------------------------------------
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    template <class T, class... A> T* addComponent(A&&... a) {
        auto c = std::make_unique<T>(std::forward<A>(a)...);
        T* raw = c.get();
        attach(std::move(c));
        return raw;
    }
    Component* addComponent(const ComponentType& type);
    template <class T> T* getComponent() const {
        for (auto& c : components_)
            if (auto* t = detail::componentCast<T>(c.get())) return t;
        return nullptr;
    }
    Component* getComponent(const ComponentType& type) const;
    // This object and its descendants, depth first in child order.
    template <class T> T* getComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy_) return nullptr;
        if (auto* t = getComponent<T>()) return t;
        for (auto* ch : children_)
            if (auto* t = ch->getComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T> void getComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy_) return;
        for (auto& c : components_)
            if (auto* t = detail::componentCast<T>(c.get())) out.push_back(t);
        for (auto* ch : children_) ch->getComponentsInChildren(out, includeInactive);
    }
    // This object and its ancestors, nearest first.
    template <class T> T* getComponentInParent() const {
        for (const GameObject* o = this; o; o = o->parent_)
            if (auto* t = o->getComponent<T>()) return t;
        return nullptr;
    }

private:
    friend class Scene;
    friend class Component;
    void attach(std::unique_ptr<Component> c);
    void updateActiveInHierarchy(bool parentActive);
    void markTransformChanged();

    Scene* scene_;
    std::string name_;
    std::string tag_ = "Untagged";
    int layer_ = 0;
    int id_ = 0;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = false;  // set when the object joins the scene
    bool destroyed_ = false;
    GameObject* parent_ = nullptr;
    std::vector<GameObject*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    Vec3 localPos_;
    Quat localRot_;
    Vec3 localScale_ = Vec3::one();
    unsigned version_ = 1;
};

// What an object's callbacks learn about a touch with another collider.
struct Contact {
    class Collider* collider = nullptr;     // the other collider
    GameObject* object = nullptr;           // the other collider's object
    class RigidBody* rigidBody = nullptr;   // the body the other collider is attached to, if any
    Vec3 point;                             // world contact point (collisions only)
    Vec3 normal;                            // world normal pointing towards this object (collisions only)
    Vec3 relativeVelocity;                  // units/s (collisions only)
};

class Component {
public:
    virtual ~Component() = default;
    virtual const ComponentType& type() const = 0;

    GameObject& gameObject() const { return *object_; }
    GameObject* object() const { return object_; }
    Scene& scene() const;
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isActiveAndEnabled() const { return enabled_ && object_ && object_->activeInHierarchy(); }
    bool loaded() const { return loaded_; }
    bool started() const { return started_; }

    // Hooks, called by the scene in this order of life: onLoad once (when the object is first
    // active), onEnable, onStart once before the component's first frame, then per frame.
    virtual void onLoad() {}
    virtual void onStart() {}
    virtual void onEnable() {}
    virtual void onDisable() {}
    virtual void onDestroy() {}
    virtual void physicsStep() {}
    virtual void update() {}
    virtual void afterUpdate() {}
    virtual void onInterface(InterfacePass&) {}
    virtual void onTriggerEnter(const Contact&) {}
    virtual void onTriggerExit(const Contact&) {}
    virtual void onCollisionEnter(const Contact&) {}
    // Called on the copy after a pattern object was copied and its fields set.
    virtual void onCopied() {}
    // The window lost (true) or regained (false) the player's attention.
    virtual void onApplicationPause(bool) {}
    // True for a component that sets its object's pose from the view alone (a chasing camera,
    // a label turned to the screen): the scene's state hash leaves out the poses of that object
    // and of everything below it, so how the game is shown never reads as a change of play.
    virtual bool posesForView() const { return false; }

private:
    friend class GameObject;
    friend class Scene;
    GameObject* object_ = nullptr;
    bool enabled_ = true;
    bool loaded_ = false;
    bool started_ = false;
    bool startQueued_ = false;
    bool enabledCalled_ = false;
};

namespace detail {
template <class T, class C> T* componentCast(C* c) {
    constexpr std::ptrdiff_t kNotA = PTRDIFF_MIN;
    struct Seen {
        const std::type_info* type;
        std::ptrdiff_t base;    // where the component part sits in the whole object
        std::ptrdiff_t offset;  // from the component part to the T part, or kNotA
    };
    static thread_local Seen seen[64] = {};
    const std::type_info* type = &typeid(*c);
    char* self = reinterpret_cast<char*>(c);
    std::ptrdiff_t base = self - static_cast<char*>(dynamic_cast<void*>(c));
    Seen& s = seen[((reinterpret_cast<std::uintptr_t>(type) >> 4) * 0x9E3779B97F4A7C15ull) >> 58];
    if (s.type == type && s.base == base) return s.offset == kNotA ? nullptr : reinterpret_cast<T*>(self + s.offset);
    T* t = dynamic_cast<T*>(c);
    s = {type, base, t ? reinterpret_cast<char*>(t) - self : kNotA};
    return t;
}
}  // namespace detail

}  // namespace bv
