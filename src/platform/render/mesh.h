#pragma once
// Triangle meshes built from primitives, on the CPU. Upload them with Renderer::uploadMesh.
// Every primitive is centred on its local origin and sized 1 unless arguments say otherwise;
// triangles wind so that each face's outward normal is cross(b - a, c - a).
#include <cstdint>
#include <vector>

#include "platform/core/math.h"

namespace bv::gfx {

struct Vertex {
    Vec3 position;
    Vec3 normal;  // unit length
};

struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;  // three per triangle

    // Distance from the local origin to the farthest vertex, in mesh units.
    float boundingRadius() const;
};

namespace primitives {

// Axis-aligned box with flat faces; `size` is the full extent on each axis.
MeshData box(Vec3 size = Vec3::one());
// Upright (y axis) cylinder with smooth sides and flat caps.
MeshData cylinder(float radius = 0.5f, float height = 1.0f, int segments = 24);
// UV sphere; `segments` around y, `rings` from pole to pole.
MeshData sphere(float radius = 0.5f, int segments = 24, int rings = 14);
// Flat quad in the xz plane facing +y, `sizeX` by `sizeZ`.
MeshData plane(float sizeX = 1.0f, float sizeZ = 1.0f);
// Upright cone: base disc at y = -height/2, apex at y = +height/2.
MeshData cone(float radius = 0.5f, float height = 1.0f, int segments = 24);
// Ring lying in the xz plane around the y axis; `majorRadius` to the tube centre, `minorRadius` of the tube.
MeshData torus(float majorRadius = 0.4f, float minorRadius = 0.1f, int segments = 32, int sides = 12);
// Upright pill: a cylinder with half-sphere ends, `height` from tip to tip.
MeshData capsule(float radius = 0.25f, float height = 1.0f, int segments = 24, int rings = 12);
// Ramp in the unit cube: bottom face at y = -0.5, rising from height 0 at z = -0.5 to full height at z = +0.5.
MeshData wedge(Vec3 size = Vec3::one());

}  // namespace primitives
}  // namespace bv::gfx
