#pragma once
// Handles and small enums shared by the renderer's headers.
#include <cstdint>

namespace bv::gfx {

// A mesh uploaded to the GPU; the default value names no mesh.
struct MeshId {
    uint32_t index = 0;
    bool valid() const { return index != 0; }
    bool operator==(const MeshId&) const = default;
};

// A GPU texture; the default value names no texture (drawing with it draws plain colour).
struct TextureId {
    uint32_t index = 0;
    bool valid() const { return index != 0; }
    bool operator==(const TextureId&) const = default;
};

// Which point of a text block lands on the (x, y) given to drawText. The horizontal part
// also aligns each line of a multi-line text within the block.
enum class Align : uint8_t {
    TopLeft, Top, TopRight,
    Left, Center, Right,
    BottomLeft, Bottom, BottomRight,
};

}  // namespace bv::gfx
