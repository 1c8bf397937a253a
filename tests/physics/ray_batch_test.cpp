// Ray queries while bodies move, jump, leave and come back: raycast() keeps up with every change
// of the broadphase (it works from a copy of the leaf boxes), finds the bodies it is aimed at,
// agrees with Bullet's own ray cast as often as a walk of Bullet's trees does, and
// raycastMany gives exactly what raycast gives ray by ray.
#include "physics_support.h"

#include <cmath>

#include "platform/core/loader.h"

namespace bv::physics_test {
namespace {

struct Lcg {
    std::uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1u << 24);
    }
    float in(float a, float b) { return a + (b - a) * next(); }
};

void expectSame(const RaycastHit& a, const RaycastHit& b) {
    EXPECT_EQ(a.collider, b.collider);
    EXPECT_EQ(a.rigidBody, b.rigidBody);
    EXPECT_EQ(a.object, b.object);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.point, b.point);
    EXPECT_EQ(a.normal, b.normal);
}

TEST(RayQueries, FollowMovingBodiesAndMatchBatchesRayForRay) {
    TestWorld w;
    w.wall("Floor", {0, -0.5f, 0}, {40, 1, 40}, layers::Ground);
    for (int i = 0; i < 4; ++i)
        w.wall(named("Wall", std::size_t(i)), {i < 2 ? (i ? 20.5f : -20.5f) : 0, 0.75f, i < 2 ? 0 : (i == 2 ? 20.5f : -20.5f)},
               i < 2 ? Vec3{1, 1.5f, 40} : Vec3{40, 1.5f, 1}, layers::Wall);
    w.box(w.object("Pad", {5, 0.05f, 5}, nullptr, layers::Trigger), {3, 0.1f, 3}, true);
    std::vector<RigidBody*> karts;
    for (int i = 0; i < 9; ++i) {
        RigidBody* rb = w.body(named("Kart", std::size_t(i)), {float(i % 3) * 6 - 6, 0.5f, float(i / 3) * 6 - 6},
                               {1, 0.5f, 1.6f}, 100, layers::Kart);
        // A trigger riding on each body, as a kart's ram weapon does.
        w.box(w.object("Nose", rb->position() + Vec3{0, 0.25f, 0.95f}, &rb->gameObject(), layers::Trigger),
              {1.1f, 0.5f, 0.5f}, true);
        karts.push_back(rb);
    }
    w.start();

    Lcg rnd{99};
    int hits = 0, bodyHits = 0, confirmed = 0, missed = 0, aimed = 0, onTarget = 0;
    for (int step = 0; step < 240; ++step) {
        for (RigidBody* rb : karts) rb->setVelocity({rnd.in(-8, 8), rb->velocity().y, rnd.in(-8, 8)});
        if (step % 40 == 13) karts[std::size_t(step / 40)]->gameObject().setPosition({rnd.in(-15, 15), 0.6f, rnd.in(-15, 15)});
        if (step % 40 == 27) karts[std::size_t(step / 40)]->gameObject().setActive(false);
        if (step % 40 == 33) karts[std::size_t(step / 40)]->gameObject().setActive(true);
        w.step();
        for (int n = 0; n < 12; ++n) {
            // Down through a body, across at bumper height from beside one, and anywhere.
            const RigidBody& target = *karts[std::size_t(n) % karts.size()];
            Vec3 c = target.position();
            RayQuery q[4] = {{c + Vec3{rnd.in(-0.3f, 0.3f), 2, rnd.in(-0.3f, 0.3f)}, Vec3::down(), 3},
                             {c + Vec3{rnd.in(-3, 3), 0.25f, rnd.in(-3, 3)}, {rnd.in(-1, 1), 0, rnd.in(-1, 1)}, 4},
                             {{rnd.in(-20, 20), rnd.in(0, 3), rnd.in(-20, 20)},
                              {rnd.in(-1, 1), rnd.in(-1, 0.2f), rnd.in(-1, 1)},
                              rnd.in(0.2f, 30)},
                             {c + Vec3{0.4f, 0.1f, 0.6f}, Vec3::down(), 0.3f}};
            int mask = n % 3 == 0 ? physics::kDefaultRaycastLayers : (1 << layers::Wall) | (1 << layers::Kart);
            bool triggers = n % 4 == 1;
            RaycastHit many[4];
            std::uint32_t bits = w.world().raycastMany(q, 4, many, mask, triggers);
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(testing::Message() << "step " << step << " ray " << n << "/" << i);
                RaycastHit one, bullet;
                bool h1 = w.world().raycast(q[i].origin, q[i].direction, one, q[i].maxDistance, mask, triggers);
                ASSERT_EQ(h1, bool(bits >> i & 1u));
                if (h1) expectSame(one, many[i]);
                bool hb = w.world().raycastGeneric(q[i].origin, q[i].direction, bullet, q[i].maxDistance, mask, triggers);
                // Bullet's general cast works to a centimetre, grazes differently at faces and
                // edges and sees shapes from inside, so the two are compared by counts (the
                // same counts as when the rays walk Bullet's trees).
                if (i == 0 && target.gameObject().activeInHierarchy()) {
                    ++aimed;
                    onTarget += h1 && one.rigidBody == &target;
                }
                if (h1) {
                    ++hits;
                    bodyHits += one.rigidBody != nullptr;
                    confirmed += hb && std::fabs(one.distance - bullet.distance) < 0.05f;
                } else if (hb && bullet.distance < q[i].maxDistance - 0.05f) {
                    ++missed;
                }
            }
        }
        // Between steps too: a body moved by movePosition is found at once where it went.
        if (step % 40 == 20) {
            RigidBody& moved = *karts[std::size_t(step / 40)];
            Vec3 was = moved.position();
            moved.movePosition({rnd.in(-15, 15), 0.6f, rnd.in(-15, 15)});
            RaycastHit hit;
            ASSERT_TRUE(w.world().raycast(moved.position() + Vec3{0, 3, 0}, Vec3::down(), hit, 5)) << step;
            EXPECT_EQ(hit.rigidBody, &moved) << step;
            if (w.world().raycast(was + Vec3{0, 3, 0}, Vec3::down(), hit, 5)) {
                EXPECT_NE(hit.rigidBody, &moved) << step;
            }
        }
        // A body that jumped is found where it is now, not where it was.
        if (step % 40 == 13) {
            RigidBody& moved = *karts[std::size_t(step / 40)];
            RaycastHit hit;
            ASSERT_TRUE(w.world().raycast(moved.position() + Vec3{0, 3, 0}, Vec3::down(), hit, 5)) << step;
            EXPECT_EQ(hit.rigidBody, &moved) << step;
        }
        if (step % 40 == 27) {
            RigidBody& gone = *karts[std::size_t(step / 40)];
            RaycastHit hit;
            ASSERT_TRUE(w.world().raycast(gone.position() + Vec3{0, 3, 0}, Vec3::down(), hit, 5)) << step;
            EXPECT_NE(hit.rigidBody, &gone) << step;
        }
    }
    EXPECT_GT(onTarget, aimed * 99 / 100);
    EXPECT_GT(confirmed, hits * 94 / 100);
    EXPECT_LT(missed, hits * 4 / 100);
    EXPECT_GT(hits, 4000);
    EXPECT_GT(bodyHits, 1000);
}

// Riding triggers far from a ray are passed over by a bounding sphere; a ray that grazes a
// rider's corner, from near or far, still hits it, and one just past the corner misses.
TEST(RayQueries, RidersAreHitUpToTheirCornersFromAnyDistance) {
    TestWorld w;
    RigidBody* rb = w.body("Kart", {0, 5, 0}, {1, 0.5f, 1.6f}, 100, layers::Kart);
    rb->useGravity = false;
    GameObject* nose = w.object("Nose", {0, 5.3f, 1.2f}, &rb->gameObject(), layers::Trigger);
    nose->setRotation(Quat::euler(0, 30, 0));
    const Vec3 size{1.2f, 0.6f, 0.8f};
    Collider* ram = w.box(nose, size, true);
    w.start();
    w.step();
    const Vec3 c = nose->position();
    const Quat q = nose->rotation();
    const int mask = 1 << layers::Trigger;
    Lcg rnd{7};
    int hits = 0, misses = 0;
    for (int i = 0; i < 400; ++i) {
        // A point just inside (or just outside) a corner, seen along a random direction.
        const Vec3 sign{rnd.next() < 0.5f ? -1.0f : 1.0f, rnd.next() < 0.5f ? -1.0f : 1.0f, rnd.next() < 0.5f ? -1.0f : 1.0f};
        const bool inside = i % 2 == 0;
        const float k = inside ? 0.49f : 0.52f;
        const Vec3 corner = c + q * Vec3{sign.x * size.x * k, sign.y * size.y * k, sign.z * size.z * k};
        // Along a random direction square to the line from the centre through the point: the
        // ray passes the centre at the corner's distance, and one through a point just outside
        // the corner passes by the whole box (the box lies below that tangent plane).
        const Vec3 out = (corner - c).normalized();
        Vec3 d{rnd.in(-1, 1), rnd.in(-1, 1), rnd.in(-1, 1)};
        d = (d - out * dot(d, out)).normalized();
        const float far = i % 4 < 2 ? 1.5f : 60.0f;
        const Vec3 origin = corner - d * far;
        RaycastHit one, many[1];
        const RayQuery ray{origin, d, 2 * far};
        const bool h1 = w.world().raycast(ray.origin, ray.direction, one, ray.maxDistance, mask, true);
        const bool hm = w.world().raycastMany(&ray, 1, many, mask, true) & 1u;
        SCOPED_TRACE(testing::Message() << "ray " << i);
        ASSERT_EQ(h1, hm);
        if (inside) {
            ASSERT_TRUE(h1);
            EXPECT_EQ(one.collider, ram);
            EXPECT_LE(one.distance, far + 1e-3f);
            ++hits;
        } else {
            EXPECT_FALSE(h1);
            ++misses;
        }
    }
    EXPECT_EQ(hits, 200);
    EXPECT_EQ(misses, 200);
}

// Rays that see through one body pass its box and its riders and meet what lies beyond; the
// other bodies and their riders are seen as before.
TEST(RayQueries, ARayThatSeesThroughABodyMeetsWhatLiesBeyondIt) {
    TestWorld w;
    RigidBody* a = w.body("A", {0, 0, 0}, {1, 0.5f, 1.6f}, 100, layers::Kart);
    RigidBody* b = w.body("B", {0, 0, 6}, {1, 0.5f, 1.6f}, 100, layers::Kart);
    a->useGravity = b->useGravity = false;
    w.box(w.object("RamA", {0, 0, 1.2f}, &a->gameObject(), layers::Trigger), {1, 0.4f, 0.6f}, true);
    Collider* ramB = w.box(w.object("RamB", {0, 0, 4.5f}, &b->gameObject(), layers::Trigger), {1, 0.4f, 0.6f}, true);
    w.start();
    w.step();
    const RayQuery rays[2] = {{{0, 0, -4}, {0, 0, 1}, 20}, {{0, 0, -4}, {0, 0, 1}, 20}};
    RaycastHit hits[2];
    ASSERT_EQ(w.world().raycastMany(rays, 2, hits, -1, false), 3u);
    EXPECT_EQ(hits[0].rigidBody, a);
    ASSERT_EQ(w.world().raycastMany(rays, 2, hits, -1, false, a), 3u);
    EXPECT_EQ(hits[0].rigidBody, b);
    EXPECT_NEAR(hits[0].distance, 4 + 6 - 0.8f, 1e-3f);
    ASSERT_EQ(w.world().raycastMany(rays, 1, hits, -1, true, a), 1u);
    EXPECT_EQ(hits[0].collider, ramB) << "A's ram is seen through, B's is not";
    ASSERT_EQ(w.world().raycastMany(rays, 1, hits, -1, true), 1u);
    EXPECT_EQ(hits[0].rigidBody, a);
}

TEST(RayQueries, CastingAllocatesNothingOnceRunning) {
    TestWorld w;
    w.wall("Floor", {0, -0.5f, 0}, {40, 1, 40});
    RigidBody* rb = w.body("Box", {0, 0.5f, 0});
    w.start();
    w.step(5);
    RayQuery q[3] = {{{0, 2, 0}, Vec3::down(), 3}, {{2, 0.2f, 0}, Vec3::left(), 4}, {{0, 5, 0}, {1, -1, 0}, 10}};
    RaycastHit hits[3], hit;
    AllocationCounter count;
    for (int i = 0; i < 50; ++i) {
        rb->setVelocity({1, 0, 0});
        w.step();
        w.world().raycastMany(q, 3, hits);
        w.world().raycast({0, 2, 0}, Vec3::down(), hit, 3);
    }
    EXPECT_EQ(count.count(), 0);
}

}  // namespace
}  // namespace bv::physics_test
