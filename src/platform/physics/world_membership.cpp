// How components join and leave the physics world: colliders and bodies marked as they switch
// on and off, then built into Bullet objects (or taken out) at the next flush.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/core/log.h"
#include "platform/physics/internal/world_impl.h"

namespace bv {

using namespace detail;

namespace {

Vec3 absVec(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// A collider's pose relative to its body object's origin: a compound child, or a riding trigger.
btTransform poseOnBody(const Collider& c, const GameObject& bodyObject) {
    // The offset is turned into the body's axes but not divided by its scale, so it stays in world
    // units: a centre of (0,1,0) on a body object scaled by 2 gives (0,2,0).
    const GameObject& co = c.gameObject();
    const Quat bqi = bodyObject.rotation().inverse();
    return pose(bqi * (co.transformPoint(c.center) - bodyObject.position()), (bqi * co.rotation()).normalized());
}

// A convex shape for a collider at the given lossy scale; volume in units^3.
std::unique_ptr<btCollisionShape> makeConvex(const Collider& c, Vec3 s, float& volume) {
    // Returns nullptr with volume 0 for a mesh, which has no convex form here. Sizes have a small
    // floor so that a zero scale still yields a usable shape and a volume above zero.
    switch (c.shape()) {
    case Collider::Shape::Box: {
        Vec3 h = absVec(scale(static_cast<const BoxCollider&>(c).size, s)) * 0.5f;
        h = {std::max(h.x, 1e-4f), std::max(h.y, 1e-4f), std::max(h.z, 1e-4f)};
        auto shape = std::make_unique<btBoxShape>(toBt(h));
        // Bullet keeps the box's outer size when the margin changes. The cap stops the margin from
        // filling a thin box: a half thickness of 0.05 gets 0.01 instead of 0.04.
        shape->setMargin(std::min(0.04f, 0.2f * std::min({h.x, h.y, h.z})));
        volume = 8.0f * h.x * h.y * h.z;
        return shape;
    }
    case Collider::Shape::Sphere: {
        float r = std::max(1e-4f, static_cast<const SphereCollider&>(c).radius * maxAbs(s));
        volume = 4.0f / 3.0f * kPi * r * r * r;
        return std::make_unique<btSphereShape>(r);
    }
    case Collider::Shape::Capsule: {
        auto& cc = static_cast<const CapsuleCollider&>(c);
        int axis = std::clamp(cc.direction, 0, 2);
        Vec3 as = absVec(s);
        // The radius follows the larger scale of the two axes across the capsule, while the length
        // below follows the capsule's own axis.
        float r = cc.radius * std::max(as[(axis + 1) % 3], as[(axis + 2) % 3]);
        r = std::max(r, 1e-4f);
        // Bullet's capsule height leaves out the caps: height 2 with radius 0.5 gives a cylinder
        // of 1. A height under two radii gives 0, which is a sphere.
        float cyl = std::max(0.0f, cc.height * as[axis] - 2.0f * r);
        volume = kPi * r * r * cyl + 4.0f / 3.0f * kPi * r * r * r;
        if (axis == 0) return std::make_unique<btCapsuleShapeX>(r, cyl);
        if (axis == 2) return std::make_unique<btCapsuleShapeZ>(r, cyl);
        return std::make_unique<btCapsuleShape>(r, cyl);
    }
    case Collider::Shape::Mesh: break;
    }
    volume = 0;
    return nullptr;
}

}  // namespace

// A body is listed once however many of its colliders change, so one flush rebuilds it once.
void PhysicsWorld::Impl::markBody(RigidBody* rb) {
    if (std::find(dirtyBodies.begin(), dirtyBodies.end(), rb) == dirtyBodies.end()) dirtyBodies.push_back(rb);
    dirty = true;
}

void PhysicsWorld::Impl::markCollider(Collider* c) {
    if (std::find(dirtyColliders.begin(), dirtyColliders.end(), c) == dirtyColliders.end())
        dirtyColliders.push_back(c);
    dirty = true;
}

// Colliders go first because they can mark further bodies; the body pass then builds each listed
// body with its whole set of colliders.
void PhysicsWorld::Impl::rebuildMarked() {
    dirty = false;
    for (std::size_t i = 0; i < dirtyColliders.size(); ++i) {
        Collider* c = dirtyColliders[i];
        // Only a static collider's object is dropped here. A trigger riding on a body is replaced
        // when that body is rebuilt.
        if (c->rec_ && !c->rec_->body) removeColliderRec(c);
        if (!c->isActiveAndEnabled()) continue;
        // A collider under a body that is switched off gets no static object in its place.
        if (RigidBody* rb = c->attachedRigidbody()) {
            if (rb->isActiveAndEnabled()) markBody(rb);
        } else {
            buildStatic(c);
        }
    }
    dirtyColliders.clear();
    for (std::size_t i = 0; i < dirtyBodies.size(); ++i) {
        RigidBody* rb = dirtyBodies[i];
        // A joining body starts with the velocity stored in its component. One that is being
        // rebuilt carries over its live velocity, read before removeBody destroys the record.
        btVector3 lin = toBt(rb->storedVelocity_), ang = toBt(rb->storedAngularVelocity_);
        if (rb->rec_) {
            lin = rb->rec_->body->getLinearVelocity();
            ang = rb->rec_->body->getAngularVelocity();
            removeBody(rb, true);
        }
        if (rb->isActiveAndEnabled()) buildBody(rb, lin, ang);
    }
    dirtyBodies.clear();
}

// Forgets the collider's touching pairs, so its removal is not later taken for a trigger exit and
// no pair keeps a pointer to it.
void PhysicsWorld::Impl::purgePairs(Collider* c) {
    prevPairs.erase(std::remove_if(prevPairs.begin(), prevPairs.end(),
                                   [c](const TouchPair& p) { return p.a == c || p.b == c; }),
                    prevPairs.end());
}

// The record leaves its body's list and the Bullet world before the last erase destroys it, since
// both hold plain pointers to it. Does nothing for a collider without a record.
void PhysicsWorld::Impl::removeColliderRec(Collider* c) {
    ColliderRec* r = c->rec_;
    if (!r) return;
    if (r->body) {
        auto& t = r->body->triggers;
        t.erase(std::remove(t.begin(), t.end(), r), t.end());
    }
    removeOwnObject(*r);
    c->rec_ = nullptr;
    purgePairs(c);
    colliders.erase(std::remove_if(colliders.begin(), colliders.end(),
                                   [r](const std::unique_ptr<ColliderRec>& p) { return p.get() == r; }),
                    colliders.end());
}

// Removes the riding triggers, unlinks the solid children and frees the record. With keepVelocity
// the stored velocities are left as they are, and the caller must have read the live ones
// beforehand.
void PhysicsWorld::Impl::removeBody(RigidBody* rb, bool keepVelocity) {
    BodyRec* b = rb->rec_;
    if (!b) return;
    if (!keepVelocity) {
        rb->storedVelocity_ = {};
        rb->storedAngularVelocity_ = {};
    }
    while (!b->triggers.empty()) removeColliderRec(b->triggers.back()->collider);
    for (Collider* c : b->children) {
        // colliderOff leaves a null in the slot of a collider that went away before the rebuild.
        if (!c) continue;
        c->body_ = nullptr;
        c->bodySlot_ = -1;
        purgePairs(c);
    }
    // Bullet holds plain pointers to the body and its shapes, so it must let go of them before the
    // erase below frees them.
    world->removeRigidBody(b->body.get());
    rb->rec_ = nullptr;
    bodies.erase(std::remove_if(bodies.begin(), bodies.end(),
                                [b](const std::unique_ptr<BodyRec>& p) { return p.get() == b; }),
                 bodies.end());
}

void PhysicsWorld::Impl::colliderOff(Collider* c) {
    if (c->rec_) {
        // Read first, because removeColliderRec destroys the record that holds this pointer.
        BodyRec* b = c->rec_->body;
        removeColliderRec(c);
        if (b) markBody(b->rb);
    }
    if (BodyRec* b = c->body_) {
        // The slot is emptied, not erased, because the other children's bodySlot_ values are
        // indices into the same list. The compound itself is renewed when the marked body is
        // rebuilt.
        b->children[c->bodySlot_] = nullptr;
        c->body_ = nullptr;
        c->bodySlot_ = -1;
        purgePairs(c);
        markBody(b->rb);
    }
}

void PhysicsWorld::Impl::forget(RigidBody* rb) {
    removeBody(rb, false);
    dirtyBodies.erase(std::remove(dirtyBodies.begin(), dirtyBodies.end(), rb), dirtyBodies.end());
}

void PhysicsWorld::Impl::forget(Collider* c) {
    colliderOff(c);
    dirtyColliders.erase(std::remove(dirtyColliders.begin(), dirtyColliders.end(), c), dirtyColliders.end());
    // Events naming the collider lose both sides but keep their place in the list, so the others
    // do not shift.
    for (auto& e : events)
        if (e.a == c || e.b == c) e.a = e.b = nullptr;
}
// Builds a collision object of the collider's own: static when body is null, otherwise a trigger
// riding on that body. Nothing is added to the world yet; the caller links the record and adds the
// object. Returns nullptr for a mesh without a usable triangle.
std::unique_ptr<ColliderRec> PhysicsWorld::Impl::makeOwnRec(Collider* c, BodyRec* body) {
    GameObject& o = c->gameObject();
    auto r = std::make_unique<ColliderRec>();
    r->collider = c;
    r->body = body;
    r->scale = o.lossyScale();
    // Zero means no id yet. Once given, the id survives rebuilds, so the order of pairs and events
    // does not change with them.
    if (c->id_ == 0) c->id_ = nextColliderId++;
    if (c->shape() == Collider::Shape::Mesh) {
        auto& m = static_cast<MeshCollider&>(*c);
        std::size_t nTri = m.triangles.size() / 3;
        r->meshVertices.reserve(m.vertices.size());
        // The scale is baked into the vertices, because a Bullet transform carries only rotation
        // and position.
        for (Vec3 v : m.vertices) r->meshVertices.push_back(toBt(scale(v, r->scale)));
        // Left-over indices that do not fill a triangle are not read: 7 indices make 2 triangles.
        for (std::size_t t = 0; t < nTri * 3; ++t) {
            int idx = m.triangles[t];
            if (idx < 0 || idx >= int(m.vertices.size())) {
                log::warn("MeshCollider on " + o.path() + ": triangle index " + std::to_string(idx) +
                          " out of range; mesh left out");
                // An empty list makes the size test below give up the whole mesh, not just the bad
                // triangle.
                r->meshIndices.clear();
                break;
            }
            r->meshIndices.push_back(idx);
        }
        if (r->meshIndices.size() < 3) return nullptr;
        // Bullet keeps pointers into these two arrays instead of copying them, so they live in the
        // record and must not be resized while the shape exists. At least one index passed the
        // range test, so meshVertices[0] exists.
        r->meshData = std::make_unique<btTriangleIndexVertexArray>(
            int(r->meshIndices.size() / 3), r->meshIndices.data(), int(3 * sizeof(int)), int(r->meshVertices.size()),
            &r->meshVertices[0].m_floats[0], int(sizeof(btVector3)));
        r->shape = std::make_unique<btBvhTriangleMeshShape>(r->meshData.get(), true);
    } else {
        float vol = 0;
        r->shape = makeConvex(*c, r->scale, vol);
    }
    btTransform shapePose = staticPose(*c);
    r->object = std::make_unique<btCollisionObject>();
    r->object->setCollisionShape(r->shape.get());
    int flags = r->object->getCollisionFlags();
    if (body)
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    else
        flags |= btCollisionObject::CF_STATIC_OBJECT;
    // A trigger reports overlaps without pushing. A solid collider asks for Bullet's contact-added
    // callback instead.
    if (c->isTrigger)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        flags |= btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    r->object->setCollisionFlags(flags);
    // Bullet skips a pair when both sides are inactive, so static objects rest while riders stay
    // awake.
    r->object->setActivationState(body ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
    r->object->setWorldTransform(shapePose);
    r->object->setInterpolationWorldTransform(shapePose);
    r->object->setFriction(c->friction);
    r->object->setRestitution(c->bounciness);
    r->info.own = r.get();
    r->info.body = body;
    // Masking keeps the layer within 0 to 31, the range in which the shifts by it are defined.
    r->info.layer = o.layer() & 31;
    r->info.rayLayers = 1u << r->info.layer;
    r->info.trigger = c->isTrigger;
    // Points into the record, which sits on the heap behind a unique_ptr, so the address holds
    // when the colliders vector grows.
    r->object->setUserPointer(&r->info);
    r->version = o.transformVersion();
    return r;
}

void PhysicsWorld::Impl::refitRider(ColliderRec& r) {
    GameObject& o = r.collider->gameObject();
    const GameObject& bodyObject = r.body->rb->gameObject();
    // The difference of the two counters stands for the rider's place on its body. If both rise
    // alike, say from 12 and 7 to 15 and 10, it stays 5 and nothing is refitted. Unsigned
    // wrap-around does not disturb it.
    const unsigned onBody = o.transformVersion() - bodyObject.transformVersion();
    if (onBody == r.version) return;
    r.version = onBody;
    if (o.lossyScale() != r.scale && r.collider->shape() != Collider::Shape::Mesh) {
        r.scale = o.lossyScale();
        float volume = 0;
        r.shape = makeConvex(*r.collider, r.scale, volume);
        // Must follow the assignment at once, as the object still points to the shape just
        // destroyed.
        r.object->setCollisionShape(r.shape.get());
    }
    r.local = poseOnBody(*r.collider, bodyObject);
    placeTriggers(*r.body);
}

void PhysicsWorld::Impl::buildStatic(Collider* c) {
    auto r = makeOwnRec(c, nullptr);
    if (!r) return;
    c->rec_ = r.get();
    addOwnObject(*r);
    colliders.push_back(std::move(r));
}

// A body's origin in Bullet is its centre of mass, not the object's origin. An unrotated object at
// (0,2,0) with com (0,0.5,0) gives a body at (0,2.5,0).
btTransform PhysicsWorld::Impl::bodyPoseFromObject(const BodyRec& b) const {
    GameObject& o = b.rb->gameObject();
    Vec3 p = o.position();
    Quat q = o.rotation();
    return btTransform(toBt(q), toBt(p + q * b.com));
}
// Gathers the colliders that belong to this body, makes one compound of the solid ones around the
// centre of mass, adds the body to the world, then gives each trigger its own riding object. The
// caller must have removed any earlier record.
void PhysicsWorld::Impl::buildBody(RigidBody* rb, btVector3 lin, btVector3 ang) {
    GameObject& o = rb->gameObject();
    auto b = std::make_unique<BodyRec>();
    BodyRec* br = b.get();
    b->rb = rb;
    std::vector<Collider*> found;
    o.getComponentsInChildren<Collider>(found);
    std::vector<Collider*> triggers;
    float totalVol = 0;
    Vec3 weighted;
    for (Collider* c : found) {
        // The last test leaves out colliders that belong to another RigidBody further down the
        // hierarchy.
        if (!c->isActiveAndEnabled() || c->shape() == Collider::Shape::Mesh || c->attachedRigidbody() != rb) continue;
        // The collider may still have an object of its own, for instance a static one from before
        // this body joined; keeping it would put the shape in the world twice.
        if (c->rec_) removeColliderRec(c);
        if (c->id_ == 0) c->id_ = nextColliderId++;
        if (c->isTrigger) {
            triggers.push_back(c);
            continue;
        }
        GameObject& co = c->gameObject();
        float vol = 0;
        auto shape = makeConvex(*c, co.lossyScale(), vol);
        const btTransform local = poseOnBody(*c, o);
        b->childLocal.push_back(local);
        b->childVolume.push_back(vol);
        b->childLayers.push_back(co.layer() & 31);
        b->shapes.push_back(std::move(shape));
        c->body_ = br;
        c->bodySlot_ = int(b->children.size());
        b->children.push_back(c);
        totalVol += vol;
        weighted += fromBt(local.getOrigin()) * vol;
    }
    // Volumes 1 at x = 0 and 3 at x = 2 put the centre at x = 1.5. With no solid collider there is
    // nothing to weigh and the object's origin is used.
    b->autoCom = totalVol > 0 ? weighted / totalVol : Vec3{};
    if (rb->automaticCenterOfMass) rb->centerOfMass = b->autoCom;
    b->com = rb->automaticCenterOfMass ? b->autoCom : rb->centerOfMass;
    b->mass = std::max(rb->mass, 1e-6f);
    b->kinematic = rb->isKinematic;
    b->gravity = rb->useGravity;
    b->layer = o.layer() & 31;

    b->compound = std::make_unique<btCompoundShape>(false, int(b->shapes.size()));
    for (std::size_t i = 0; i < b->shapes.size(); ++i) {
        btTransform t = b->childLocal[i];
        // childLocal stays relative to the object's origin, so applyMassAndCom can later place the
        // children around another centre.
        t.setOrigin(t.getOrigin() - toBt(b->com));
        b->compound->addChildShape(t, b->shapes[i].get());
    }
    b->childWorld.resize(b->shapes.size());  // sized here, so queries never allocate
    btVector3 inertia = bodyInertia(*b, b->com, b->mass);
    btRigidBody::btRigidBodyConstructionInfo ci(b->kinematic ? 0.0f : b->mass, nullptr, b->compound.get(),
                                                b->kinematic ? btVector3(0, 0, 0) : inertia);
    ci.m_startWorldTransform = bodyPoseFromObject(*b);
    b->body = std::make_unique<btRigidBody>(ci);
    btRigidBody& body = *b->body;
    body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK |
                           (b->kinematic ? btCollisionObject::CF_KINEMATIC_OBJECT : 0));
    body.setActivationState(DISABLE_DEACTIVATION);
    if (!b->gravity) {
        // Set before addRigidBody, which would otherwise hand the body the world's gravity.
        body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
        body.setGravity(btVector3(0, 0, 0));
    }
    b->info.body = br;
    b->info.layer = b->layer;
    b->info.dynamic = !b->kinematic;
    for (int l : b->childLayers) b->info.rayLayers |= 1u << l;
    body.setUserPointer(&b->info);
    applyDamping(*b, lastDt);
    // The group is the body's layer bit; the mask of -1 shuts no group out at this point.
    world->addRigidBody(&body, int(1u << b->layer), -1);
    // A kinematic body starts at rest and the velocity passed in is dropped.
    if (!b->kinematic) {
        body.setLinearVelocity(lin);
        body.setAngularVelocity(ang);
    }
    b->lastBody = body.getWorldTransform();
    b->version = o.transformVersion();
    rb->rec_ = br;
    rb->storedVelocity_ = {};
    rb->storedAngularVelocity_ = {};
    bodies.push_back(std::move(b));

    // Riders come last: their records point to the finished body record, and placeTriggers puts
    // them in place once all are listed.
    for (Collider* c : triggers) {
        auto r = makeOwnRec(c, br);
        if (!r) continue;
        r->local = poseOnBody(*c, o);
        r->version = c->gameObject().transformVersion() - o.transformVersion();  // its place on the body (refitRider)
        c->rec_ = r.get();
        br->triggers.push_back(r.get());
        addOwnObject(*r);
        colliders.push_back(std::move(r));
    }
    placeTriggers(*br);
}

// Bullet filters a pair when the broadphase finds it, so taking everything out and adding it again
// makes the existing pairs go through the filter anew.
void PhysicsWorld::Impl::readdAll() {
    for (auto& b : bodies) {
        world->removeRigidBody(b->body.get());
        world->addRigidBody(b->body.get(), int(1u << b->layer), -1);
        // Adding can set world gravity again, so bodies without gravity are put back to zero.
        if (!b->gravity) b->body->setGravity(btVector3(0, 0, 0));
    }
    for (auto& r : colliders) {
        removeOwnObject(*r);
        addOwnObject(*r);
    }
}

}  // namespace bv
