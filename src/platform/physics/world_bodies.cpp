// Changes to a body already in the world: mass and centre of mass, kinematic or not, drag, and
// moves of its object.
#include <algorithm>
#include <cmath>

#include "platform/physics/internal/world_impl.h"

namespace bv {

using namespace detail;

// Moves the centre of mass without moving the shape in the world. childLocal is measured from the
// object's origin and the compound's children from the centre of mass, so each child gets its
// local pose minus the new centre while the body moves the other way. With com going from (0,0,0)
// to (0,-0.5,0), a child at (0,1,0) sits at (0,1.5,0) in the compound and the body's origin drops
// by 0.5.
void PhysicsWorld::Impl::applyMassAndCom(BodyRec& b, Vec3 com) {
    btRigidBody& body = *b.body;
    btTransform t = body.getWorldTransform();
    const btMatrix3x3& basis = t.getBasis();
    btVector3 shift = basis * toBt(com - b.com);
    for (std::size_t i = 0; i < b.childLocal.size(); ++i) {
        btTransform ct = b.childLocal[i];
        ct.setOrigin(ct.getOrigin() - toBt(com));
        b.compound->updateChildTransform(int(i), ct, false);
    }
    b.compound->recalculateLocalAabb();
    b.childWorldValid = false;
    if (!b.kinematic) {
        // Keep the velocity of every point of the body.
        body.setLinearVelocity(body.getLinearVelocity() + body.getAngularVelocity().cross(shift));
    }
    b.com = com;
    b.mass = std::max(b.rb->mass, 1e-6f);
    if (b.kinematic)
        body.setMassProps(0, btVector3(0, 0, 0));
    else
        body.setMassProps(b.mass, bodyInertia(b, com, b.mass));
    t.setOrigin(t.getOrigin() + shift);
    body.setWorldTransform(t);
    // Bullet reads a kinematic body's velocity from the gap between this pose and the world pose,
    // so both shift together; moving just one would look like motion.
    btTransform it = body.getInterpolationWorldTransform();
    it.setOrigin(it.getOrigin() + shift);
    body.setInterpolationWorldTransform(it);
    body.updateInertiaTensor();
    b.lastBody = t;
    if (body.getBroadphaseHandle()) world->updateSingleAabb(&body);
}

void PhysicsWorld::Impl::applyFlags(BodyRec& b) {
    btRigidBody& body = *b.body;
    // The mode changes while the body is out of the world, because Bullet looks at the flags on
    // adding, for instance to decide whether the body receives world gravity.
    world->removeRigidBody(&body);
    b.kinematic = b.rb->isKinematic;
    int flags = body.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
    if (b.kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    body.setCollisionFlags(flags);
    b.info.dynamic = !b.kinematic;
    if (b.kinematic) {
        body.setMassProps(0, btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
        body.setAngularVelocity(btVector3(0, 0, 0));
    } else {
        body.setMassProps(b.mass, bodyInertia(b, b.com, b.mass));
    }
    body.updateInertiaTensor();
    body.setInterpolationWorldTransform(body.getWorldTransform());
    world->addRigidBody(&body, int(1u << b.layer), -1);
    if (!b.gravity) body.setGravity(btVector3(0, 0, 0));
}

void PhysicsWorld::Impl::applyDamping(BodyRec& b, float dt) {
    const RigidBody& rb = *b.rb;
    if (rb.drag == b.drag && rb.angularDrag == b.angularDrag && dt == b.dampingDt) return;
    b.drag = rb.drag;
    b.angularDrag = rb.angularDrag;
    b.dampingDt = dt;
    // Bullet scales velocity by (1 - d)^dt each step; choose d so that this is 1 / (1 + drag * dt).
    auto map = [dt](float drag) {
        if (drag <= 0 || dt <= 0) return 0.0f;
        // With drag 1 and dt 0.02 this gives 1 - 1.02^-50, about 0.63, and 0.37^0.02 is again
        // 1/1.02.
        return float(1.0 - std::pow(1.0 + double(drag) * dt, -1.0 / dt));
    };
    b.body->setDamping(map(b.drag), map(b.angularDrag));
}

void PhysicsWorld::Impl::teleport(BodyRec& b, bool sweep) {
    btRigidBody& body = *b.body;
    btTransform t = bodyPoseFromObject(b);
    body.setWorldTransform(t);
    // A sweeping kinematic body keeps its old interpolation pose, from which Bullet works out the
    // velocity of the move. Otherwise both poses agree and the jump carries no speed.
    if (!(sweep && b.kinematic)) body.setInterpolationWorldTransform(t);
    body.updateInertiaTensor();
    b.lastBody = t;
    b.version = b.rb->gameObject().transformVersion();
    world->updateSingleAabb(&body);
    placeTriggers(b);
}

}  // namespace bv
