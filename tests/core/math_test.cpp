/*
 * Pins the conventions of the vector, quaternion and matrix code: degrees, rotation order, axis
 * signs and the composition of transforms. Expected values are simple axis results or round trips,
 * compared within a tolerance by expectNear.
 */
#include <gtest/gtest.h>

#include "platform/core/math.h"

using namespace bv;

namespace {

void expectNear(Vec3 a, Vec3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Math, EulerAppliesZThenXThenY) {
    // A roll of 90 then a yaw of 90: the right axis ends up pointing down... in that order only.
    Quat q = Quat::euler(0, 90, 90);
    expectNear(q * Vec3::right(), Quat::angleAxis(90, Vec3::up()) * (Quat::angleAxis(90, Vec3::forward()) * Vec3::right()));
    expectNear(Quat::euler(0, 90, 0) * Vec3::forward(), Vec3::right());
    expectNear(Quat::euler(90, 0, 0) * Vec3::forward(), Vec3::down());
}

TEST(Math, EulerAnglesRoundTrip) {
    for (Vec3 e : {Vec3{10, 20, 30}, Vec3{0, 270, 0}, Vec3{350, 45, 5}, Vec3{30, 0, 300}}) {
        Vec3 back = Quat::euler(e).eulerAngles();
        EXPECT_LT(angleBetween(Quat::euler(back), Quat::euler(e)), 1e-2f);
        // Angles come back from 0 to 360, so 270 and 350 must not return as -90 and -10.
        expectNear(back, e, 2e-2f);
    }
}

TEST(Math, LookRotationAndTransforms) {
    Quat q = Quat::lookRotation(Vec3{1, 0, 0});
    expectNear(q * Vec3::forward(), Vec3{1, 0, 0});
    expectNear(q * Vec3::up(), Vec3::up());
    Mat4 m = Mat4::trs({1, 2, 3}, Quat::euler(0, 90, 0), {2, 2, 2});
    // Scale, then rotate, then move: (0,0,1) becomes (0,0,2), a yaw of 90 makes it (2,0,0), and
    // adding (1,2,3) gives (3,2,3).
    expectNear(m.transformPoint({0, 0, 1}), Vec3{3, 2, 3});
    expectNear(m.inverseAffine().transformPoint(m.transformPoint({0.5f, -1, 4})), Vec3{0.5f, -1, 4});
    expectNear(reflect(Vec3{1, 0, -1}, Vec3{0, 0, 1}), Vec3{1, 0, 1});
    EXPECT_NEAR(signedAngle(Vec3::forward(), Vec3::right(), Vec3::up()), 90.0f, 1e-3f);
}

}  // namespace
