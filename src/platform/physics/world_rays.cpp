// Ray queries against the world.
//
// Boxes, spheres and capsules are intersected directly in their own frame; Bullet's general
// ray cast (used for meshes) costs several times more per shape. Rays that start inside a
// shape do not hit it.
#include <algorithm>
#include <cmath>

#include "platform/physics/internal/world_impl.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bv {

using namespace detail;

namespace {

// `t` works both ways: on entry it is the limit a hit must beat, on success the new hit. It starts
// at 1, the end of the segment.
struct ShapeHit {
    float t = 1;  // fraction along the ray
    btVector3 normal{0, 0, 0};
};

// Ray from `o` along `d` (t in [0, 1]) against a box of half extents `h` about the origin.
bool rayBox(const btVector3& o, const btVector3& d, const btVector3& h, ShapeHit& out) {
    // Cuts the ray with the three pairs of faces and keeps the latest entry and the earliest exit.
    // From (-5,0,0) along (10,0,0), a unit half-extent box gives entry (-1 + 5) * 0.1 = 0.4 and
    // exit 0.6.
    float tNear = -BT_LARGE_FLOAT, tFar = BT_LARGE_FLOAT;
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to these faces cannot be divided by d; it misses when it starts outside
        // them, and otherwise they set no limit.
        if (std::fabs(d[k]) < 1e-12f) {
            if (o[k] < -h[k] || o[k] > h[k]) return false;
            continue;
        }
        float inv = 1.0f / d[k];
        float t0 = (-h[k] - o[k]) * inv, t1 = (h[k] - o[k]) * inv;
        if (t0 > t1) std::swap(t0, t1);
        // The axis entered last is the face the ray hits, which gives the normal.
        if (t0 > tNear) tNear = t0, axis = k;
        tFar = std::min(tFar, t1);
        if (tNear > tFar) return false;
    }
    // An entry at or before 0 means that the ray starts inside the box or has it behind. An axis
    // of -1 means that the ray does not move at all.
    if (axis < 0 || tNear <= 0 || tNear >= out.t) return false;
    out.t = tNear;
    out.normal = btVector3(0, 0, 0);
    // The normal points back against the ray: moving towards +x, it hits the -x face.
    out.normal[axis] = d[axis] > 0 ? -1.0f : 1.0f;
    return true;
}

// Solves |m + d*t| = r for the nearer root, with b as half the usual middle term. From (-5,0,0)
// along (10,0,0) to a unit sphere at the origin: cc = 24, a = 100, b = -50, disc = 100, t = (50 -
// 10) / 100 = 0.4.
bool raySphere(const btVector3& o, const btVector3& d, const btVector3& c, float r, ShapeHit& out) {
    btVector3 m = o - c;
    float cc = m.dot(m) - r * r;
    if (cc <= 0) return false;  // starts inside
    float a = d.dot(d), b = m.dot(d);
    // This also turns away a d of zero length, which would make the divisor a zero below.
    if (b >= 0) return false;  // moving away
    float disc = b * b - a * cc;
    if (disc < 0) return false;
    float t = (-b - std::sqrt(disc)) / a;
    if (t <= 0 || t >= out.t) return false;
    out.t = t;
    // The hit point relative to the centre has length r, so dividing by r makes it a unit normal.
    out.normal = (m + d * t) / r;
    return true;
}

// Capsule along `axis`, cylinder part from -hh to +hh, radius r.
bool rayCapsule(const btVector3& o, const btVector3& d, int axis, float hh, float r, ShapeHit& out) {
    // Inside: nearest point of the segment closer than r.
    btVector3 seg(0, 0, 0);
    // Clamping the origin's position along the axis gives the nearest point of the inner segment.
    seg[axis] = std::clamp(float(o[axis]), -hh, hh);
    if ((o - seg).length2() <= r * r) return false;
    bool hit = false;
    // The two axes across the capsule: for axis 1 they are 2 and 0.
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    float a = d[u] * d[u] + d[v] * d[v];
    // When the ray runs along the axis it cannot enter through the side, so only the end spheres
    // below are tested.
    if (a > 1e-12f) {
        float b = o[u] * d[u] + o[v] * d[v];
        float c = o[u] * o[u] + o[v] * o[v] - r * r;
        float disc = b * b - a * c;
        if (disc >= 0) {
            // The nearer root against an endless cylinder; the check on `along` then keeps only
            // its middle part.
            float t = (-b - std::sqrt(disc)) / a;
            float along = o[axis] + d[axis] * t;
            // With hh = 1, a side hit at along = 1.2 lies past the cylinder and is left to the
            // sphere at +1.
            if (t > 0 && t < out.t && along >= -hh && along <= hh) {
                out.t = t;
                btVector3 p = o + d * t;
                out.normal = btVector3(0, 0, 0);
                out.normal[u] = p[u] / r;
                out.normal[v] = p[v] / r;
                hit = true;
            }
        }
    }
    btVector3 cap(0, 0, 0);
    cap[axis] = hh;
    // The |= runs both sphere tests whatever came before, and each replaces the hit only with a
    // nearer one. The half of a sphere that lies within the cylinder cannot win, as the ray meets
    // the side first.
    hit |= raySphere(o, d, cap, r, out);
    cap[axis] = -hh;
    hit |= raySphere(o, d, cap, r, out);
    return hit;
}

// A plain closest-hit callback for a single mesh. RayWalker::process has already checked trigger
// and layer, so it needs no filter.
struct MeshRayResult : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
};

// Bullet's own ray test, with the same filtering.
struct GenericRay : btCollisionWorld::ClosestRayResultCallback {
    // raycastGeneric uses this callback with Bullet's rayTest, which calls needsCollision per
    // object and then addSingleResult per hit.
    GenericRay(const btVector3& from, const btVector3& to, std::uint32_t mask, bool triggers)
        : ClosestRayResultCallback(from, to), mask(mask), triggers(triggers) {
        // Has Bullet test convex shapes with its GJK cast in place of its default method.
        m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
    }
    std::uint32_t mask;
    bool triggers;
    Collider* collider = nullptr;
    const ObjInfo* info = nullptr;

    // A coarse filter: for a body, rayLayers joins the layers of all its children, so passing here
    // does not mean that the child hit is on a wanted layer.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const ObjInfo* i = infoOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        if (!i || (i->trigger && !triggers)) return false;
        return (i->rayLayers & mask) != 0;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        const ObjInfo* i = infoOf(r.m_collisionObject);
        // For a compound shape Bullet reports the child's number in m_triangleIndex; a lone convex
        // shape has no local info, hence -1.
        int part = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        Collider* c = colliderOf(i, part);
        // Returning the old fraction refuses the hit and lets the search go on. A fraction of 0
        // would be a ray that starts in or on the shape.
        if (!c || r.m_hitFraction <= 0) return m_closestHitFraction;
        // A child of a body is checked against its own layer here; an object with its own record
        // has one layer, already checked in needsCollision.
        if (!i->own && !((mask >> i->body->childLayers[part]) & 1u)) return m_closestHitFraction;
        collider = c;
        info = i;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

// Walks the broadphase leaves the ray's box meets and keeps the nearest shape hit.
struct RayWalker : btBroadphaseRayCallback {
    btVector3 from, to, delta;
    std::uint32_t mask;
    bool triggers;
    ShapeHit best;
    Collider* collider = nullptr;
    const ObjInfo* info = nullptr;
    const BodyRec* ignore = nullptr;  // seen through: its compound and its riders

    RayWalker(const btVector3& f, const btVector3& t, std::uint32_t m, bool trig, const BodyRec* skip = nullptr)
        : from(f), to(t), delta(t - f), mask(m), triggers(trig), ignore(skip) {}

    // What Bullet's own tree walk needs (btDbvtBroadphase::rayTest); the walks here do not.
    void aimForBullet() {
        btVector3 dir = delta.normalized();
        for (int k = 0; k < 3; ++k) {
            m_rayDirectionInverse[k] = dir[k] == 0 ? BT_LARGE_FLOAT : 1.0f / dir[k];
            m_signs[k] = m_rayDirectionInverse[k] < 0;
        }
        m_lambda_max = dir.dot(delta);
    }

    // Tests one convex shape at world pose `pose`.
    bool testShape(const btCollisionShape* shape, const btTransform& pose) {
        // The ray is moved into the shape's frame: the origin takes the full inverse pose, the
        // direction only the inverse rotation. Neither changes lengths, so t means the same in
        // both frames.
        btVector3 o = pose.invXform(from);
        btVector3 d = pose.getBasis().transpose() * delta;
        // Starting from the best hit so far makes the shape tests refuse whatever is not nearer.
        ShapeHit h = best;
        bool hit = false;
        switch (shape->getShapeType()) {
        case BOX_SHAPE_PROXYTYPE:
            // Bullet stores a box shrunk by its margin; this call returns the full half extents.
            hit = rayBox(o, d, static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin(), h);
            break;
        case SPHERE_SHAPE_PROXYTYPE:
            hit = raySphere(o, d, btVector3(0, 0, 0), static_cast<const btSphereShape*>(shape)->getRadius(), h);
            break;
        case CAPSULE_SHAPE_PROXYTYPE: {
            auto* c = static_cast<const btCapsuleShape*>(shape);
            hit = rayCapsule(o, d, c->getUpAxis(), c->getHalfHeight(), c->getRadius(), h);
            break;
        }
        default: return false;
        }
        if (!hit) return false;
        best.t = h.t;
        // The shape tests give normals in the shape's frame, while `best` keeps them in world
        // space.
        best.normal = pose.getBasis() * h.normal;
        return true;
    }

    bool process(const btBroadphaseProxy* proxy) override {
        auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        const ObjInfo* i = infoOf(obj);
        if (!i || (i->trigger && !triggers) || !(i->rayLayers & mask)) return true;
        if (ignore && i->body == ignore) return true;
        const btTransform& pose = obj->getWorldTransform();
        if (i->own) {
            const btCollisionShape* shape = obj->getCollisionShape();
            if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
                MeshRayResult r(from, to);
                r.m_closestHitFraction = best.t;
                btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                                btTransform(btQuaternion::getIdentity(), to),
                                                const_cast<btCollisionObject*>(obj), shape, pose, r);
                if (r.hasHit() && r.m_closestHitFraction > 0 && r.m_closestHitFraction < best.t) {
                    best.t = r.m_closestHitFraction;
                    best.normal = r.m_hitNormalWorld;
                    collider = i->own->collider;
                    info = i;
                }
            } else if (testShape(shape, pose)) {
                collider = i->own->collider;
                info = i;
            }
            return true;
        }
        const BodyRec& b = *i->body;
        const btCompoundShape& compound = *b.compound;
        const std::vector<btTransform>* world = nullptr;
        for (int k = 0; k < compound.getNumChildShapes(); ++k) {
            Collider* c = b.children[k];
            if (!c || !((mask >> b.childLayers[k]) & 1u)) continue;
            if (!world) world = &childPoses(b, pose);
            if (testShape(compound.getChildShape(k), (*world)[std::size_t(k)])) {
                collider = c;
                info = i;
            }
        }
        return true;
    }
};

// Visits the leaves of the broadphase's two trees whose boxes the segment meets, in the order
// btDbvtBroadphase::rayTest visits them (moving set, then resting set; second child first), so
// the same hit wins a tie. Skips boxes that start beyond the nearest hit found so far. False
// when a tree is too deep for the fixed stack; the caller then asks Bullet instead.
bool walkBroadphase(const btDbvtBroadphase& bp, RayWalker& walk) {
    // Per axis: the segment's inverse length along it; huge for an axis it does not move on,
    // so that a box the origin is outside of on that axis starts beyond the segment's end.
    float inv[3];
    for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
    const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
    constexpr int kStack = 128;
    const btDbvtNode* stack[kStack];
    for (const btDbvt& tree : bp.m_sets) {
        if (!tree.m_root) continue;
        int depth = 0;
        stack[depth++] = tree.m_root;
        while (depth) {
            const btDbvtNode* node = stack[--depth];
            const btVector3& lo = node->volume.Mins();
            const btVector3& hi = node->volume.Maxs();
            float x0 = (lo.x() - ox) * inv[0], x1 = (hi.x() - ox) * inv[0];
            float y0 = (lo.y() - oy) * inv[1], y1 = (hi.y() - oy) * inv[1];
            float z0 = (lo.z() - oz) * inv[2], z1 = (hi.z() - oz) * inv[2];
            // Clamping to 0 and 1 limits the overlap to the segment, so a box wholly behind the
            // origin or past the end has enter > leave.
            float enter = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
            float leave = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
            // A little slack, so rounding never drops a box whose shape would still win.
            if (!(enter <= leave) || enter > walk.best.t * 1.0001f + 1e-6f) continue;
            if (node->isinternal()) {
                // Two children are about to be pushed, so both slots must be free.
                if (depth + 2 > kStack) return false;
                stack[depth++] = node->childs[0];
                // Pushed last, this child is popped first. The order matters because at equal t
                // the shape tests keep the earlier hit.
                stack[depth++] = node->childs[1];
            } else {
                walk.process(static_cast<const btBroadphaseProxy*>(node->data));
            }
        }
    }
    return true;
}

// What changes whenever a broadphase tree changes shape or a leaf its box: proxies made
// (m_gid) and removed (leaf counts), leaves re-inserted (m_updates_done), leaves moved between
// the sets (counts; collide() also bumps m_pid) and rebalancing passes (m_opath).
std::array<std::intptr_t, 9> treeKey(const btDbvtBroadphase& bp) {
    return {bp.m_pid,
            bp.m_gid,
            std::intptr_t(bp.m_updates_done),
            bp.m_sets[0].m_leaves,
            bp.m_sets[1].m_leaves,
            std::intptr_t(bp.m_sets[0].m_opath),
            std::intptr_t(bp.m_sets[1].m_opath),
            reinterpret_cast<std::intptr_t>(bp.m_sets[0].m_root),
            reinterpret_cast<std::intptr_t>(bp.m_sets[1].m_root)};
}

// Tests the ray against every leaf box at once, then hands the leaves it meets to the walker
// in tree order, skipping those that start beyond the nearest hit found so far. The boxes are
// padded to a multiple of four with entries of no layer.
void scanLeaves(RayLeaves& r, RayWalker& walk) {
    float inv[3];
    for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
    const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
    const std::size_t n = r.lo[0].size();
    const float *lx = r.lo[0].data(), *ly = r.lo[1].data(), *lz = r.lo[2].data();
    const float *hx = r.hi[0].data(), *hy = r.hi[1].data(), *hz = r.hi[2].data();
    // Triggers carry no layers in solidLayers, so a ray that ignores them drops them in the same
    // test as unwanted layers.
    const std::uint32_t* layers = walk.triggers ? r.allLayers.data() : r.solidLayers.data();
    const std::uint32_t mask = walk.mask;
    std::uint32_t* picked = r.picked.data();
    float* enter = r.enter.data();
    // The scan packs the numbers of the leaves met, with their entry fractions, at the front of
    // two scratch arrays. Nothing is tested until the scan is done.
    std::size_t found = 0;
#if defined(__SSE2__)
    const __m128 vox = _mm_set1_ps(ox), voy = _mm_set1_ps(oy), voz = _mm_set1_ps(oz);
    const __m128 vix = _mm_set1_ps(inv[0]), viy = _mm_set1_ps(inv[1]), viz = _mm_set1_ps(inv[2]);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128i vmask = _mm_set1_epi32(int(mask)), izero = _mm_setzero_si128();
    alignas(16) float in4[4];
    // Four boxes at a time; the padding makes n a multiple of four, so the last load stays within
    // the arrays.
    for (std::size_t i = 0; i < n; i += 4) {
        __m128 x0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lx + i), vox), vix);
        __m128 x1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hx + i), vox), vix);
        __m128 y0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(ly + i), voy), viy);
        __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hy + i), voy), viy);
        __m128 z0 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lz + i), voz), viz);
        __m128 z1 = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(hz + i), voz), viz);
        __m128 in = _mm_max_ps(_mm_max_ps(_mm_min_ps(x0, x1), _mm_min_ps(y0, y1)), _mm_max_ps(_mm_min_ps(z0, z1), zero));
        __m128 out = _mm_min_ps(_mm_min_ps(_mm_max_ps(x0, x1), _mm_max_ps(y0, y1)), _mm_min_ps(_mm_max_ps(z0, z1), one));
        __m128i lay = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(layers + i)), vmask);
        // Marks the boxes without a wanted layer, which the andnot below takes out; padding
        // entries have no layer and drop out here too.
        __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(lay, izero));
        int bits = _mm_movemask_ps(_mm_andnot_ps(none, _mm_cmple_ps(in, out)));
        if (!bits) continue;
        _mm_store_ps(in4, in);
        // Clears the lowest set bit each round: bits 1010 give lane 1, then lane 3. Rising order
        // keeps the leaves in tree order.
        for (; bits; bits &= bits - 1) {
            int b = __builtin_ctz(unsigned(bits));
            picked[found] = std::uint32_t(i) + std::uint32_t(b);
            enter[found++] = in4[b];
        }
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
        float x0 = (lx[i] - ox) * inv[0], x1 = (hx[i] - ox) * inv[0];
        float y0 = (ly[i] - oy) * inv[1], y1 = (hy[i] - oy) * inv[1];
        float z0 = (lz[i] - oz) * inv[2], z1 = (hz[i] - oz) * inv[2];
        float in = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
        float out = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
        if (in <= out && (layers[i] & mask)) picked[found] = std::uint32_t(i), enter[found++] = in;
    }
#endif
    // The check comes at this point and not in the scan because best.t shrinks as hits are found:
    // after a hit at 0.3, a leaf entered at 0.5 is skipped.
    for (std::size_t k = 0; k < found; ++k)
        if (enter[k] <= walk.best.t * 1.0001f + 1e-6f) walk.process(r.proxies[picked[k]]);
}

}  // namespace

// Riding triggers are not among the broadphase's leaves; a ray that hits triggers tests them
// after the leaves, so a leaf wins a tie.
//
// Most riders are far from the ray: a sphere about the shape (its centre at the pose's origin,
// with room to spare for rounding) that the segment misses cannot hold a hit, so the shape
// test is left out. Shapes without such a sphere are always tested.
inline float riderReach(const btCollisionShape* shape) {
    switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: return static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin().length();
    case SPHERE_SHAPE_PROXYTYPE: return static_cast<const btSphereShape*>(shape)->getRadius();
    case CAPSULE_SHAPE_PROXYTYPE: {
        auto* c = static_cast<const btCapsuleShape*>(shape);
        return c->getHalfHeight() + c->getRadius();
    }
    default: return -1;
    }
}

template <class Walker> void testRidersOf(const std::vector<std::unique_ptr<BodyRec>>& bodies, Walker& walk) {
    const float len2 = walk.delta.length2();
    for (const auto& b : bodies) {
        if (b.get() == walk.ignore) continue;
        for (const ColliderRec* r : b->triggers) {
            if (!(r->info.rayLayers & walk.mask)) continue;
            const btTransform& pose = r->object->getWorldTransform();
            const float reach = riderReach(r->shape.get());
            if (reach >= 0 && len2 > 0) {
                const btVector3 m = pose.getOrigin() - walk.from;
                const float t = std::clamp(float(m.dot(walk.delta)) / len2, 0.0f, 1.0f);
                const float room = reach * 1.01f + 1e-3f;
                if ((m - walk.delta * t).length2() > room * room) continue;
            }
            if (walk.testShape(r->shape.get(), pose)) {
                walk.collider = r->collider;
                walk.info = &r->info;
            }
        }
    }
}

void PhysicsWorld::Impl::testRiders(void* walker) { testRidersOf(bodies, *static_cast<RayWalker*>(walker)); }

bool PhysicsWorld::Impl::refreshRayLeaves() {
    RayLeaves& r = rayLeaves;
    auto key = treeKey(*broadphase);
    bool same = r.taken;
    for (std::size_t i = 0; i < key.size(); ++i) same &= key[i] == r.key[i];
    if (same) return r.fits;
    r.taken = true;
    r.key = key;
    const std::size_t leaves = std::size_t(broadphase->m_sets[0].m_leaves + broadphase->m_sets[1].m_leaves);
    if (leaves > RayLeaves::kMaxLeaves) {
        for (int k = 0; k < 3; ++k) r.lo[k].clear(), r.hi[k].clear();
        r.proxies.clear();
        r.allLayers.clear();
        r.solidLayers.clear();
        r.fits = false;
        return false;
    }
    // Sized once, then written in place: this runs about once a step, as the bodies move.
    const std::size_t padded = (leaves + 3) & ~std::size_t(3);
    for (int k = 0; k < 3; ++k) r.lo[k].resize(padded), r.hi[k].resize(padded);
    r.allLayers.resize(padded);
    r.solidLayers.resize(padded);
    r.proxies.resize(leaves);
    r.enter.resize(padded);
    r.picked.resize(padded);
    float *lx = r.lo[0].data(), *ly = r.lo[1].data(), *lz = r.lo[2].data();
    float *hx = r.hi[0].data(), *hy = r.hi[1].data(), *hz = r.hi[2].data();
    std::size_t n = 0;
    for (const btDbvt& tree : broadphase->m_sets) {
        if (!tree.m_root) continue;
        r.stack.clear();
        r.stack.push_back(tree.m_root);
        while (!r.stack.empty()) {
            const btDbvtNode* node = r.stack.back();
            r.stack.pop_back();
            if (node->isinternal()) {
                r.stack.push_back(node->childs[0]);
                r.stack.push_back(node->childs[1]);
                continue;
            }
            if (n == leaves) break;  // a tree that counts fewer leaves than it has: never seen
            const btVector3& mn = node->volume.Mins();
            const btVector3& mx = node->volume.Maxs();
            lx[n] = mn.x(), ly[n] = mn.y(), lz[n] = mn.z();
            hx[n] = mx.x(), hy[n] = mx.y(), hz[n] = mx.z();
            auto* proxy = static_cast<const btBroadphaseProxy*>(node->data);
            const ObjInfo* info = infoOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
            r.allLayers[n] = info ? info->rayLayers : 0;
            r.solidLayers[n] = info && !info->trigger ? info->rayLayers : 0;
            r.proxies[n] = proxy;
            ++n;
        }
    }
    for (std::size_t i = n; i < padded; ++i) {
        lx[i] = ly[i] = lz[i] = hx[i] = hy[i] = hz[i] = 0;
        r.allLayers[i] = r.solidLayers[i] = 0;
    }
    r.proxies.resize(n);
    r.fits = true;
    return true;
}

bool PhysicsWorld::Impl::raycast(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                                 bool hitTriggers, const BodyRec* ignore) {
    flush();
    float len = direction.magnitude();
    if (!(len > 1e-12f) || !(maxDistance > 0)) return false;
    Vec3 dir = direction / len;
    float dist = std::min(maxDistance, physics::kMaxRayDistance);
    btVector3 from = toBt(origin), to = toBt(origin + dir * dist);
    RayWalker walk(from, to, std::uint32_t(layerMask), hitTriggers, ignore);
    if (refreshRayLeaves()) {
        scanLeaves(rayLeaves, walk);
    } else if (!walkBroadphase(*broadphase, walk)) {
        walk = RayWalker(from, to, std::uint32_t(layerMask), hitTriggers, ignore);
        walk.aimForBullet();
        broadphase->rayTest(from, to, walk);
    }
    if (hitTriggers) testRiders(&walk);
    if (!walk.collider) return false;
    hit.point = fromBt(from.lerp(to, walk.best.t));
    hit.normal = fromBt(walk.best.normal).normalized();
    hit.distance = walk.best.t * dist;
    hit.collider = walk.collider;
    hit.rigidBody = walk.info->body ? walk.info->body->rb : nullptr;
    hit.object = walk.collider->object();
    return true;
}

namespace detail {

// The leaves (in tree order) of the layers asked for whose boxes overlap [lo, hi]; false when
// there are more than `room`.
bool leavesInBox(const RayLeaves& r, const float lo[3], const float hi[3], std::uint32_t mask, bool triggers,
                 std::uint32_t* out, std::size_t room, std::size_t& found) {
    const std::size_t n = r.lo[0].size();
    const std::uint32_t* layers = triggers ? r.allLayers.data() : r.solidLayers.data();
    found = 0;
#if defined(__SSE2__)
    const __m128 l0 = _mm_set1_ps(lo[0]), l1 = _mm_set1_ps(lo[1]), l2 = _mm_set1_ps(lo[2]);
    const __m128 h0 = _mm_set1_ps(hi[0]), h1 = _mm_set1_ps(hi[1]), h2 = _mm_set1_ps(hi[2]);
    const __m128i vmask = _mm_set1_epi32(int(mask)), izero = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += 4) {
        // Boxes that only touch count as overlapping, since the comparisons include equality.
        __m128 m = _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[0][i]), h0), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[0][i]), l0));
        m = _mm_and_ps(m, _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[1][i]), h1), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[1][i]), l1)));
        m = _mm_and_ps(m, _mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(&r.lo[2][i]), h2), _mm_cmpge_ps(_mm_loadu_ps(&r.hi[2][i]), l2)));
        __m128i lay = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(layers + i)), vmask);
        int bits = _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lay, izero)), m));
        for (; bits; bits &= bits - 1) {
            // Exactly `room` leaves still succeed; it takes one more to fail, and `out` is never
            // written past its end.
            if (found == room) return false;
            out[found++] = std::uint32_t(i) + std::uint32_t(__builtin_ctz(unsigned(bits)));
        }
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
        // Single & evaluates all the tests without branching, where && would stop at the first
        // failure.
        bool meets = (r.lo[0][i] <= hi[0]) & (r.hi[0][i] >= lo[0]) & (r.lo[1][i] <= hi[1]) & (r.hi[1][i] >= lo[1]) &
                     (r.lo[2][i] <= hi[2]) & (r.hi[2][i] >= lo[2]) & ((layers[i] & mask) != 0);
        if (!meets) continue;
        if (found == room) return false;
        out[found++] = std::uint32_t(i);
    }
#endif
    return true;
}

}  // namespace detail

namespace {

// Needs a walker that found something: `collider` and `info` are set together on a hit and are
// null before it.
void fillHit(const RayWalker& walk, float dist, RaycastHit& hit) {
    hit.point = fromBt(walk.from.lerp(walk.to, walk.best.t));
    hit.normal = fromBt(walk.best.normal).normalized();
    hit.distance = walk.best.t * dist;
    hit.collider = walk.collider;
    hit.rigidBody = walk.info->body ? walk.info->body->rb : nullptr;
    hit.object = walk.collider->object();
}

}  // namespace

// The union of the rays' boxes picks the leaves once; each ray then runs the test scanLeaves
// makes on those leaves alone, in the same order, so it finds what raycast() finds.
std::uint32_t PhysicsWorld::Impl::raycastMany(const RayQuery* rays, int count, RaycastHit* hits, int layerMask,
                                              bool hitTriggers, const BodyRec* ignore) {
    flush();
    struct Seg {
        btVector3 from, to;
        float dist;
    } segs[32];
    bool valid[32] = {};
    float lo[3] = {BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT};
    float hi[3] = {-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT};
    int any = 0;
    for (int i = 0; i < count; ++i) {
        const RayQuery& q = rays[i];
        float len = q.direction.magnitude();
        if (!(len > 1e-12f) || !(q.maxDistance > 0)) continue;
        Vec3 dir = q.direction / len;
        float dist = std::min(q.maxDistance, physics::kMaxRayDistance);
        segs[i] = {toBt(q.origin), toBt(q.origin + dir * dist), dist};
        valid[i] = true;
        ++any;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min({lo[k], segs[i].from[k], segs[i].to[k]});
            hi[k] = std::max({hi[k], segs[i].from[k], segs[i].to[k]});
        }
    }
    std::uint32_t result = 0;
    if (!any) return 0;
    // A little room, so rounding in the box test never leaves out a leaf the ray test keeps.
    for (int k = 0; k < 3; ++k) {
        float pad = 1e-4f * std::max(1.0f, std::max(std::fabs(lo[k]), std::fabs(hi[k])));
        lo[k] -= pad, hi[k] += pad;
    }
    std::uint32_t picked[128];
    std::size_t found = 0;
    if (!refreshRayLeaves() ||
        !leavesInBox(rayLeaves, lo, hi, std::uint32_t(layerMask), hitTriggers, picked, 128, found)) {
        for (int i = 0; i < count; ++i)
            if (valid[i] && raycast(rays[i].origin, rays[i].direction, hits[i], rays[i].maxDistance, layerMask,
                                    hitTriggers, ignore))
                result |= 1u << i;
        return result;
    }
    // No leaf near the rays (a bumper fan away from the walls): nothing to hit.
    if (found == 0 && !hitTriggers) return 0;
    const RayLeaves& r = rayLeaves;
    // The picked leaves' boxes side by side (padded with empty boxes to a multiple of four),
    // so that each ray tests four at a time, as scanLeaves does.
    constexpr std::size_t kRoom = 128 + 4;
    alignas(16) float box[6][kRoom];
    const std::size_t padded = (found + 3) & ~std::size_t(3);
    for (std::size_t c = 0; c < found; ++c) {
        const std::uint32_t j = picked[c];
        for (int k = 0; k < 3; ++k) box[k][c] = r.lo[k][j], box[3 + k][c] = r.hi[k][j];
    }
    for (std::size_t c = found; c < padded; ++c)
        for (int k = 0; k < 3; ++k) box[k][c] = 1.0f, box[3 + k][c] = -1.0f;
    for (int i = 0; i < count; ++i) {
        if (!valid[i]) continue;
        RayWalker walk(segs[i].from, segs[i].to, std::uint32_t(layerMask), hitTriggers, ignore);
        float inv[3];
        for (int k = 0; k < 3; ++k) inv[k] = walk.delta[k] != 0 ? 1.0f / walk.delta[k] : 1e30f;
        const float ox = walk.from.x(), oy = walk.from.y(), oz = walk.from.z();
        std::uint32_t meets[kRoom];
        float enter[kRoom];
        std::size_t met = 0;
#if defined(__SSE2__)
        const __m128 vox = _mm_set1_ps(ox), voy = _mm_set1_ps(oy), voz = _mm_set1_ps(oz);
        const __m128 vix = _mm_set1_ps(inv[0]), viy = _mm_set1_ps(inv[1]), viz = _mm_set1_ps(inv[2]);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        alignas(16) float in4[4];
        for (std::size_t c = 0; c < padded; c += 4) {
            __m128 x0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[0] + c), vox), vix);
            __m128 x1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[3] + c), vox), vix);
            __m128 y0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[1] + c), voy), viy);
            __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[4] + c), voy), viy);
            __m128 z0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[2] + c), voz), viz);
            __m128 z1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box[5] + c), voz), viz);
            __m128 in = _mm_max_ps(_mm_max_ps(_mm_min_ps(x0, x1), _mm_min_ps(y0, y1)), _mm_max_ps(_mm_min_ps(z0, z1), zero));
            __m128 out = _mm_min_ps(_mm_min_ps(_mm_max_ps(x0, x1), _mm_max_ps(y0, y1)), _mm_min_ps(_mm_max_ps(z0, z1), one));
            int bits = _mm_movemask_ps(_mm_cmple_ps(in, out));
            if (!bits) continue;
            _mm_store_ps(in4, in);
            for (; bits; bits &= bits - 1) {
                int b = __builtin_ctz(unsigned(bits));
                if (c + std::size_t(b) >= found) break;
                meets[met] = picked[c + std::size_t(b)];
                enter[met++] = in4[b];
            }
        }
#else
        for (std::size_t c = 0; c < found; ++c) {
            float x0 = (box[0][c] - ox) * inv[0], x1 = (box[3][c] - ox) * inv[0];
            float y0 = (box[1][c] - oy) * inv[1], y1 = (box[4][c] - oy) * inv[1];
            float z0 = (box[2][c] - oz) * inv[2], z1 = (box[5][c] - oz) * inv[2];
            float in = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::max(std::min(z0, z1), 0.0f));
            float out = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::min(std::max(z0, z1), 1.0f));
            if (in <= out) meets[met] = picked[c], enter[met++] = in;
        }
#endif
        for (std::size_t c = 0; c < met; ++c)
            if (enter[c] <= walk.best.t * 1.0001f + 1e-6f) walk.process(r.proxies[meets[c]]);
        if (hitTriggers) testRiders(&walk);
        if (!walk.collider) continue;
        fillHit(walk, segs[i].dist, hits[i]);
        result |= 1u << i;
    }
    return result;
}

bool PhysicsWorld::raycastGeneric(Vec3 origin, Vec3 direction, RaycastHit& hit, float maxDistance, int layerMask,
                                  bool hitTriggers) {
    impl_->flush();
    float len = direction.magnitude();
    if (!(len > 1e-12f) || !(maxDistance > 0)) return false;
    Vec3 dir = direction / len;
    float dist = std::min(maxDistance, physics::kMaxRayDistance);
    btVector3 from = toBt(origin), to = toBt(origin + dir * dist);
    GenericRay cb(from, to, std::uint32_t(layerMask), hitTriggers);
    impl_->world->rayTest(from, to, cb);
    if (hitTriggers) {
        // Riding triggers are not in Bullet's world.
        RayWalker walk(from, to, std::uint32_t(layerMask), true);
        if (cb.hasHit() && cb.collider) walk.best.t = cb.m_closestHitFraction;
        impl_->testRiders(&walk);
        if (walk.collider) {
            fillHit(walk, dist, hit);
            return true;
        }
    }
    if (!cb.hasHit() || !cb.collider) return false;
    hit.point = fromBt(cb.m_hitPointWorld);
    hit.normal = fromBt(cb.m_hitNormalWorld).normalized();
    hit.distance = cb.m_closestHitFraction * dist;
    hit.collider = cb.collider;
    hit.rigidBody = cb.info->body ? cb.info->body->rb : nullptr;
    hit.object = cb.collider->object();
    return true;
}

}  // namespace bv
