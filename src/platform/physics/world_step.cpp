// One physics step around Bullet's: bodies and colliders brought up to date before it, poses
// written back after it, then the touching pairs compared with the last step's to raise contact
// and trigger events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/physics/internal/world_impl.h"

#include "platform/core/log.h"

namespace bv {

using namespace detail;

namespace {

// Contact points closer than this (units) count as touching; resting contacts jitter well below it.
constexpr float kTouchDistance = 0.01f;
// Centre-of-mass moves smaller than this (units) are ignored, so per-step updates cost nothing.
constexpr float kComTolerance = 1e-5f;

}  // namespace

// Compares what the components now say with what each record last gave Bullet and passes on only
// the differences, so an unchanged body costs a few comparisons.
void PhysicsWorld::Impl::preStep(float dt) {
    lastDt = dt;
    for (auto& bp : bodies) {
        BodyRec& b = *bp;
        RigidBody& rb = *b.rb;
        GameObject& o = rb.gameObject();
        btRigidBody& body = *b.body;
        if (rb.isKinematic != b.kinematic) applyFlags(b);
        if ((o.layer() & 31) != b.layer) {
            b.layer = o.layer() & 31;
            b.info.layer = b.layer;
            // Bullet takes the collision group when a body is added, so a new layer means taking
            // it out and adding it again.
            world->removeRigidBody(&body);
            world->addRigidBody(&body, int(1u << b.layer), -1);
            // Adding a body can hand it the world's gravity, so one without gravity is set back to
            // zero.
            if (!b.gravity) body.setGravity(btVector3(0, 0, 0));
        }
        // While the centre is automatic the component's field is overwritten each step, so a value
        // set by hand lasts only with the option off.
        if (rb.automaticCenterOfMass) rb.centerOfMass = b.autoCom;
        Vec3 dc = rb.centerOfMass - b.com;
        // The floor is applied before comparing, so a mass of 0 counts as 1e-6.
        if (std::max(rb.mass, 1e-6f) != b.mass || maxAbs(dc) > kComTolerance) applyMassAndCom(b, rb.centerOfMass);
        if (rb.useGravity != b.gravity) {
            b.gravity = rb.useGravity;
            if (b.gravity) {
                // The flag decides whether a later change of the world's gravity reaches this
                // body; the vector set next to it covers the present.
                body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
                body.setGravity(world->getGravity());
            } else {
                body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
                body.setGravity(btVector3(0, 0, 0));
            }
        }
        applyDamping(b, dt);
        // postStep records the version after its own write, so a difference here means that
        // something else moved the object.
        if (o.transformVersion() != b.version) teleport(b, false);
        if (!b.kinematic) {
            btVector3 v = body.getLinearVelocity() + toBt(b.pendingDv);
            btVector3 w = body.getAngularVelocity() + toBt(b.pendingDw);
            if (b.pendingAngular != Vec3{}) {
                // The world-space inertia depends on the orientation, which the teleport above may
                // just have changed; the pending angular impulse must be divided by the current
                // one.
                body.updateInertiaTensor();
                w += body.getInvInertiaTensorWorld() * toBt(b.pendingAngular);
            }
            float maxW = std::max(0.0f, rb.maxAngularVelocity);
            float len = w.length();
            // Keeps the axis and shortens the spin: a length of 14 under a limit of 7 is halved.
            // With a limit of 0 the length is above 0 here, so the division holds.
            if (len > maxW) w *= maxW / len;
            body.setLinearVelocity(v);
            body.setAngularVelocity(w);
        }
        // Cleared for kinematic bodies as well: a push they receive is dropped, not saved until
        // they turn dynamic.
        b.pendingDv = b.pendingDw = b.pendingAngular = Vec3{};
        // The velocities before the solver changes them; collectPairs uses them to report how fast
        // two bodies came together.
        b.preLin = body.getLinearVelocity();
        b.preAng = body.getAngularVelocity();
    }
    for (auto& rp : colliders) {
        ColliderRec& r = *rp;
        if (r.body) {
            // A rider follows its body; only a change of its own place or size on the body
            // (a ram volume growing with its weapon level) makes it again.
            refitRider(r);
            continue;
        }
        GameObject& o = r.collider->gameObject();
        if ((o.layer() & 31) != r.info.layer) {
            // Both the layer and its ray mask must change before the object is added again.
            r.info.layer = o.layer() & 31;
            r.info.rayLayers = 1u << r.info.layer;
            removeOwnObject(r);
            addOwnObject(r);
        }
        unsigned v = o.transformVersion();
        if (v == r.version) continue;
        r.version = v;
        if (o.lossyScale() != r.scale) {
            // A new size needs a new shape; rebuilt below.
            markCollider(r.collider);
            continue;
        }
        btTransform t = staticPose(*r.collider);
        // Bullet moves only bodies by itself, so a static collider's pose is set by hand and its
        // box refreshed at once; otherwise the broadphase would go on finding it at the old place.
        r.object->setWorldTransform(t);
        r.object->setInterpolationWorldTransform(t);
        world->updateSingleAabb(r.object.get());
    }
    // Carries out the rebuilds marked in the loops above before riders are tested and Bullet
    // steps.
    flush();
}

namespace {
// Bullet re-normalises the orientation of resting bodies every step; changes this small are
// not written back, so objects at rest keep their exact pose.
bool nearlySame(const btTransform& a, const btTransform& b) {
    const btVector3& pa = a.getOrigin();
    btVector3 dp = (pa - b.getOrigin()).absolute();
    btVector3 ap = pa.absolute();
    // Float precision falls with distance from the origin, so the tolerance grows with the largest
    // coordinate: 1e-6 within one unit, 5e-4 at 500.
    float tol = 1e-6f * std::max({1.0f, ap.x(), ap.y(), ap.z()});
    if (dp.x() > tol || dp.y() > tol || dp.z() > tol) return false;
    for (int r = 0; r < 3; ++r) {
        btVector3 d = (a.getBasis()[r] - b.getBasis()[r]).absolute();
        if (d.x() > 1e-6f || d.y() > 1e-6f || d.z() > 1e-6f) return false;
    }
    return true;
}
}  // namespace

namespace {
bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }
}  // namespace

// Writes moved bodies back to their objects. Kinematic ones are skipped, as their objects lead and
// Bullet follows.
void PhysicsWorld::Impl::postStep() {
    nonFiniteBodies = 0;
    for (auto& bp : bodies) {
        BodyRec& b = *bp;
        if (b.kinematic) continue;
        btRigidBody& body = *b.body;
        if (!finite(body.getWorldTransform().getOrigin()) || !finite(body.getLinearVelocity()) ||
            !finite(body.getAngularVelocity())) {
            ++nonFiniteBodies;
            // The count above rises every step the body stays broken, but the log gets a single
            // line per body.
            if (!b.rb->warnedNonFinite_) {
                b.rb->warnedNonFinite_ = true;
                const btVector3& p = body.getWorldTransform().getOrigin();
                const btVector3& v = body.getLinearVelocity();
                char nums[160];
                std::snprintf(nums, sizeof nums, "position (%g, %g, %g), velocity (%g, %g, %g)", p.x(), p.y(), p.z(),
                              v.x(), v.y(), v.z());
                log::warnAlways(b.rb->gameObject().path() + ": its rigid body is no longer finite after physics step " +
                                std::to_string(steps) + " (" + nums + "); said once for this body");
            }
        }
        // The limit from preStep is applied again because contacts may have spun the body up
        // during the step.
        float maxW = std::max(0.0f, b.rb->maxAngularVelocity);
        btVector3 w = body.getAngularVelocity();
        float len = w.length();
        if (len > maxW) body.setAngularVelocity(w * (maxW / len));
        const btTransform& t = body.getWorldTransform();
        // Compared with the pose last written, not the last step's, so slow drift adds up until it
        // passes the tolerance and is written.
        if (nearlySame(t, b.lastBody)) continue;
        GameObject& o = b.rb->gameObject();
        btQuaternion q;
        t.getBasis().getRotation(q);
        Quat rot = fromBt(q).normalized();
        // Bullet's origin is the centre of mass, the object's is not. With com (0, 1, 0), a
        // quarter turn about z makes the offset (-1, 0, 0), so a centre at (5, 0, 0) puts the
        // object at (6, 0, 0).
        Vec3 pos = fromBt(t.getOrigin() - t.getBasis() * toBt(b.com));
        o.setPosition(pos);
        o.setRotation(rot);
        b.lastBody = t;
        // Read after the writes above, so that the next preStep does not take them for a move from
        // outside and teleport the body.
        b.version = o.transformVersion();
        placeTriggers(b);
    }
}

// Gathers this step's touching pairs from Bullet's manifolds and the riders, one per pair of
// colliders in key order, then compares them with the last step's to fill events.
void PhysicsWorld::Impl::collectPairs() {
    curPairs.clear();
    int n = dispatcher->getNumManifolds();
    for (int i = 0; i < n; ++i) {
        btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
        int np = m->getNumContacts();
        // Bullet keeps a manifold while two boxes overlap, even if the shapes do not touch.
        if (np == 0) continue;
        const ObjInfo* ia = infoOf(m->getBody0());
        const ObjInfo* ib = infoOf(m->getBody1());
        if (!ia || !ib) continue;
        for (int j = 0; j < np; ++j) {
            const btManifoldPoint& pt = m->getContactPoint(j);
            // Positive distances are gaps, negative ones overlap.
            if (pt.getDistance() > kTouchDistance) continue;
            Collider* ca = colliderOf(ia, pt.m_index0);
            Collider* cb = colliderOf(ib, pt.m_index1);
            if (!ca || !cb) continue;
            TouchPair p;
            Vec3 normal = fromBt(pt.m_normalWorldOnB);  // points from b towards a
            p.point = fromBt((pt.getPositionWorldOnA() + pt.getPositionWorldOnB()) * 0.5f);
            p.depth = pt.getDistance();
            p.trigger = ia->trigger || ib->trigger;
            // The lower id is always a, whichever way round Bullet names the two, so a pair has
            // the same key in every step. The normal flips with the swap and keeps pointing
            // towards a.
            if (ca->id_ < cb->id_) {
                p.a = ca, p.b = cb, p.bodyA = ia->body, p.bodyB = ib->body, p.normalOnA = normal;
            } else {
                p.a = cb, p.b = ca, p.bodyA = ib->body, p.bodyB = ia->body, p.normalOnA = -normal;
            }
            p.key = (std::uint64_t(p.a->id_) << 32) | p.b->id_;
            curPairs.push_back(p);
        }
    }
    curPairs.insert(curPairs.end(), riderPairs.begin(), riderPairs.end());
    // Within a key the smallest distance comes first, so the unique below keeps the deepest point
    // of each pair.
    std::sort(curPairs.begin(), curPairs.end(), [](const TouchPair& x, const TouchPair& y) {
        return x.key != y.key ? x.key < y.key : x.depth < y.depth;
    });
    curPairs.erase(std::unique(curPairs.begin(), curPairs.end(),
                               [](const TouchPair& x, const TouchPair& y) { return x.key == y.key; }),
                   curPairs.end());

    events.clear();
    auto velocityAt = [](const BodyRec* b, Vec3 p) {
        if (!b) return Vec3{};
        // Velocity of the body at the contact point: its linear part plus the spin about its
        // centre of mass. Without a body it is zero.
        btVector3 r = toBt(p) - b->body->getWorldTransform().getOrigin();
        return fromBt(b->preLin + b->preAng.cross(r));
    };
    std::size_t i = 0, j = 0;
    // Walks two sorted lists side by side. With keys 3 and 5 before and 5 and 8 now, 3 has ended,
    // 5 goes on without an event and 8 is new.
    while (i < curPairs.size() || j < prevPairs.size()) {
        if (j == prevPairs.size() || (i < curPairs.size() && curPairs[i].key < prevPairs[j].key)) {
            const TouchPair& p = curPairs[i++];
            PendingEvent e;
            e.kind = p.trigger ? PendingEvent::TriggerEnter : PendingEvent::CollisionEnter;
            e.a = p.a;
            e.b = p.b;
            e.bodyA = p.bodyA ? p.bodyA->rb : nullptr;
            e.bodyB = p.bodyB ? p.bodyB->rb : nullptr;
            e.point = p.point;
            e.normalOnA = p.normalOnA;
            e.relVelOfBOnA = velocityAt(p.bodyB, p.point) - velocityAt(p.bodyA, p.point);
            events.push_back(e);
        } else if (i == curPairs.size() || prevPairs[j].key < curPairs[i].key) {
            const TouchPair& p = prevPairs[j++];
            // Only triggers report an end; solid pairs that part raise nothing.
            if (p.trigger) {
                PendingEvent e{};
                e.kind = PendingEvent::TriggerExit;
                e.a = p.a;
                e.b = p.b;
                e.bodyA = p.bodyA ? p.bodyA->rb : nullptr;
                e.bodyB = p.bodyB ? p.bodyB->rb : nullptr;
                events.push_back(e);
            }
        } else {
            ++i, ++j;
        }
    }
    // The swap keeps the memory of both lists in use. prevPairs must stay sorted by key, as the
    // rider test searches it by halves.
    prevPairs.swap(curPairs);
}

void PhysicsWorld::Impl::deliver(GameObject* target, GameObject* bodyObject, std::size_t index, bool sideA) {
    // A copy, since callbacks may change the entry; the index is kept to look at the live entry
    // again before each call.
    const PendingEvent e = events[index];
    Collider* self = sideA ? e.a : e.b;
    Collider* other = sideA ? e.b : e.a;
    Contact c;
    c.collider = other;
    c.object = other->object();
    c.rigidBody = sideA ? e.bodyB : e.bodyA;
    if (e.kind == PendingEvent::CollisionEnter) {
        c.point = e.point;
        // normalOnA points towards a, so with the sign turned for b the normal points towards
        // whoever receives the event. The relative velocity is likewise the other side's as seen
        // by the receiver.
        c.normal = sideA ? e.normalOnA : -e.normalOnA;
        c.relativeVelocity = sideA ? e.relVelOfBOnA : -e.relVelOfBOnA;
    }
    // A collider on a child object informs that object and then its body's; when both are the same
    // object it is told once.
    GameObject* targets[2] = {target, bodyObject != target ? bodyObject : nullptr};
    for (GameObject* t : targets) {
        if (!t) continue;
        // The size is read anew each time round because a callback may add or remove components.
        for (std::size_t k = 0; k < t->components().size(); ++k) {
            // Earlier callbacks may have switched either side off or destroyed a collider.
            if (!events[index].a || !self->isActiveAndEnabled() || !other->isActiveAndEnabled()) return;
            // Ends the calls for this object only; the body's object may still get its own.
            if (t->destroyed() || !t->activeInHierarchy()) break;
            Component* comp = t->components()[k].get();
            if (!comp->isActiveAndEnabled()) continue;
            switch (e.kind) {
            case PendingEvent::CollisionEnter: comp->onCollisionEnter(c); break;
            case PendingEvent::TriggerEnter: comp->onTriggerEnter(c); break;
            case PendingEvent::TriggerExit: comp->onTriggerExit(c); break;
            }
        }
    }
}

void PhysicsWorld::Impl::dispatchEvents() {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].a) continue;
        const PendingEvent& e = events[i];
        // Covers ends too: when either collider is off by now, neither side hears of the event.
        if (!e.a->isActiveAndEnabled() || !e.b->isActiveAndEnabled()) continue;
        deliver(e.a->object(), e.bodyA ? e.bodyA->object() : nullptr, i, true);
        // The callbacks on side a may have withdrawn the event, so it is checked again, and side b
        // is read from the live entry.
        if (!events[i].a) continue;
        deliver(events[i].b->object(), events[i].bodyB ? events[i].bodyB->object() : nullptr, i, false);
    }
    // Leaves no pointers to colliders behind for the time between steps.
    events.clear();
}

}  // namespace bv
