/*
 * Defines plain value types for vectors, quaternions, colours and matrices, with the short
 * operations inline and the longer ones in math.cpp. Quaternions turn vectors directly, while Mat4
 * carries position, rotation and scale together; both compose from right to left, so in a * b the
 * right-hand one acts first. The quaternion operators do not normalize, so callers keep rotations
 * at unit length. Normalizing a vector that is almost zero gives the zero vector, which other
 * functions test for.
 */
#pragma once
// Small vector and rotation types shared by the engine and the game.
// Space: y up, z forward, x right; angles in degrees unless a name says radians.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bv {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;

struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
    Vec2 operator/(float s) const { return {x / s, y / s}; }
    Vec2& operator+=(Vec2 o) { x += o.x; y += o.y; return *this; }
    Vec2& operator-=(Vec2 o) { x -= o.x; y -= o.y; return *this; }
    // Exact comparison of each component, with no tolerance.
    bool operator==(const Vec2&) const = default;
    float length() const { return std::sqrt(x * x + y * y); }
    float sqrLength() const { return x * x + y * y; }
    // Lengths up to 1e-5 give the zero vector, which avoids dividing by almost nothing.
    Vec2 normalized() const { float l = length(); return l > 1e-5f ? *this / l : Vec2{}; }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    static constexpr Vec3 zero() { return {0, 0, 0}; }
    static constexpr Vec3 one() { return {1, 1, 1}; }
    static constexpr Vec3 up() { return {0, 1, 0}; }
    static constexpr Vec3 down() { return {0, -1, 0}; }
    static constexpr Vec3 forward() { return {0, 0, 1}; }
    static constexpr Vec3 back() { return {0, 0, -1}; }
    static constexpr Vec3 right() { return {1, 0, 0}; }
    static constexpr Vec3 left() { return {-1, 0, 0}; }

    Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vec3& operator-=(Vec3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const Vec3&) const = default;
    // Any index other than 0 or 1 reaches z; there is no range check.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    float sqrMagnitude() const { return x * x + y * y + z * z; }
    float magnitude() const { return std::sqrt(sqrMagnitude()); }
    // The result is either unit length or exactly zero, so callers can detect a missing direction
    // by testing for zero.
    Vec3 normalized() const {
        float m = magnitude();
        return m > 1e-5f ? *this / m : Vec3{};
    }
};
inline Vec3 operator*(float s, Vec3 v) { return v * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// With these axes right x up gives forward, and up x forward gives right. Swapping the arguments
// flips the sign.
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec3 scale(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float distance(Vec3 a, Vec3 b) { return (a - b).magnitude(); }
// `t` is clamped, so the result never runs past `a` or `b`.
inline Vec3 lerp(Vec3 a, Vec3 b, float t) { t = std::clamp(t, 0.0f, 1.0f); return a + (b - a) * t; }
// Reflects `v` off the plane with unit normal `n`.
inline Vec3 reflect(Vec3 v, Vec3 n) { return v - n * (2.0f * dot(v, n)); }
// Removes the part of `v` along `n`. Dividing by the squared length means `n` need not be unit
// length; a normal of almost zero leaves `v` unchanged.
inline Vec3 projectOnPlane(Vec3 v, Vec3 n) {
    float nn = dot(n, n);
    return nn < 1e-12f ? v : v - n * (dot(v, n) / nn);
}
// Unsigned angle between two vectors, degrees.
float angleBetween(Vec3 a, Vec3 b);
// Signed angle from `a` to `b` about `axis`, degrees.
float signedAngle(Vec3 a, Vec3 b, Vec3 axis);
Vec3 clampMagnitude(Vec3 v, float maxLength);
Vec3 moveTowards(Vec3 current, Vec3 target, float maxDelta);

// A rotation, with no turn as the default. Inversion and turning a vector rely on unit length, so
// normalize values built by hand or gathered from many products.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    static constexpr Quat identity() { return {0, 0, 0, 1}; }
    // Rotation of `degrees` about `axis` (any length).
    static Quat angleAxis(float degrees, Vec3 axis);
    // Euler angles in degrees, applied about z first, then x, then y (all about fixed world axes).
    static Quat euler(Vec3 degrees);
    static Quat euler(float x, float y, float z) { return euler(Vec3{x, y, z}); }
    // Rotation whose forward (z) is `forward` and whose up is as near `up` as it can be.
    static Quat lookRotation(Vec3 forward, Vec3 up = Vec3::up());
    // Shortest turn that takes the direction of `from` to that of `to`; their lengths do not
    // matter.
    static Quat fromToRotation(Vec3 from, Vec3 to);
    // Turns at an even rate from `a` to `b` by the shorter way, with `t` clamped to 0 to 1.
    static Quat slerp(Quat a, Quat b, float t);

    // Inverse of euler(): each angle in [0, 360).
    Vec3 eulerAngles() const;
    // Only negates the vector part, which is the true inverse only at unit length.
    Quat inverse() const { return {-x, -y, -z, w}; }
    Quat normalized() const;
    // `a * b` turns by `b` first and then by `a`, so a parent's rotation goes on the left of its
    // child's.
    Quat operator*(Quat o) const {
        return {w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x,
                w * o.z + x * o.y - y * o.x + z * o.w,
                w * o.w - x * o.x - y * o.y - z * o.z};
    }
    // Gives the same result as q * v * inverse(q) with two cross products in place of two
    // quaternion products. It holds for unit quaternions only.
    Vec3 operator*(Vec3 v) const {
        Vec3 q{x, y, z};
        Vec3 t = cross(q, v) * 2.0f;
        return v + t * w + cross(q, t);
    }
    // Compares components, so q and -q differ here although they are the same rotation;
    // angleBetween treats them as equal.
    bool operator==(const Quat&) const = default;
};
float angleBetween(Quat a, Quat b);

// Opaque white by default, and alpha is 1 when left out.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    bool operator==(const Color&) const = default;
};

// Column-major 4x4 matrix for the renderer and world transforms.
struct Mat4 {
    // Row r of column c is m[c * 4 + r], which puts the translation in m[12] to m[14]. It starts
    // as the identity, and several builders write only the entries that differ.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Mat4 trs(Vec3 t, Quat r, Vec3 s);
    // `zNear` must be above zero and differ from `zFar`. The camera looks down -z, and depth runs
    // from -1 at the near plane to 1 at the far one.
    static Mat4 perspective(float fovYDegrees, float aspect, float zNear, float zFar);
    static Mat4 ortho(float left, float right, float bottom, float top, float zNear, float zFar);
    static Mat4 lookAt(Vec3 eye, Vec3 target, Vec3 up);
    Mat4 operator*(const Mat4& o) const;
    Vec3 transformPoint(Vec3 p) const;
    // Leaves out the translation, for directions and offsets. Scale still applies, so a unit
    // vector may not stay one.
    Vec3 transformVector(Vec3 v) const;
    Mat4 inverseAffine() const;
};

namespace mathf {
inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float lerp(float a, float b, float t) { return a + (b - a) * clamp01(t); }
inline float lerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
// Equal ends return 0 in place of a division by zero. The ends may run downwards: from 10 to 0,
// the value 7.5 gives 0.25.
inline float inverseLerp(float a, float b, float v) { return a == b ? 0.0f : clamp01((v - a) / (b - a)); }
// Lands exactly on `t` when it is within `d`, so it never overshoots for a positive step.
inline float moveTowards(float c, float t, float d) { return std::fabs(t - c) <= d ? t : c + (t > c ? d : -d); }
// +1 for zero and positive values, -1 for negative ones.
inline float sign(float v) { return v >= 0 ? 1.0f : -1.0f; }
// The tolerance grows with the larger value: 1000 and 1000.0005 match, since 0.0005 is below
// 0.001. The small fixed floor is needed for zeros, because 0 < 0 would fail; against 0, even 1e-6
// does not match.
inline bool approximately(float a, float b) {
    return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1.1754944e-38f * 8);
}
}  // namespace mathf

}  // namespace bv
