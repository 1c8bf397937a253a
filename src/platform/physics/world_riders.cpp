// Triggers that ride on a body (a kart's ram volume, a carried flag) are tested here against
// what they may touch instead of in Bullet's world: a box or a sphere against the boxes and
// spheres of other bodies, of static colliders and of other riders, exactly (separating axes),
// with Bullet's contact test only for other shapes. A rider then costs Bullet nothing: no
// broadphase leaf to move every step, no pairs, no narrow phase with the floor it slides over.
#include <algorithm>
#include <cmath>

#include "platform/physics/internal/world_impl.h"

namespace bv {

using namespace detail;

namespace {

// A shape in the world: a box (half extents) or a sphere (radius), or neither.
struct Solid {
    enum Kind { None, Box, Sphere } kind = None;
    btVector3 centre;
    btMatrix3x3 basis;
    btVector3 half;
    float radius = 0;
};

Solid solidOf(const btCollisionShape* shape, const btTransform& pose) {
    Solid s;
    switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE:
        s.kind = Solid::Box;
        s.half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        break;
    case SPHERE_SHAPE_PROXYTYPE:
        s.kind = Solid::Sphere;
        s.radius = static_cast<const btSphereShape*>(shape)->getRadius();
        break;
    default: return s;
    }
    s.centre = pose.getOrigin();
    s.basis = pose.getBasis();
    return s;
}

// Separating axis test of two boxes; touching counts.
bool boxesMeet(const Solid& a, const Solid& b) {
    // b's axes in a's frame, and the centres' offset there.
    btMatrix3x3 r = a.basis.transposeTimes(b.basis);
    btVector3 t = a.basis.transpose() * (b.centre - a.centre);
    btMatrix3x3 ar;
    constexpr float kEps = 1e-6f;  // parallel edges make the cross axes degenerate
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ar[i][j] = std::fabs(r[i][j]) + kEps;
    for (int i = 0; i < 3; ++i) {
        float rb = b.half[0] * ar[i][0] + b.half[1] * ar[i][1] + b.half[2] * ar[i][2];
        if (std::fabs(t[i]) > a.half[i] + rb) return false;
    }
    for (int j = 0; j < 3; ++j) {
        float ra = a.half[0] * ar[0][j] + a.half[1] * ar[1][j] + a.half[2] * ar[2][j];
        float d = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(d) > ra + b.half[j]) return false;
    }
    for (int i = 0; i < 3; ++i) {
        int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = a.half[i1] * ar[i2][j] + a.half[i2] * ar[i1][j];
            float rb = b.half[j1] * ar[i][j2] + b.half[j2] * ar[i][j1];
            float d = t[i2] * r[i1][j] - t[i1] * r[i2][j];
            if (std::fabs(d) > ra + rb) return false;
        }
    }
    return true;
}

bool sphereMeetsBox(const Solid& s, const Solid& b) {
    btVector3 p = b.basis.transpose() * (s.centre - b.centre);
    btVector3 q(std::clamp(float(p.x()), -b.half.x(), b.half.x()), std::clamp(float(p.y()), -b.half.y(), b.half.y()),
                std::clamp(float(p.z()), -b.half.z(), b.half.z()));
    return (p - q).length2() <= s.radius * s.radius;
}

Solid grown(Solid s, float by) {
    s.half += btVector3(by, by, by);
    s.radius += by;
    return s;
}

// -1: one of them is neither box nor sphere. `keep`: a pair that touched in the last step
// still touches while its gap stays within Bullet's contact breaking threshold, as the contact
// points Bullet keeps from step to step would.
int solidsMeet(Solid a, const Solid& b, bool keep = false) {
    if (a.kind == Solid::None || b.kind == Solid::None) return -1;
    if (keep) a = grown(a, gContactBreakingThreshold);
    if (a.kind == Solid::Box && b.kind == Solid::Box) return boxesMeet(a, b);
    if (a.kind == Solid::Sphere && b.kind == Solid::Sphere) {
        float r = a.radius + b.radius;
        return (a.centre - b.centre).length2() <= r * r;
    }
    return a.kind == Solid::Sphere ? sphereMeetsBox(a, b) : sphereMeetsBox(b, a);
}

// Bullet's own contact test of two objects, for shapes the test above does not know; `child`
// is set to the compound child of `other` that was touched.
struct AnyContact : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* other = nullptr;
    int child = -1;
    bool hit = false;
    float touch = 0;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int index0,
                             const btCollisionObjectWrapper* w1, int, int index1) override {
        if (cp.getDistance() > touch) return 0;
        int i = w0->getCollisionObject() == other ? index0 : index1;
        if (!hit || i < child) child = i;
        hit = true;
        (void)w1;
        return 0;
    }
};

}  // namespace

void PhysicsWorld::Impl::collectRiderPairs() {
    constexpr float kTouchDistance = 0.01f;  // as for the pairs Bullet finds (world_step.cpp)
    riderPairs.clear();
    if (riderPicked.size() < RayLeaves::kMaxLeaves) riderPicked.resize(RayLeaves::kMaxLeaves);
    auto key = [](const Collider* x, const Collider* y) {
        return x->id_ < y->id_ ? (std::uint64_t(x->id_) << 32) | y->id_ : (std::uint64_t(y->id_) << 32) | x->id_;
    };
    // Touching in the last step (prevPairs is sorted by key).
    auto touched = [&](const Collider* x, const Collider* y) {
        std::uint64_t k = key(x, y);
        auto it = std::lower_bound(prevPairs.begin(), prevPairs.end(), k,
                                   [](const TouchPair& p, std::uint64_t v) { return p.key < v; });
        return it != prevPairs.end() && it->key == k;
    };
    auto add = [&](const ColliderRec& r, Collider* other, BodyRec* otherBody) {
        TouchPair p;
        p.trigger = true;
        Collider* mine = r.collider;
        if (mine->id_ < other->id_)
            p.a = mine, p.b = other, p.bodyA = r.body, p.bodyB = otherBody;
        else
            p.a = other, p.b = mine, p.bodyA = otherBody, p.bodyB = r.body;
        p.key = (std::uint64_t(p.a->id_) << 32) | p.b->id_;
        riderPairs.push_back(p);
    };
    // Shapes Bullet alone knows: its contact test, point by point as for its own pairs.
    auto bulletTest = [&](const ColliderRec& r, const btCollisionObject* other, int& child) {
        AnyContact cb;
        cb.other = other;
        cb.touch = kTouchDistance;
        world->contactPairTest(r.object.get(), const_cast<btCollisionObject*>(other), cb);
        child = cb.child;
        return cb.hit;
    };
    const bool leaves = refreshRayLeaves();
    // Each rider's box once: it is read again for every other rider.
    for (auto& bp : bodies)
        for (ColliderRec* rp : bp->triggers) rp->shape->getAabb(rp->object->getWorldTransform(), rp->riderLo, rp->riderHi);
    for (auto& bp : bodies) {
        for (ColliderRec* rp : bp->triggers) {
            const ColliderRec& r = *rp;
            if (!r.collider->isActiveAndEnabled()) continue;
            const btTransform& pose = r.object->getWorldTransform();
            const Solid mine = solidOf(r.shape.get(), pose);
            btVector3 lo = r.riderLo, hi = r.riderHi;
            // Room for a pair kept within the breaking threshold (solidsMeet), and for the sharp
            // corners of boxes: Bullet's boxes of a box shape round its corners by the margin
            // (at most kMaxMargin for our shapes), the test here does not.
            constexpr float kMaxMargin = 0.05f;
            const float grow = gContactBreakingThreshold + r.shape->getMargin() + kMaxMargin;
            lo -= btVector3(grow, grow, grow);
            hi += btVector3(grow, grow, grow);
            // Bodies and own colliders: through the broadphase's leaves (of every layer: the
            // filter judges a body by its own layer, the leaves list its parts' layers).
            const std::uint32_t layers = ~0u;
            auto visit = [&](const btCollisionObject* obj) {
                // The leaves' boxes are grown for motion; the object's own box is exact.
                if (const btBroadphaseProxy* proxy = obj->getBroadphaseHandle())
                    if (!TestAabbAgainstAabb2(lo, hi, proxy->m_aabbMin, proxy->m_aabbMax)) return;
                const ObjInfo* info = infoOf(obj);
                if (!filter.allowed(&r.info, info)) return;
                if (info->own) {
                    int met = solidsMeet(mine, solidOf(obj->getCollisionShape(), obj->getWorldTransform()),
                                         touched(r.collider, info->own->collider));
                    int child = -1;
                    if (met < 0) met = bulletTest(r, obj, child);
                    if (met) add(r, info->own->collider, nullptr);
                    return;
                }
                BodyRec& b = *info->body;
                const btCompoundShape& compound = *b.compound;
                const btTransform& bodyPose = obj->getWorldTransform();
                bool unknown = false;
                const std::vector<btTransform>& world = childPoses(b, bodyPose);
                for (int k = 0; k < compound.getNumChildShapes(); ++k) {
                    Collider* c = b.children[k];
                    if (!c) continue;
                    int met = solidsMeet(mine, solidOf(compound.getChildShape(k), world[std::size_t(k)]),
                                         touched(r.collider, c));
                    if (met < 0) unknown = true;
                    else if (met) add(r, c, &b);
                }
                int child = -1;
                if (unknown && bulletTest(r, obj, child) && child >= 0 && child < int(b.children.size()) &&
                    b.children[child] && solidOf(compound.getChildShape(child), btTransform::getIdentity()).kind == Solid::None)
                    add(r, b.children[child], &b);
            };
            std::size_t found = 0;
            const float l[3] = {lo.x(), lo.y(), lo.z()}, h[3] = {hi.x(), hi.y(), hi.z()};
            if (leaves && leavesInBox(rayLeaves, l, h, layers, true, riderPicked.data(), riderPicked.size(), found)) {
                for (std::size_t k = 0; k < found; ++k)
                    visit(static_cast<const btCollisionObject*>(rayLeaves.proxies[riderPicked[k]]->m_clientObject));
            } else {
                // Too many leaves for the copy: every object in the world.
                const btCollisionObjectArray& all = world->getCollisionObjectArray();
                for (int k = 0; k < all.size(); ++k) {
                    btVector3 olo, ohi;
                    all[k]->getCollisionShape()->getAabb(all[k]->getWorldTransform(), olo, ohi);
                    if (TestAabbAgainstAabb2(lo, hi, olo, ohi)) visit(all[k]);
                }
            }
            // Other riders, each pair once.
            for (auto& bq : bodies) {
                if (bq.get() <= bp.get()) continue;
                for (ColliderRec* qp : bq->triggers) {
                    const ColliderRec& q = *qp;
                    if (!q.collider->isActiveAndEnabled()) continue;
                    if (!TestAabbAgainstAabb2(lo, hi, q.riderLo, q.riderHi) || !filter.allowed(&r.info, &q.info)) continue;
                    int met = solidsMeet(mine, solidOf(q.shape.get(), q.object->getWorldTransform()),
                                         touched(r.collider, q.collider));
                    int child = -1;
                    if (met < 0) met = bulletTest(r, q.object.get(), child);
                    if (met) add(r, q.collider, bq.get());
                }
            }
        }
    }
}

}  // namespace bv
