#pragma once
// The renderer: lit primitive meshes under one sun and a sky, blob shadows, fog, and a 2D
// layer of rects and text on top.
//
//   auto window = Window::create(1280, 720, false, true);
//   auto renderer = Renderer::create(*window);
//   MeshId box = renderer->primitive(Primitive::Box);
//   // each frame:
//   renderer->beginFrame(Camera::lookAt({0, 5, -10}, {0, 0, 0}), Lighting{});
//   renderer->drawMesh(box, Mat4::trs({0, 0.5f, 0}, Quat::identity(), Vec3::one()), {0.9f, 0.2f, 0.2f});
//   renderer->drawBlobShadow({0, 0, 0}, 0.8f);
//   renderer->drawText("Level 3", 20, 700, 32, {1, 1, 1}, Align::TopLeft);
//   renderer->endFrame();
//   window->swap();
//
// World conventions are those of camera.h (left-handed, y up, z forward, x right). 2D
// coordinates are framebuffer pixels from the lower-left corner, y up. Colours are sRGB,
// components 0..1; mesh colours with alpha below 1 are drawn see-through after the opaque ones.
//
// Everything between beginFrame and endFrame is recorded into buffers that keep their size
// from frame to frame, so once the buffers and the glyph cache have warmed up a frame
// allocates nothing. GL work happens in create, the resource calls, endFrame and the reads,
// and in beginFrame only when the window's size has changed.
// The renderer needs its window's GL context current and must be destroyed before the window.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/render/camera.h"
#include "platform/render/mesh.h"
#include "platform/render/render_types.h"
#include "platform/render/window.h"

namespace bv::gfx {

struct Lighting {
    Vec3 sunDirection{0.35f, -0.8f, 0.45f};   // the way the sunlight travels; any length
    Color sunColor{1.0f, 0.96f, 0.88f};
    float sunIntensity = 1.0f;
    Color skyColor{0.38f, 0.62f, 0.92f};       // zenith of the sky; light from above
    Color horizonColor{0.80f, 0.88f, 0.96f};   // sky at the horizon, and the colour of the fog
    Color groundColor{0.55f, 0.50f, 0.44f};    // light bounced up from the ground
    float ambient = 0.9f;                      // strength of the sky and ground light
    float specular = 0.2f;                     // strength of the sun's highlight
    float fogStart = 60.0f;                    // units from the camera where fog begins
    float fogEnd = 260.0f;                     // units from the camera where fog reaches fogMax
    float fogMax = 1.0f;                       // 0 switches fog off
    float sunGlow = 0.4f;                      // halo of the sun in the sky; 0 for none
    Color shadowColor{0.06f, 0.08f, 0.14f};
    float shadowStrength = 0.7f;               // opacity at the centre of a blob shadow of opacity 1
    // Land seen below the horizon where no mesh is drawn: a level plane at landLevel out to the
    // horizon, tinted by landPattern (a texture made with `repeat`; none: plain) every landTile
    // units, lit as a floor and fogged. Alpha 0 (the default) draws the sky's horizon there instead.
    Color landColor{0.55f, 0.50f, 0.44f, 0};
    float landLevel = 0;
    TextureId landPattern;
    float landTile = 8;
};

// The system fonts text is drawn with: WenQuanYi Micro Hei (Debian's fonts-wqy-microhei)
// covers Chinese and Latin; DejaVu Sans (fonts-dejavu-core) is there when it cannot load.
inline constexpr const char* kCjkFontPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr const char* kLatinFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct RendererDesc {
    // Tried in order; the first that loads draws all text. Each that does not gets one warning
    // naming it and the reason.
    std::vector<std::string> fonts{kCjkFontPath, kLatinFontPath};
    int msaaSamples = 4;  // smoothing on a GPU; 0 or 1 for none; lowered to what the GL offers
    bool smoothing = true;  // smooth edges (Renderer::setSmoothing switches it later)
};

// How edges are smoothed. A GPU multisamples; a software rasteriser (Mesa's llvmpipe or
// softpipe, told by GL_RENDERER) would pay more for four samples than for the whole rest of
// the frame, so there a cheap edge filter does it in the copy to the window.
enum class AntiAliasing : uint8_t { None, Multisample, EdgeFilter };

// The unit primitives every renderer uploads when it is created (sizes as in mesh.h). The
// curved ones come with a coarser version that is drawn instead while they look small.
enum class Primitive : uint8_t { Box, Cylinder, Sphere, Plane, Cone, Torus, Wedge, Capsule };
inline constexpr int kPrimitiveCount = 8;

struct RectStyle {
    TextureId texture;                     // none: plain colour
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;  // area of the texture; v0 is the top row of the image
    float cornerRadius = 0;                // pixels
    float outline = 0;                     // pixels; above 0 draws only a border this wide
};

struct FrameStats {
    int meshes = 0;        // drawMesh calls that were kept
    int culled = 0;        // drawMesh calls outside the view
    int coarse = 0;        // meshes small enough on screen to be drawn with fewer triangles
    int drawCalls = 0;     // GL draws of the whole frame
    int blobs = 0;
    int uiQuads = 0;
};

class Renderer {
public:
    static std::unique_ptr<Renderer> create(Window& window, const RendererDesc& desc = {},
                                            std::string* error = nullptr);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Resources; call outside a frame or between frames.
    MeshId uploadMesh(const MeshData& mesh);
    void destroyMesh(MeshId mesh);
    MeshId primitive(Primitive p) const;
    // `rgba` holds width * height * 4 bytes, rows from the top of the image. `smooth` filters
    // it with mipmaps; `repeat` tiles it past its edges (for mesh patterns) instead of clamping.
    TextureId createTexture(int width, int height, const uint8_t* rgba, bool smooth = true, bool repeat = false);
    TextureId loadTexture(const std::string& imagePath, std::string* error = nullptr, bool repeat = false);
    void destroyTexture(TextureId texture);

    // A frame. The framebuffer follows the window's drawable size, read here.
    void beginFrame(const Camera& camera, const Lighting& lighting);
    // With a `pattern` (a texture made with `repeat`), the colour is tinted by it, laid on the
    // world plane each face looks along most, one repeat every `tile` units.
    void drawMesh(MeshId mesh, const Mat4& model, Color color, TextureId pattern = {}, float tile = 1.0f);
    // A soft dark disc of `radius` units lying flat (level with the world's xz plane) at `groundPoint`.
    void drawBlobShadow(Vec3 groundPoint, float radius, float opacity = 1.0f);
    // Rect with its lower-left corner at (x, y), `w` by `h` pixels. Drawn in call order with text.
    // A circle is a square rect whose cornerRadius is half its side; a ring adds an outline.
    void drawRect(float x, float y, float w, float h, Color color, const RectStyle& style = {});
    // Text in lines split at '\n'; `pixelSize` is the height from ascent to descent in pixels.
    // An `outline` above 0 puts a dark edge that many pixels wide (up to about 2 at the glyph
    // cache's size) around the letters so they read over any background.
    void drawText(std::string_view utf8, float x, float y, float pixelSize, Color color,
                  Align align = Align::BottomLeft, float outline = 0.0f,
                  Color outlineColor = {0.04f, 0.05f, 0.09f, 0.85f});
    // Size of the text block drawText would lay out: widest line by the height of all lines, pixels.
    Vec2 measureText(std::string_view utf8, float pixelSize);
    // Draws the frame and presents it to the window's back buffer; Window::swap shows it.
    void endFrame();

    int width() const;   // framebuffer size in pixels
    int height() const;
    int msaaSamples() const;
    // Smoothing on or off; takes effect at the next beginFrame (on a GPU it makes the
    // framebuffers anew).
    void setSmoothing(bool on);
    bool smoothing() const;
    AntiAliasing antiAliasing() const;
    bool softwareGl() const;  // GL_RENDERER names llvmpipe or softpipe
    // Threads a software rasteriser draws with (LP_NUM_THREADS, else the cores this process may
    // use); 0 on a GPU.
    int rasterThreads() const;
    // Whether smoothing pays for itself here: always on a GPU; on software GL only with three
    // threads or more, where the edge filter still leaves the frame rate near its target.
    bool smoothingFits() const { return !softwareGl() || rasterThreads() >= 3; }
    const std::string& glRenderer() const;
    bool hasFont() const;  // false when no font loaded; text then draws nothing
    const std::string& fontPath() const;  // the font text draws with; empty when none loaded
    const Camera& camera() const;
    ScreenPoint worldToScreen(Vec3 world) const;
    const FrameStats& stats() const;

    // The last finished frame. Rows bottom-up from (x, y), 4 bytes per pixel. Read it before
    // the window's swap: an edge-filtered frame is read from the window's back buffer.
    bool readPixels(int x, int y, int w, int h, uint8_t* rgba) const;
    // PNG of the whole last frame, top row first as image viewers expect.
    bool screenshot(const std::string& pngPath) const;

private:
    Renderer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bv::gfx
