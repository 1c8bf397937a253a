/*
 * Builds the vertex and index lists of the primitive shapes and measures their bounding radius.
 * Each builder starts from an empty mesh and appends to it through the helpers for vertices,
 * quads, grids and discs, which index into that mesh's own vertex list. Faces that meet at a hard
 * edge get their own vertices, because a vertex carries a single normal. Round surfaces repeat
 * their first column at the full turn, as the grid helper expects one more column of vertices than
 * of cells.
 */
#include "platform/render/mesh.h"

#include <algorithm>
#include <cmath>

namespace bv::gfx {

// Compares squared lengths and takes one root at the end. An empty mesh gives 0, and the unit box
// gives sqrt(0.75), about 0.87.
float MeshData::boundingRadius() const {
    float r2 = 0;
    for (const Vertex& v : vertices) r2 = std::max(r2, v.position.sqrMagnitude());
    return std::sqrt(r2);
}

namespace {

// Normalises here so that callers can pass a normal of any non-zero length, such as a raw cross
// product.
uint32_t addVertex(MeshData& m, Vec3 p, Vec3 n) {
    m.vertices.push_back({p, n.normalized()});
    return static_cast<uint32_t>(m.vertices.size() - 1);
}

void addTriangle(MeshData& m, uint32_t a, uint32_t b, uint32_t c) {
    m.indices.insert(m.indices.end(), {a, b, c});
}

// Quad centred at `c` with half-axes `u` and `v`; cross(u, v) must be the outward normal.
void addQuad(MeshData& m, Vec3 c, Vec3 u, Vec3 v) {
    // Its length depends on the size of the quad; addVertex takes that out.
    Vec3 n = cross(u, v);
    uint32_t a = addVertex(m, c - u - v, n);
    uint32_t b = addVertex(m, c + u - v, n);
    uint32_t d = addVertex(m, c + u + v, n);
    uint32_t e = addVertex(m, c - u + v, n);
    // Both triangles share the diagonal a-d and turn the same way: (2u) x (2u + 2v) and (2u + 2v)
    // x (2v) both equal 4 cross(u, v), the outward normal.
    addTriangle(m, a, b, d);
    addTriangle(m, a, d, e);
}

// Triangles over a (cols+1) x (rows+1) vertex grid laid out row by row, where columns run
// around the surface and rows along it; outward when cross(d/drow, d/dcol) points out.
void addGrid(MeshData& m, uint32_t first, int cols, int rows) {
    // A row holds cols + 1 vertices, so with 24 columns the vertex one row on from index 3 is
    // index 28.
    auto at = [&](int col, int row) { return first + static_cast<uint32_t>(row * (cols + 1) + col); };
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            uint32_t a = at(col, row), up = at(col, row + 1), diag = at(col + 1, row + 1), side = at(col + 1, row);
            addTriangle(m, a, up, diag);
            addTriangle(m, a, diag, side);
        }
}

// Flat disc of `radius` at height `y`, facing +y when `up` and -y otherwise.
void addDisc(MeshData& m, float radius, float y, int segments, bool up) {
    Vec3 n = up ? Vec3::up() : Vec3::down();
    uint32_t centre = addVertex(m, {0, y, 0}, n);
    // Taken after the centre vertex is added, so it is the index of the first rim vertex.
    uint32_t ring = static_cast<uint32_t>(m.vertices.size());
    for (int i = 0; i <= segments; ++i) {
        float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
        addVertex(m, {radius * std::cos(a), y, radius * std::sin(a)}, n);
    }
    for (int i = 0; i < segments; ++i) {
        uint32_t p = ring + static_cast<uint32_t>(i), q = p + 1;
        // Angles run from +x towards +z, and cross(z, x) is +y, so the upper face needs q before p
        // and the lower face the reverse.
        if (up)
            addTriangle(m, centre, q, p);
        else
            addTriangle(m, centre, p, q);
    }
}

// Drops the triangles that collapse to a point where a grid row shrinks to a pole.
void dropDegenerate(MeshData& m, float size) {
    std::vector<uint32_t> kept;
    kept.reserve(m.indices.size());
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        Vec3 a = m.vertices[m.indices[t]].position, b = m.vertices[m.indices[t + 1]].position,
             c = m.vertices[m.indices[t + 2]].position;
        // The cross product is twice the triangle's area, and its square grows with the fourth
        // power of the size. Scaling the limit the same way gives small and large meshes the same
        // result.
        if (cross(b - a, c - a).sqrMagnitude() > 1e-14f * size * size * size * size)
            kept.insert(kept.end(), {m.indices[t], m.indices[t + 1], m.indices[t + 2]});
    }
    m.indices = std::move(kept);
}

}  // namespace

namespace primitives {

MeshData box(Vec3 size) {
    MeshData m;
    Vec3 h = size * 0.5f;
    Vec3 x{h.x, 0, 0}, y{0, h.y, 0}, z{0, 0, h.z};
    // Opposite faces swap their half-axes: cross(y, z) is +x while cross(z, y) is -x.
    addQuad(m, x, y, z);
    addQuad(m, -x, z, y);
    addQuad(m, y, z, x);
    addQuad(m, -y, x, z);
    addQuad(m, z, x, y);
    addQuad(m, -z, y, x);
    return m;
}

MeshData cylinder(float radius, float height, int segments) {
    MeshData m;
    segments = std::max(segments, 3);
    float h = height * 0.5f;
    uint32_t first = static_cast<uint32_t>(m.vertices.size());
    for (int row = 0; row <= 1; ++row)
        for (int i = 0; i <= segments; ++i) {
            float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
            Vec3 n{std::cos(a), 0, std::sin(a)};
            addVertex(m, {n.x * radius, row ? h : -h, n.z * radius}, n);
        }
    // One row of cells between the two rings. The caps below add their own rims, because their
    // normals point along y instead of outwards.
    addGrid(m, first, segments, 1);
    addDisc(m, radius, h, segments, true);
    addDisc(m, radius, -h, segments, false);
    return m;
}

MeshData sphere(float radius, int segments, int rings) {
    MeshData m;
    segments = std::max(segments, 3);
    rings = std::max(rings, 2);
    for (int row = 0; row <= rings; ++row) {
        // Runs from -90 to +90 degrees: with 14 rings, row 0 is the bottom pole, row 7 the equator
        // and row 14 the top pole.
        float phi = -kPi / 2 + kPi * static_cast<float>(row) / static_cast<float>(rings);
        for (int i = 0; i <= segments; ++i) {
            float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
            Vec3 n{std::cos(phi) * std::cos(a), std::sin(phi), std::cos(phi) * std::sin(a)};
            addVertex(m, n * radius, n);
        }
    }
    addGrid(m, 0, segments, rings);
    // All columns of a pole row share one point, so one of the two triangles in each cell there
    // has no area.
    dropDegenerate(m, radius);
    return m;
}

MeshData capsule(float radius, float height, int segments, int rings) {
    MeshData m;
    segments = std::max(segments, 3);
    int half = std::max(rings / 2, 1);
    // A height below twice the radius gives 0, which leaves a plain sphere, taller than the height
    // asked for.
    float reach = std::max(height * 0.5f - radius, 0.0f);  // centre to the middle of each end
    // Rows from the bottom pole to the top one; the two equator rows bound the straight part.
    for (int row = 0; row <= 2 * half + 1; ++row) {
        bool upper = row > half;
        // With rings = 12, half is 6: rows 0 to 6 run from -90 to 0 degrees, and rows 7 to 13 from
        // 0 to 90. Rows 6 and 7 share the angle 0 and differ only in height.
        float phi = kPi / 2 * static_cast<float>(upper ? row - half - 1 : row - half) / static_cast<float>(half);
        for (int i = 0; i <= segments; ++i) {
            float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
            Vec3 n{std::cos(phi) * std::cos(a), std::sin(phi), std::cos(phi) * std::sin(a)};
            addVertex(m, n * radius + Vec3{0, upper ? reach : -reach, 0}, n);
        }
    }
    addGrid(m, 0, segments, 2 * half + 1);
    dropDegenerate(m, radius);
    return m;
}

MeshData plane(float sizeX, float sizeZ) {
    MeshData m;
    // The z half-axis comes first because cross(z, x) is +y.
    addQuad(m, Vec3::zero(), {0, 0, sizeZ * 0.5f}, {sizeX * 0.5f, 0, 0});
    return m;
}

MeshData cone(float radius, float height, int segments) {
    MeshData m;
    segments = std::max(segments, 3);
    float h = height * 0.5f;
    // Perpendicular to the slope: for radius 0.5 and height 1 the side runs 0.5 out and 1 down,
    // and the normal 1 out and 0.5 up gives 0.5 - 0.5 = 0.
    auto sideNormal = [&](float a) { return Vec3{height * std::cos(a), radius, height * std::sin(a)}; };
    for (int i = 0; i < segments; ++i) {
        float a0 = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
        float a1 = 2 * kPi * static_cast<float>(i + 1) / static_cast<float>(segments);
        uint32_t p = addVertex(m, {radius * std::cos(a0), -h, radius * std::sin(a0)}, sideNormal(a0));
        // Each segment has its own apex vertex, with the normal of its middle angle, since no
        // single normal suits the tip all the way round.
        uint32_t apex = addVertex(m, {0, h, 0}, sideNormal((a0 + a1) * 0.5f));
        uint32_t q = addVertex(m, {radius * std::cos(a1), -h, radius * std::sin(a1)}, sideNormal(a1));
        addTriangle(m, p, apex, q);
    }
    addDisc(m, radius, -h, segments, false);
    return m;
}

MeshData torus(float majorRadius, float minorRadius, int segments, int sides) {
    MeshData m;
    segments = std::max(segments, 3);
    sides = std::max(sides, 3);
    // Rows go round the tube, and the last repeats the first to close it. No row shrinks to a
    // point while majorRadius exceeds minorRadius.
    for (int row = 0; row <= sides; ++row) {
        float phi = 2 * kPi * static_cast<float>(row) / static_cast<float>(sides);
        for (int i = 0; i <= segments; ++i) {
            float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
            Vec3 n{std::cos(phi) * std::cos(a), std::sin(phi), std::cos(phi) * std::sin(a)};
            Vec3 centre{majorRadius * std::cos(a), 0, majorRadius * std::sin(a)};
            addVertex(m, centre + n * minorRadius, n);
        }
    }
    addGrid(m, 0, segments, sides);
    return m;
}

MeshData wedge(Vec3 size) {
    MeshData m;
    Vec3 h = size * 0.5f;
    // Bottom and the tall back face are plain quads.
    addQuad(m, {0, -h.y, 0}, {h.x, 0, 0}, {0, 0, h.z});
    addQuad(m, {0, 0, h.z}, {h.x, 0, 0}, {0, h.y, 0});
    // Slope from the front bottom edge up to the back top edge.
    addQuad(m, Vec3::zero(), {0, h.y, h.z}, {h.x, 0, 0});
    Vec3 lo{0, -h.y, -h.z}, top{0, h.y, h.z}, back{0, -h.y, h.z};
    for (float sx : {-1.0f, 1.0f}) {
        Vec3 off{sx * h.x, 0, 0};
        Vec3 n{sx, 0, 0};
        uint32_t a = addVertex(m, lo + off, n), b = addVertex(m, back + off, n), c = addVertex(m, top + off, n);
        // The two sides mirror each other, so the winding must flip for both to face outwards.
        if (sx > 0)
            addTriangle(m, a, c, b);
        else
            addTriangle(m, a, b, c);
    }
    return m;
}

}  // namespace primitives
}  // namespace bv::gfx
