/*
 * Implements the larger operations on the vectors, quaternions and matrices declared in math.h.
 * Rotations pass through the code as unit quaternions: angleAxis is the base for euler and for
 * half turns, lookRotation goes through a rotation matrix, and eulerAngles reads angles back from
 * matrix entries. Matrices are column-major, and a product applies its right-hand factor first.
 * Several functions test for degenerate input, such as zero lengths or parallel vectors, and fall
 * back to a fixed result so that no division by zero spreads NaN.
 */
#include "platform/core/math.h"

namespace bv {

// A vector of nearly zero length has no direction, so the angle is 0. The clamp matters because
// rounding can push the cosine just past 1, where acos returns NaN.
float angleBetween(Vec3 a, Vec3 b) {
    float d = std::sqrt(a.sqrMagnitude() * b.sqrMagnitude());
    if (d < 1e-15f) return 0.0f;
    return std::acos(std::clamp(dot(a, b) / d, -1.0f, 1.0f)) * kRad2Deg;
}

// The sign comes from which side of `axis` the cross product falls on. About up, forward to right
// gives +90 and right to forward gives -90; a cross product at right angles to the axis counts as
// positive.
float signedAngle(Vec3 a, Vec3 b, Vec3 axis) {
    float u = angleBetween(a, b);
    return dot(axis, cross(a, b)) < 0 ? -u : u;
}

// Compares squares, so the square root is taken only when the vector really is too long.
Vec3 clampMagnitude(Vec3 v, float maxLength) {
    float sq = v.sqrMagnitude();
    if (sq > maxLength * maxLength && sq > 0) return v * (maxLength / std::sqrt(sq));
    return v;
}

// Returns `target` itself once it is within reach, so repeated calls arrive exactly and do not
// jitter around it.
Vec3 moveTowards(Vec3 current, Vec3 target, float maxDelta) {
    Vec3 d = target - current;
    float m = d.magnitude();
    if (m <= maxDelta || m == 0.0f) return target;
    return current + d / m * maxDelta;
}

// A quaternion holds the half angle: 90 degrees about up gives (0, 0.707, 0, 0.707). An axis too
// short to normalize gives identity.
Quat Quat::angleAxis(float degrees, Vec3 axis) {
    Vec3 n = axis.normalized();
    if (n.sqrMagnitude() == 0) return identity();
    float h = degrees * kDeg2Rad * 0.5f;
    float s = std::sin(h);
    return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quat Quat::euler(Vec3 d) {
    return angleAxis(d.y, Vec3::up()) * angleAxis(d.x, Vec3::right()) * angleAxis(d.z, Vec3::forward());
}

Quat Quat::normalized() const {
    float m = std::sqrt(x * x + y * y + z * z + w * w);
    if (m < 1e-12f) return identity();
    return {x / m, y / m, z / m, w / m};
}

// fmod keeps the sign of its input, so -30 stays -30 and then becomes 330. The last test is for
// tiny negatives: adding 360 to them rounds to exactly 360, which must become 0.
static float wrap360(float a) {
    a = std::fmod(a, 360.0f);
    if (a < 0) a += 360.0f;
    if (a >= 360.0f) a -= 360.0f;
    return a;
}

// Builds only the matrix entries needed to undo yaw * pitch * roll. Pitch comes from asin and so
// lies within 90 degrees of level, which means other angles for the same rotation can come back:
// (100, 0, 0) returns as about (80, 180, 180).
Vec3 Quat::eulerAngles() const {
    Quat q = normalized();
    float r00 = 1 - 2 * (q.y * q.y + q.z * q.z);
    float r02 = 2 * (q.x * q.z + q.w * q.y);
    float r10 = 2 * (q.x * q.y + q.w * q.z);
    float r11 = 1 - 2 * (q.x * q.x + q.z * q.z);
    float r12 = 2 * (q.y * q.z - q.w * q.x);
    float r20 = 2 * (q.x * q.z - q.w * q.y);
    float r22 = 1 - 2 * (q.x * q.x + q.y * q.y);
    float sp = std::clamp(-r12, -1.0f, 1.0f);
    float pitch = std::asin(sp);
    float yaw, roll;
    // Looking straight up or down, yaw and roll turn about the same line and cannot be told apart.
    // Roll is set to 0 and yaw takes the whole turn.
    if (std::fabs(sp) > 0.99999f) {
        yaw = std::atan2(-r20, r00);
        roll = 0;
    } else {
        yaw = std::atan2(r02, r22);
        roll = std::atan2(r10, r11);
    }
    return {wrap360(pitch * kRad2Deg), wrap360(yaw * kRad2Deg), wrap360(roll * kRad2Deg)};
}

// The axes must be unit length and at right angles. Each branch solves first for a component that
// is well away from zero, since `s` is four times that component and divides the others. A half
// turn about y has trace -1 and takes the m11 branch: s = 4, y = 1, w = 0.
static Quat fromBasis(Vec3 r, Vec3 u, Vec3 f) {
    // Columns r, u, f of a rotation matrix.
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    float tr = m00 + m11 + m22;
    Quat q;
    if (tr > 0) {
        float s = std::sqrt(tr + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q.normalized();
}

// The cross product order fixes the handedness: up x forward gives right, and forward x right
// gives up again. `u` needs no normalizing because `f` and `r` are already perpendicular unit
// vectors. A zero `forward` gives identity.
Quat Quat::lookRotation(Vec3 forward, Vec3 up) {
    Vec3 f = forward.normalized();
    if (f.sqrMagnitude() == 0) return identity();
    Vec3 r = cross(up, f);
    if (r.sqrMagnitude() < 1e-10f) {
        // Forward parallel to up: any right vector will do.
        r = cross(std::fabs(f.x) < 0.9f ? Vec3::right() : Vec3::forward(), f);
    }
    r = r.normalized();
    Vec3 u = cross(f, r);
    return fromBasis(r, u, f);
}

// (cross, 1 + dot) points along the half-angle quaternion, so normalizing it is enough without any
// trigonometry. Right to up gives (0, 0, 1, 1), which is 90 degrees about z. A zero vector makes
// the dot 0 and the cross zero, which ends as identity.
Quat Quat::fromToRotation(Vec3 from, Vec3 to) {
    Vec3 a = from.normalized(), b = to.normalized();
    float d = dot(a, b);
    if (d > 0.999999f) return identity();
    // For opposite vectors both the cross product and 1 + d vanish, so any axis perpendicular to
    // `a` serves for the half turn. Right fails when `a` lies along x, and up then takes over.
    if (d < -0.999999f) {
        Vec3 axis = cross(Vec3::right(), a);
        if (axis.sqrMagnitude() < 1e-6f) axis = cross(Vec3::up(), a);
        return angleAxis(180.0f, axis);
    }
    Vec3 c = cross(a, b);
    return Quat{c.x, c.y, c.z, 1.0f + d}.normalized();
}

Quat Quat::slerp(Quat a, Quat b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
    if (c < 0) { b = {-b.x, -b.y, -b.z, -b.w}; c = -c; }
    // Close together, sin(th) nears zero and the weights below would divide by it. A straight
    // blend, normalized, is near enough.
    if (c > 0.9995f) {
        Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
        return r.normalized();
    }
    float th = std::acos(c);
    float s = std::sin(th);
    float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
    return Quat{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb}.normalized();
}

// Expects unit quaternions. The absolute value treats q and -q as equal, so the result stays
// within 0 to 180; differences below about 0.16 degrees read as 0.
float angleBetween(Quat a, Quat b) {
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return d > 0.999999f ? 0.0f : 2.0f * std::acos(std::min(d, 1.0f)) * kRad2Deg;
}

// Each rotation column is multiplied by its own scale, so a point is scaled first, then rotated,
// then moved. `q` must be unit length.
Mat4 Mat4::trs(Vec3 t, Quat q, Vec3 s) {
    Mat4 r;
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r.m[0] = (1 - 2 * (yy + zz)) * s.x;
    r.m[1] = 2 * (xy + wz) * s.x;
    r.m[2] = 2 * (xz - wy) * s.x;
    r.m[3] = 0;
    r.m[4] = 2 * (xy - wz) * s.y;
    r.m[5] = (1 - 2 * (xx + zz)) * s.y;
    r.m[6] = 2 * (yz + wx) * s.y;
    r.m[7] = 0;
    r.m[8] = 2 * (xz + wy) * s.z;
    r.m[9] = 2 * (yz - wx) * s.z;
    r.m[10] = (1 - 2 * (xx + yy)) * s.z;
    r.m[11] = 0;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    r.m[15] = 1;
    return r;
}

Mat4 Mat4::perspective(float fovY, float aspect, float n, float f) {
    Mat4 r;
    float t = 1.0f / std::tan(fovY * kDeg2Rad * 0.5f);
    // A new Mat4 is the identity, so its ones must be cleared; a 1 left in m[15] would spoil the w
    // that m[11] takes from -z.
    for (float& v : r.m) v = 0;
    r.m[0] = t / aspect;
    r.m[5] = t;
    r.m[10] = (f + n) / (n - f);
    r.m[11] = -1;
    r.m[14] = 2 * f * n / (n - f);
    return r;
}

// Entries not written keep their identity values. Each pair of opposite bounds must differ, as
// their difference is a divisor.
Mat4 Mat4::ortho(float l, float rt, float b, float t, float n, float f) {
    Mat4 r;
    r.m[0] = 2 / (rt - l);
    r.m[5] = 2 / (t - b);
    r.m[10] = -2 / (f - n);
    r.m[12] = -(rt + l) / (rt - l);
    r.m[13] = -(t + b) / (t - b);
    r.m[14] = -(f + n) / (f - n);
    return r;
}

// Right-handed GL view matrix. The world is left-handed (z forward), so the renderer
// flips z before using it; see the renderer for the convention.
Mat4 Mat4::lookAt(Vec3 eye, Vec3 target, Vec3 up) {
    // `up` must not be parallel to the view direction, and `eye` must differ from `target`, or the
    // side vector is zero.
    Vec3 f = (target - eye).normalized();
    Vec3 s = cross(f, up).normalized();
    Vec3 u = cross(s, f);
    Mat4 r;
    r.m[0] = s.x; r.m[4] = s.y; r.m[8] = s.z;
    r.m[1] = u.x; r.m[5] = u.y; r.m[9] = u.z;
    r.m[2] = -f.x; r.m[6] = -f.y; r.m[10] = -f.z;
    // Minus the rotated eye position, so that the eye itself lands on the origin.
    r.m[12] = -dot(s, eye);
    r.m[13] = -dot(u, eye);
    r.m[14] = dot(f, eye);
    return r;
}

// Row `rr` of this matrix times column `c` of `o`. The result applies `o` first and then this
// matrix.
Mat4 Mat4::operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int rr = 0; rr < 4; ++rr) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += m[k * 4 + rr] * o.m[c * 4 + k];
            r.m[c * 4 + rr] = s;
        }
    return r;
}

// Takes w as 1 and ignores the bottom row, so it suits affine matrices but not a perspective
// projection.
Vec3 Mat4::transformPoint(Vec3 p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3 Mat4::transformVector(Vec3 v) const {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z,
            m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// Divides the cofactors by the determinant, then sends the translation back through the inverted
// 3x3 part. A matrix with almost no volume returns identity: a uniform scale of 1e-7 has
// determinant 1e-21, below the limit.
Mat4 Mat4::inverseAffine() const {
    // General 3x3 inverse plus translation.
    float a = m[0], b = m[4], c = m[8];
    float d = m[1], e = m[5], f = m[9];
    float g = m[2], h = m[6], i = m[10];
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float det = a * A + b * B + c * C;
    Mat4 r;
    if (std::fabs(det) < 1e-20f) return r;
    float inv = 1.0f / det;
    float n00 = A * inv, n01 = -(b * i - c * h) * inv, n02 = (b * f - c * e) * inv;
    float n10 = B * inv, n11 = (a * i - c * g) * inv, n12 = -(a * f - c * d) * inv;
    float n20 = C * inv, n21 = -(a * h - b * g) * inv, n22 = (a * e - b * d) * inv;
    r.m[0] = n00; r.m[4] = n01; r.m[8] = n02;
    r.m[1] = n10; r.m[5] = n11; r.m[9] = n12;
    r.m[2] = n20; r.m[6] = n21; r.m[10] = n22;
    float tx = m[12], ty = m[13], tz = m[14];
    r.m[12] = -(n00 * tx + n01 * ty + n02 * tz);
    r.m[13] = -(n10 * tx + n11 * ty + n12 * tz);
    r.m[14] = -(n20 * tx + n21 * ty + n22 * tz);
    return r;
}

}  // namespace bv
