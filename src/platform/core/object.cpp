/*
 * Keeps the tree of game objects: parent and child links, local poses, active state and the
 * components each object owns. Only local position, rotation and scale are stored; world values
 * are worked out by walking the parent chain, and world setters convert back to local before
 * storing. Transform writes go through markTransformChanged, whose counters transformVersion sums
 * along the chain. Changes of parent, active state or components are passed on to the scene, which
 * reacts through its own callbacks, so links and flags here are updated before it is told.
 */
#include "platform/core/object.h"

#include <algorithm>

#include "platform/core/reflect.h"
#include "platform/core/scene.h"

namespace bv {

GameObject::GameObject(Scene& scene, std::string name) : scene_(&scene), name_(std::move(name)) {
    id_ = scene.nextObjectId();
}

GameObject::~GameObject() = default;

Scene& Component::scene() const { return object_->scene(); }

// With no owner yet, just the flag is kept, since there is no scene to tell. Setting the value it
// already has does nothing.
void Component::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    if (!object_) return;
    if (on)
        object_->scene().enableComponent(*this);
    else
        object_->scene().disableComponent(*this);
}

GameObject* GameObject::child(std::string_view n) const {
    for (auto* c : children_)
        if (c->name_ == n) return c;
    return nullptr;
}

// Walks one segment per turn. Empty segments and "." stay in place, so "A//B" finds the same
// object as "A/B" and an empty path gives this object; ".." from a root gives null.
GameObject* GameObject::find(std::string_view path) const {
    const GameObject* cur = this;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part == "..") {
            cur = cur->parent_;
        } else if (!part.empty() && part != ".") {
            cur = cur->child(part);
        }
        if (!cur) return nullptr;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return const_cast<GameObject*>(cur);
}

bool GameObject::isDescendantOf(const GameObject* a) const {
    for (const GameObject* o = parent_; o; o = o->parent_)
        if (o == a) return true;
    return false;
}

std::string GameObject::path() const {
    std::string p = name_;
    for (const GameObject* o = parent_; o; o = o->parent_) p = o->name_ + "/" + p;
    return p;
}

// Does nothing when the parent is unchanged or when the new parent is this object or lies below
// it, which would close the tree into a loop.
void GameObject::setParent(GameObject* np, bool keepWorldPose) {
    if (np == parent_ || np == this || (np && np->isDescendantOf(this))) return;
    // The world pose must be read before the links change, because these calls walk the old parent
    // chain.
    Vec3 wp = position();
    Quat wr = rotation();
    Vec3 ws = lossyScale();
    GameObject* old = parent_;
    if (old) {
        auto& v = old->children_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    parent_ = np;
    if (np) np->children_.push_back(this);
    scene_->reparentRoot(*this, old, np);
    if (keepWorldPose) {
        if (np) {
            // World scale is divided by the parent's axis by axis: 6 under a parent of 2 is stored
            // as 3. An axis where the parent's scale is 0 keeps the world value rather than
            // dividing by zero.
            Quat pr = np->rotation();
            Vec3 ps = np->lossyScale();
            localRot_ = (pr.inverse() * wr).normalized();
            localPos_ = np->inverseTransformPoint(wp);
            localScale_ = {ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y,
                           ps.z != 0 ? ws.z / ps.z : ws.z};
        } else {
            localPos_ = wp;
            localRot_ = wr;
            localScale_ = ws;
        }
    }
    markTransformChanged();
    bool parentActive = np ? np->activeInHierarchy_ : true;
    // Before the scene has started up, an object that is not yet active stays so, and no
    // activation callbacks run. One that is already active is still updated, so it can go inactive
    // under an inactive parent.
    if (scene_->startedUp() || activeInHierarchy_) updateActiveInHierarchy(parentActive);
    scene_->hierarchyChanged();
}

void GameObject::setActive(bool on) {
    if (activeSelf_ == on) return;
    activeSelf_ = on;
    bool parentActive = parent_ ? parent_->activeInHierarchy_ : true;
    updateActiveInHierarchy(parentActive);
}

// Activation reaches the parent before its children, deactivation the children before their
// parent. A subtree whose state does not change is cut off at the early return. Children are
// visited by index because the scene's callbacks may add to the list, which would invalidate
// iterators.
void GameObject::updateActiveInHierarchy(bool parentActive) {
    bool now = parentActive && activeSelf_ && !destroyed_;
    if (now == activeInHierarchy_) return;
    activeInHierarchy_ = now;
    if (now) {
        scene_->onActivated(*this);
        for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->updateActiveInHierarchy(true);
    } else {
        for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->updateActiveInHierarchy(false);
        scene_->onDeactivated(*this);
    }
}

void GameObject::markTransformChanged() { ++version_; }

// A write to one object on the chain raises the sum by one: counters 1, 1 and 1 give 3, and after
// moving the middle object 4. Compare it for being different from a kept value.
unsigned GameObject::transformVersion() const {
    unsigned v = 0;
    for (const GameObject* o = this; o; o = o->parent_) v += o->version_;
    return v;
}

void GameObject::setLocalPosition(Vec3 p) { localPos_ = p; markTransformChanged(); }
void GameObject::setLocalRotation(Quat q) { localRot_ = q.normalized(); markTransformChanged(); }
void GameObject::setLocalScale(Vec3 s) { localScale_ = s; markTransformChanged(); }

Vec3 GameObject::position() const {
    if (!parent_) return localPos_;
    return parent_->transformPoint(localPos_);
}

Quat GameObject::rotation() const {
    Quat q = localRot_;
    for (const GameObject* o = parent_; o; o = o->parent_) q = o->localRot_ * q;
    return q;
}

// Multiplies scales per axis and ignores rotations between the levels, so it is approximate when a
// rotated object sits under an unevenly scaled parent.
Vec3 GameObject::lossyScale() const {
    Vec3 s = localScale_;
    for (const GameObject* o = parent_; o; o = o->parent_) s = scale(s, o->localScale_);
    return s;
}

Vec3 GameObject::transformPoint(Vec3 p) const {
    // Up the chain in a loop: world poses of deep objects (wheels, sound sources) are asked
    // for every step.
    for (const GameObject* o = this; o; o = o->parent_) p = o->localPos_ + o->localRot_ * scale(p, o->localScale_);
    return p;
}

// Undoes transformPoint from the root down, and at each level in reverse order: offset, rotation,
// then scale. An axis with scale 0 has no inverse, so its coordinate is passed through undivided.
Vec3 GameObject::inverseTransformPoint(Vec3 w) const {
    Vec3 l = parent_ ? parent_->inverseTransformPoint(w) : w;
    Vec3 r = localRot_.inverse() * (l - localPos_);
    return {localScale_.x != 0 ? r.x / localScale_.x : r.x, localScale_.y != 0 ? r.y / localScale_.y : r.y,
            localScale_.z != 0 ? r.z / localScale_.z : r.z};
}

void GameObject::setPosition(Vec3 p) {
    localPos_ = parent_ ? parent_->inverseTransformPoint(p) : p;
    markTransformChanged();
}

void GameObject::setRotation(Quat q) {
    localRot_ = parent_ ? (parent_->rotation().inverse() * q).normalized() : q.normalized();
    markTransformChanged();
}

void GameObject::setPositionAndRotation(Vec3 p, Quat q) {
    setPosition(p);
    setRotation(q);
}

void GameObject::translate(Vec3 d, Space space) {
    setPosition(position() + (space == Space::Self ? rotation() * d : d));
}

// Self turns about the object's own axes by multiplying on the right; World turns about the
// world's axes by multiplying on the left of the world rotation.
void GameObject::rotate(Vec3 axis, float degrees, Space space) {
    Quat r = Quat::angleAxis(degrees, axis);
    if (space == Space::Self)
        setLocalRotation(localRot_ * r);
    else
        setRotation(r * rotation());
}

Mat4 GameObject::localToWorld() const {
    Mat4 m = Mat4::trs(localPos_, localRot_, localScale_);
    return parent_ ? parent_->localToWorld() * m : m;
}

// The owner is set before componentAdded, so the scene can reach the object from the component.
// The raw pointer is taken first because the move empties `c`.
void GameObject::attach(std::unique_ptr<Component> c) {
    c->object_ = this;
    Component* raw = c.get();
    components_.push_back(std::move(c));
    scene_->componentAdded(*raw);
}

// Returns null for a type without a create function, and nothing is attached.
Component* GameObject::addComponent(const ComponentType& type) {
    if (!type.create) return nullptr;
    auto c = type.create();
    Component* raw = c.get();
    attach(std::move(c));
    return raw;
}

Component* GameObject::getComponent(const ComponentType& type) const {
    for (auto& c : components_)
        if (c->type().isA(type)) return c.get();
    return nullptr;
}

}  // namespace bv
