/*
 * Checks the geometry, camera maths, UTF-8 decoding and glyph size buckets behind the renderer as
 * plain calculations that open no window. A table of mesh builders feeds the parameterized tests,
 * so the shapes go through the same winding, normal and size checks. The camera tests compare
 * projection, view matrix and picking rays with hand-worked positions or with each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/render/camera.h"
#include "platform/render/glyph_atlas.h"
#include "platform/render/mesh.h"

using namespace bv;
using namespace bv::gfx;

namespace {

// Holds a builder instead of a finished mesh, so each test makes its own when it runs. The radius
// is the distance from the origin to the farthest vertex: a unit box corner lies at sqrt(3 *
// 0.25), about 0.866, and a cylinder rim at sqrt(0.25 + 0.25), about 0.707.
struct PrimitiveCase {
    const char* name;
    std::function<MeshData()> make;
    float boundingRadius;
};

const PrimitiveCase kPrimitives[] = {
    {"box", [] { return primitives::box(); }, std::sqrt(3.0f) / 2},
    {"cylinder", [] { return primitives::cylinder(); }, std::sqrt(0.5f)},
    {"sphere", [] { return primitives::sphere(); }, 0.5f},
    {"plane", [] { return primitives::plane(); }, std::sqrt(0.5f)},
    {"cone", [] { return primitives::cone(); }, std::sqrt(0.5f)},
    {"torus", [] { return primitives::torus(); }, 0.5f},
    {"wedge", [] { return primitives::wedge(); }, std::sqrt(3.0f) / 2},
    {"capsule", [] { return primitives::capsule(); }, 0.5f},
};

class PrimitiveTest : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(PrimitiveTest, TrianglesFaceOutwardAlongTheirNormals) {
    MeshData m = GetParam().make();
    ASSERT_FALSE(m.indices.empty());
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        ASSERT_LT(m.indices[t + 2], m.vertices.size());
        const Vertex &a = m.vertices[m.indices[t]], &b = m.vertices[m.indices[t + 1]], &c = m.vertices[m.indices[t + 2]];
        // Vertex order decides the sign of the cross product, so a triangle wound the wrong way
        // would point against its normals. Its length is twice the triangle's area.
        Vec3 face = cross(b.position - a.position, c.position - a.position);
        ASSERT_GT(face.magnitude(), 1e-7f) << "degenerate triangle " << t / 3;
        // Vertex normals on curved shapes lean away from the flat face, so a cosine above 0.3, an
        // angle under about 72 degrees, is enough to settle the side.
        EXPECT_GT(dot(face.normalized(), (a.normal + b.normal + c.normal).normalized()), 0.3f) << "triangle " << t / 3;
    }
}

TEST_P(PrimitiveTest, UnitSizedWithUnitNormals) {
    MeshData m = GetParam().make();
    for (const Vertex& v : m.vertices) {
        EXPECT_NEAR(v.normal.magnitude(), 1.0f, 1e-4f);
        for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(v.position[i]), 0.5f + 1e-5f);
    }
    EXPECT_NEAR(m.boundingRadius(), GetParam().boundingRadius, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(All, PrimitiveTest, ::testing::ValuesIn(kPrimitives),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Primitives, SizeArgumentsScaleTheShape) {
    MeshData b = primitives::box({2, 4, 6});
    float mx[3] = {0, 0, 0};
    for (const Vertex& v : b.vertices)
        for (int i = 0; i < 3; ++i) mx[i] = std::max(mx[i], v.position[i]);
    // Sizes are full extents, so 2, 4, 6 reach 1, 2, 3 on the positive side.
    EXPECT_FLOAT_EQ(mx[0], 1);
    EXPECT_FLOAT_EQ(mx[1], 2);
    EXPECT_FLOAT_EQ(mx[2], 3);
    EXPECT_NEAR(primitives::sphere(2.0f).boundingRadius(), 2.0f, 1e-4f);
}

TEST(Camera, DefaultViewShowsPlusXOnTheRight) {
    Camera cam = Camera::lookAt({0, 5, -10}, {0, 0, 0});
    ScreenPoint centre = worldToScreen(cam, {0, 0, 0}, 640, 480);
    EXPECT_NEAR(centre.x, 320, 0.01f);
    EXPECT_NEAR(centre.y, 240, 0.01f);
    EXPECT_TRUE(centre.inFront());
    EXPECT_GT(worldToScreen(cam, {1, 0, 0}, 640, 480).x, 330);
    EXPECT_LT(worldToScreen(cam, {-1, 0, 0}, 640, 480).x, 310);
    // Screen y grows upwards, so a point above the centre has the larger y.
    EXPECT_GT(worldToScreen(cam, {0, 1, 0}, 640, 480).y, 250);
    EXPECT_FALSE(worldToScreen(cam, {0, 5, -20}, 640, 480).inFront());
}

TEST(Camera, ViewMatrixPutsTheCameraAtTheOriginLookingDownMinusZ) {
    Camera cam = Camera::lookAt({3, 4, -5}, {1, 0, 2});
    Mat4 v = viewMatrix(cam);
    Vec3 eye = v.transformPoint(cam.position);
    EXPECT_NEAR(eye.magnitude(), 0, 1e-4f);
    Vec3 ahead = v.transformPoint(cam.position + cam.forward() * 7);
    EXPECT_NEAR(ahead.x, 0, 1e-4f);
    EXPECT_NEAR(ahead.y, 0, 1e-4f);
    EXPECT_NEAR(ahead.z, -7, 1e-4f);
    EXPECT_NEAR(v.transformPoint(cam.position + cam.right()).x, 1, 1e-4f);
}

TEST(Camera, ScreenRayPassesThroughTheProjectedPoint) {
    Camera cam = Camera::lookAt({2, 6, -9}, {0, 1, 0}, Vec3::up(), 50);
    for (Vec3 p : {Vec3{0, 0, 0}, Vec3{4, 1, 3}, Vec3{-3, 2, -1}}) {
        ScreenPoint s = worldToScreen(cam, p, 800, 450);
        Vec3 ray = screenRay(cam, s.x, s.y, 800, 450);
        EXPECT_GT(dot(ray, (p - cam.position).normalized()), 0.99999f);
    }
}

struct Utf8Case {
    const char* bytes;
    uint32_t first;
    size_t consumed;
};

TEST(Utf8, DecodesAndRejects) {
    // U+FFFD marks a rejected sequence, and the index must still move past it. For a good one, C3
    // A9 gives (0x03 << 6) | 0x29 = 0xE9.
    const Utf8Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE7\xAD\x89", 0x7B49, 3},      // 等
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\x80", 0xFFFD, 2},          // overlong
        {"\xE7\xAD", 0xFFFD, 2},          // cut short
        {"\xFF", 0xFFFD, 1},
        {"\xED\xA0\x80", 0xFFFD, 3},      // surrogate
    };
    for (const Utf8Case& c : cases) {
        std::string_view s(c.bytes);
        size_t i = 0;
        EXPECT_EQ(nextCodepoint(s, i), c.first) << c.bytes;
        EXPECT_EQ(i, c.consumed) << c.bytes;
    }
}

TEST(GlyphAtlas, BucketsCoverEverySize) {
    // Sizes between buckets round up, 33 to 40, while those outside the range are held to the
    // smallest, 10, or the largest, 128.
    EXPECT_EQ(GlyphAtlas::bucketPixels(GlyphAtlas::bucketFor(16)), 16);
    EXPECT_EQ(GlyphAtlas::bucketPixels(GlyphAtlas::bucketFor(33)), 40);
    EXPECT_EQ(GlyphAtlas::bucketPixels(GlyphAtlas::bucketFor(1)), 10);
    EXPECT_EQ(GlyphAtlas::bucketPixels(GlyphAtlas::bucketFor(500)), 128);
}

}  // namespace
