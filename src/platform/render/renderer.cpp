/*
 * Draws a 3D scene and a 2D interface through OpenGL from calls that are queued first and sent to
 * the GPU at the end of the frame. beginFrame fits the render targets to the window, stores the
 * camera and lighting and empties the queues; the draw calls cull, choose mesh versions and append
 * to CPU lists; endFrame turns the lists into GL draws and copies the result to the window. Meshes
 * and textures live in slot tables addressed by handles, where slot 0 means none. Draw calls
 * outside a beginFrame and endFrame pair do nothing, and the GL context must be current
 * throughout.
 */
#include "platform/render/renderer.h"

#include <sched.h>

#include <epoxy/gl.h>
#include <png.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/render/internal/gl_program.h"
#include "platform/render/glyph_atlas.h"
#include "platform/render/internal/shaders.h"

namespace bv::gfx {

namespace {

// One slot of the mesh table. A zero vao marks the slot as empty, which is what drawMesh and
// destroyMesh test.
struct GpuMesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
    float radius = 0;  // bounding sphere about the local origin
    // Zero means there is no coarse version, since slot 0 is reserved.
    uint32_t coarse = 0;  // slot of a version with fewer triangles, drawn when the mesh looks small
    // Set for the shapes made in create; destroyMesh refuses to free these, so primitive() handles
    // stay usable.
    bool builtin = false;
};

// Curved meshes whose bounding radius covers fewer pixels than this on screen use their coarse version.
constexpr float kCoarseBelowPixels = 24.0f;

// One slot of the texture table; a zero id marks it empty.
struct GpuTexture {
    GLuint id = 0;
    int width = 0, height = 0;
};

// A mesh queued by drawMesh. It holds slot numbers, not GL names, and these are looked up in
// endFrame, so a mesh or pattern drawn in a frame has to stay alive until that frame ends.
struct DrawItem {
    Mat4 model;
    Color color;
    uint32_t mesh;
    float depth;  // along the camera's forward axis
    uint32_t pattern = 0;  // texture slot; 0 for plain colour
    float tile = 1;        // units a repeat of the pattern
};

// What the GPU reads for one mesh: 21 floats, 84 bytes. drawRun sets attributes 2 to 7 from this
// layout, with the matrix at byte 0, the colour at 64 and the tile at 80, so a change here needs
// matching changes there and in the mesh shader.
struct Instance {
    float model[16];
    float color[4];
    float tile;
};

// Uploaded as it stands. Attribute 1 reads x, y, z and radius as one group of four floats, so
// those fields must stay adjacent and in this order; attribute 2 reads opacity.
struct Blob {
    float x, y, z, radius, opacity;
};

// Vertex layout of the interface pass. init maps it to four attributes: x to v, rgba, lx to hh,
// and radius to kind. Each group is read as one vector, so the field order within a group matters.
struct UiVertex {
    float x, y, u, v;
    uint8_t rgba[4];
    float lx, ly, hw, hh;       // position relative to the rect's centre, and its half size
    float radius, outline, kind;
};

// A run of consecutive quads drawn with one image texture. firstQuad counts quads, not vertices or
// indices.
struct UiBatch {
    GLuint texture;
    uint32_t firstQuad, quads;
};

// Values of UiVertex::kind; drawRect passes 0 for a plain or textured rect, and pushQuad takes
// nonzero as a glyph.
constexpr float kGlyphKind = 1.0f;
constexpr float kOutlineKind = 2.0f;

// Clamps before scaling, so out-of-range colours saturate instead of wrapping: 0.5 gives 127.5 and
// rounds to 128, while 1.7 gives 255.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
// The mesh shader's gamma 2 curve.
float linear(float c) { return c * c; }

// Uniform locations of one mesh program. A location is -1 where the program has no such active
// uniform, and GL ignores values set on -1.
struct MeshUniforms {
    GLint viewProj, cameraPos, toSun, sunLight, skyLight, groundLight, fogColor, fog, specular, pattern;
};

// The texture unit patterns are read from (the interface pass uses 0 and 1).
constexpr GLint kPatternUnit = 2;

// A shader source with the pattern switch defined after its version line.
std::string withPattern(const char* source) {
    // GLSL wants the version directive ahead of other code, so the define goes at the start of the
    // second line. A source with no line break gets it at the end.
    std::string s = source;
    size_t eol = s.find('\n');
    s.insert(eol == std::string::npos ? s.size() : eol + 1, shaders::kPatternDefine);
    return s;
}
struct SkyUniforms {
    GLint forward, right, up, tan, zenith, horizon, toSun, sunColor, glow, cameraPos, land, landLight, landPlane, fog,
        landPattern;
};
struct BlobUniforms {
    GLint viewProj, cameraPos, fog, shadowColor;
};
struct UiUniforms {
    GLint screen, image, glyphs;
};

// Both names are Mesa rasterisers that run on the CPU. The answer decides between multisampling
// and the edge filter.
bool isSoftwareRenderer(const std::string& name) {
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos;
}

// Counts as the line loops in drawText and measureText do: "a\nb" is 2 lines, and "a\n" is also 2,
// the last one empty.
int lineCount(std::string_view s) { return 1 + static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// All state behind Renderer: GL objects that last as long as it does, targets tied to the window
// size, and lists refilled each frame.
struct Renderer::Impl {
    Window* window = nullptr;
    RendererDesc desc;

    std::vector<GpuMesh> meshes{1};  // slot 0 stays empty
    // Slots given back by destroyMesh, reused last in, first out. A handle kept after its mesh is
    // destroyed can therefore name a later mesh.
    std::vector<uint32_t> freeMeshes;
    std::vector<GpuTexture> textures{1};
    std::vector<uint32_t> freeTextures;
    MeshId builtins[kPrimitiveCount];
    // One white texel, bound wherever a draw has no texture of its own.
    GLuint white = 0;

    GLuint meshProgram = 0, patternProgram = 0, skyProgram = 0, blobProgram = 0, uiProgram = 0, edgeProgram = 0;
    GLint edgeFrame = -1;
    std::string glRenderer;
    bool software = false;
    bool smoothing = true;
    // Whether multisampling was wanted when the present targets were made; ensureTargets compares
    // it to notice that smoothing was switched.
    bool targetsMultisample = false;
    // The same uniforms looked up in two programs: mu for plain colour, pu for patterned meshes.
    MeshUniforms mu{}, pu{};
    SkyUniforms su{};
    BlobUniforms bu{};
    UiUniforms uu{};

    GLuint instanceVbo = 0;
    // Size of the buffer's storage, not of the data in it. It grows and does not shrink; blobBytes
    // and uiBytes work the same way.
    size_t instanceBytes = 0;
    // Has no attributes. Bound for full-screen passes, because a core profile context draws
    // nothing without a vertex array.
    GLuint emptyVao = 0;
    GLuint blobVao = 0, blobQuad = 0, blobVbo = 0;
    size_t blobBytes = 0;
    GLuint uiVao = 0, uiVbo = 0, uiIbo = 0;
    size_t uiBytes = 0, uiIndexQuads = 0;
    std::vector<uint32_t> quadIndices;

    GlyphAtlas atlas;

    // Where the scene is drawn. Without multisampling sceneFbo is the same framebuffer as
    // resolveFbo, so code that deletes or copies has to compare the two first.
    GLuint sceneFbo = 0, sceneColor = 0, sceneDepth = 0;
    // The single-sample result. Its colour is a texture, not a renderbuffer, so that the edge
    // filter can sample it.
    GLuint resolveFbo = 0, resolveColor = 0, resolveDepth = 0;
    // Size of the targets in pixels, 0 by 0 while there are none; samples is 0 when the targets
    // are not multisampled.
    int fbWidth = 0, fbHeight = 0, samples = 0;
    bool haveFrame = false;
    bool frameInWindow = false;  // the last frame's finished pixels are only in the window

    Camera camera;
    Lighting lighting;
    bool inFrame = false;
    Mat4 viewProj;
    // tanX and tanY are the tangents of half the view angles. cullX and cullY are the matching
    // sqrt(1 + tan²) factors that visible() uses.
    float tanX = 1, tanY = 1, cullX = 1, cullY = 1;
    float unitsPerPixel = 0;  // world size of one pixel at distance 1 along the view axis
    std::vector<DrawItem> opaque, transparent;
    std::vector<Instance> instances;
    std::vector<Blob> blobs;
    // Four vertices for each quad, in drawing order; batches cuts this list into runs.
    std::vector<UiVertex> ui;
    std::vector<UiBatch> batches;
    FrameStats stats;

    ~Impl();
    bool init(std::string* error);
    void destroyTargets();
    void ensureTargets(int w, int h);
    bool visible(Vec3 centre, float radius) const;
    void pushQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, Color c,
                  GLuint texture, float radius, float outline, float kind);
    float lineWidth(std::string_view line, int bucket, float scale);
    void drawScene();
    void drawUi();
};

// Deletes what was created, also after an init that stopped halfway, because names not yet made
// are 0 and are either tested for or ignored by GL. The GL context must still be current.
Renderer::Impl::~Impl() {
    destroyTargets();
    for (GpuMesh& m : meshes) {
        if (m.vao) glDeleteVertexArrays(1, &m.vao);
        if (m.vbo) glDeleteBuffers(1, &m.vbo);
        if (m.ibo) glDeleteBuffers(1, &m.ibo);
    }
    for (GpuTexture& t : textures)
        if (t.id) glDeleteTextures(1, &t.id);
    if (white) glDeleteTextures(1, &white);
    GLuint buffers[] = {instanceVbo, blobQuad, blobVbo, uiVbo, uiIbo};
    glDeleteBuffers(5, buffers);
    GLuint vaos[] = {emptyVao, blobVao, uiVao};
    glDeleteVertexArrays(3, vaos);
    for (GLuint p : {meshProgram, patternProgram, skyProgram, blobProgram, uiProgram, edgeProgram})
        if (p) glDeleteProgram(p);
}

// Builds the programs, looks up their uniforms and sets up the buffers and vertex arrays that last
// for the renderer's life. It fails if a program does not build; a missing font is just reported,
// and text then stays hidden.
bool Renderer::Impl::init(std::string* error) {
    meshProgram = buildProgram(shaders::kMeshVertex, shaders::kMeshFragment, "mesh", error);
    patternProgram = buildProgram(withPattern(shaders::kMeshVertex).c_str(), withPattern(shaders::kMeshFragment).c_str(),
                                  "patterned mesh", error);
    skyProgram = buildProgram(shaders::kSkyVertex, shaders::kSkyFragment, "sky", error);
    blobProgram = buildProgram(shaders::kBlobVertex, shaders::kBlobFragment, "blob shadow", error);
    uiProgram = buildProgram(shaders::kUiVertex, shaders::kUiFragment, "ui", error);
    edgeProgram = buildProgram(shaders::kCopyVertex, shaders::kEdgeFilterFragment, "edge filter", error);
    // Tested after the attempts on all six, before other GL objects are made; the destructor
    // removes the programs that did build.
    if (!meshProgram || !patternProgram || !skyProgram || !blobProgram || !uiProgram || !edgeProgram) return false;
    const GLubyte* name = glGetString(GL_RENDERER);
    // glGetString can return null, which a std::string must not be built from.
    glRenderer = name ? reinterpret_cast<const char*>(name) : "";
    software = isSoftwareRenderer(glRenderer);
    smoothing = desc.smoothing;
    edgeFrame = glGetUniformLocation(edgeProgram, "uFrame");

    auto loc = [](GLuint p, const char* n) { return glGetUniformLocation(p, n); };
    auto meshUniforms = [&](GLuint p) {
        return MeshUniforms{loc(p, "uViewProj"), loc(p, "uCameraPos"), loc(p, "uToSun"),   loc(p, "uSunLight"),
                            loc(p, "uSkyLight"), loc(p, "uGroundLight"), loc(p, "uFogColor"), loc(p, "uFog"),
                            loc(p, "uSpecular"), loc(p, "uPattern")};
    };
    mu = meshUniforms(meshProgram);
    pu = meshUniforms(patternProgram);
    su = {loc(skyProgram, "uForward"), loc(skyProgram, "uRight"), loc(skyProgram, "uUp"),
          loc(skyProgram, "uTan"), loc(skyProgram, "uZenith"), loc(skyProgram, "uHorizon"),
          loc(skyProgram, "uToSun"), loc(skyProgram, "uSunColor"), loc(skyProgram, "uGlow"),
          loc(skyProgram, "uCameraPos"), loc(skyProgram, "uLand"), loc(skyProgram, "uLandLight"),
          loc(skyProgram, "uLandPlane"), loc(skyProgram, "uFog"), loc(skyProgram, "uLandPattern")};
    bu = {loc(blobProgram, "uViewProj"), loc(blobProgram, "uCameraPos"), loc(blobProgram, "uFog"),
          loc(blobProgram, "uShadowColor")};
    uu = {loc(uiProgram, "uScreen"), loc(uiProgram, "uImage"), loc(uiProgram, "uGlyphs")};

    // Gets a name here and no storage; drawScene sizes it at the first frame that has meshes.
    glGenBuffers(1, &instanceVbo);
    glGenVertexArrays(1, &emptyVao);

    glGenVertexArrays(1, &blobVao);
    glBindVertexArray(blobVao);
    glGenBuffers(1, &blobQuad);
    glBindBuffer(GL_ARRAY_BUFFER, blobQuad);
    // A square from -1 to 1 in fan order, shared by the shadows; the position and radius come from
    // the instance data.
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &blobVbo);
    glBindBuffer(GL_ARRAY_BUFFER, blobVbo);
    // Room for 256 shadows of 20 bytes, 5120 bytes, before drawScene has to grow it.
    blobBytes = 256 * sizeof(Blob);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(blobBytes), nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Blob), nullptr);
    // A divisor of 1 moves the attribute on once per shadow instead of once per corner.
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, sizeof(Blob), reinterpret_cast<void*>(offsetof(Blob, opacity)));
    glVertexAttribDivisor(2, 1);

    glGenVertexArrays(1, &uiVao);
    glBindVertexArray(uiVao);
    glGenBuffers(1, &uiVbo);
    glGenBuffers(1, &uiIbo);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    // The index buffer binding is stored in the bound vertex array. drawUi relies on this: binding
    // uiVao is enough to make its index upload reach uiIbo.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo);
    constexpr GLsizei stride = sizeof(UiVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, x)));
    glEnableVertexAttribArray(1);
    // GL_TRUE maps bytes 0 to 255 onto 0 to 1 in the shader, the reverse of toByte.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(offsetof(UiVertex, rgba)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, lx)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(UiVertex, radius)));
    glBindVertexArray(0);

    const uint8_t px[4] = {255, 255, 255, 255};
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // The default minifying filter needs mipmaps, and this texture has none, so without this line
    // it would count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    opaque.reserve(1024);
    transparent.reserve(128);
    instances.reserve(1024);
    blobs.reserve(256);
    ui.reserve(8192);
    batches.reserve(64);

    // The list is in order of preference: the first font that loads ends the loop, and each
    // failure before it is reported with the font tried next.
    for (size_t i = 0; i < desc.fonts.size(); ++i) {
        std::string why;
        if (atlas.load(desc.fonts[i], &why)) break;
        bool last = i + 1 == desc.fonts.size();
        std::string next = last ? "no font is left, so text will not show" : "using " + desc.fonts[i + 1] + " instead";
        std::fprintf(stderr, "render: font %s: %s; %s\n", desc.fonts[i].c_str(), why.c_str(), next.c_str());
    }
    if (desc.fonts.empty()) std::fprintf(stderr, "render: no font given; text will not show\n");
    return true;
}

// Also resets the size and haveFrame, so ensureTargets builds anew and readPixels refuses until
// another frame is finished.
void Renderer::Impl::destroyTargets() {
    // When both names are the same framebuffer it is deleted once, by the next line.
    if (sceneFbo && sceneFbo != resolveFbo) glDeleteFramebuffers(1, &sceneFbo);
    if (resolveFbo) glDeleteFramebuffers(1, &resolveFbo);
    GLuint rbs[] = {sceneColor, sceneDepth, resolveDepth};
    glDeleteRenderbuffers(3, rbs);
    if (resolveColor) glDeleteTextures(1, &resolveColor);
    sceneFbo = sceneColor = sceneDepth = resolveFbo = resolveColor = resolveDepth = 0;
    fbWidth = fbHeight = 0;
    haveFrame = false;
}

// Makes the targets match the window size and the smoothing setting. It runs at every beginFrame
// and returns at once when nothing has changed. For a window without area it leaves no targets,
// and endFrame then draws nothing.
void Renderer::Impl::ensureTargets(int w, int h) {
    // A GPU's multisampled targets come and go with smoothing.
    const bool multisample = smoothing && !software && desc.msaaSamples > 1;
    if (w == fbWidth && h == fbHeight && resolveFbo && multisample == targetsMultisample) return;
    destroyTargets();
    targetsMultisample = multisample;
    if (w <= 0 || h <= 0) return;
    fbWidth = w;
    fbHeight = h;

    glGenTextures(1, &resolveColor);
    glBindTexture(GL_TEXTURE_2D, resolveColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &resolveFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveColor, 0);

    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // The request is cut to what the driver supports: 8 wanted with a limit of 4 gives 4. A result
    // of 1 or less means the plain targets below.
    samples = multisample ? std::min(desc.msaaSamples, static_cast<int>(maxSamples)) : 0;
    if (samples > 1) {
        glGenFramebuffers(1, &sceneFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo);
        glGenRenderbuffers(1, &sceneColor);
        glBindRenderbuffer(GL_RENDERBUFFER, sceneColor);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, sceneColor);
        glGenRenderbuffers(1, &sceneDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth);
        // If the driver rejects the multisampled set, it is taken apart and sceneFbo set to 0,
        // which sends control into the plain path that follows.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glDeleteFramebuffers(1, &sceneFbo);
            GLuint rbs[] = {sceneColor, sceneDepth};
            glDeleteRenderbuffers(2, rbs);
            sceneFbo = sceneColor = sceneDepth = 0;
        }
    }
    // Without multisampling the scene is drawn straight into the resolve framebuffer, which then
    // needs a depth buffer of its own.
    if (!sceneFbo) {
        samples = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo);
        glGenRenderbuffers(1, &resolveDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, resolveDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, resolveDepth);
        sceneFbo = resolveFbo;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Tests a bounding sphere against the view volume, in distances along the camera's axes. It can
// pass a sphere that lies just outside a corner, which costs a needless draw but hides nothing.
bool Renderer::Impl::visible(Vec3 centre, float radius) const {
    Vec3 d = centre - camera.position;
    float z = dot(d, camera.forward());
    if (z + radius < camera.zNear || z - radius > camera.zFar) return false;
    float x = std::fabs(dot(d, camera.right())), y = std::fabs(dot(d, camera.up()));
    // The sideways excess x - z * tanX is measured across the view, not square to the slanted side
    // plane, so the radius is stretched by cullX to match. With tanX 1 and radius 1, a centre at z
    // 10 passes up to x 11.41.
    return x - z * tanX <= radius * cullX && y - z * tanY <= radius * cullY;
}

// Appends one interface quad and extends or starts a batch. A new batch is needed when an image's
// texture differs from the last batch's, so the quads keep the order of the calls and later ones
// cover earlier ones.
void Renderer::Impl::pushQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, Color c,
                              GLuint texture, float radius, float outline, float kind) {
    bool glyph = kind != 0.0f;  // glyphs read the atlas on its own unit, so any batch will do
    // A glyph that opens a batch records white, so plain rects that follow can join it. Text
    // between two plain rects thus leaves them in one batch.
    if (batches.empty() || (!glyph && batches.back().texture != texture))
        batches.push_back({glyph ? white : texture, static_cast<uint32_t>(ui.size() / 4), 0});
    batches.back().quads++;
    // The half size goes into all four corners, while lx and ly run from -hw to hw and -hh to hh;
    // interpolated, they tell the shader where a pixel lies within the rect.
    float hw = (x1 - x0) * 0.5f, hh = (y1 - y0) * 0.5f;
    UiVertex v{};
    v.rgba[0] = toByte(c.r);
    v.rgba[1] = toByte(c.g);
    v.rgba[2] = toByte(c.b);
    v.rgba[3] = toByte(c.a);
    v.hw = hw;
    v.hh = hh;
    v.radius = radius;
    v.outline = outline;
    v.kind = kind;
    auto corner = [&](float x, float y, float u, float vv, float sx, float sy) {
        v.x = x; v.y = y; v.u = u; v.v = vv; v.lx = sx * hw; v.ly = sy * hh;
        ui.push_back(v);
    };
    // Bottom edge takes v1 and the top edge v0: images are stored top row first.
    corner(x0, y0, u0, v1, -1, -1);
    corner(x1, y0, u1, v1, 1, -1);
    corner(x1, y1, u1, v0, 1, 1);
    corner(x0, y1, u0, v0, -1, 1);
    stats.uiQuads++;
}

// Sums advances and kerning in the font's own units and scales once at the end. It must follow the
// same steps as the pen in drawText, or centred and right-aligned lines would be off.
float Renderer::Impl::lineWidth(std::string_view line, int bucket, float scale) {
    int64_t units = 0;
    // -1 stands for no previous glyph, so the first one gets no kerning.
    int prev = -1;
    // No step in the loop header: nextCodepoint moves i on past the bytes it reads.
    for (size_t i = 0; i < line.size();) {
        GlyphAtlas::Glyph g = atlas.glyph(nextCodepoint(line, i), bucket);
        if (prev >= 0) units += atlas.kern(prev, g.index);
        units += g.advance;
        prev = g.index;
    }
    return static_cast<float>(units) * scale;
}

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

// Returns null if the shaders do not build, with the reason left to buildProgram through error.
// The window is kept as a pointer and so has to outlive the renderer.
std::unique_ptr<Renderer> Renderer::create(Window& window, const RendererDesc& desc, std::string* error) {
    std::unique_ptr<Renderer> r(new Renderer());
    r->impl_->window = &window;
    r->impl_->desc = desc;
    if (!r->impl_->init(error)) return nullptr;
    // Stored by position and looked up in primitive() by the enum's value, so the order here must
    // be that of Primitive.
    const MeshData unit[kPrimitiveCount] = {primitives::box(), primitives::cylinder(), primitives::sphere(),
                                            primitives::plane(), primitives::cone(), primitives::torus(),
                                            primitives::wedge(), primitives::capsule()};
    // Low-triangle versions in the same order. An empty entry means the shape has none: the box,
    // plane and wedge are flat-sided and gain nothing.
    const MeshData coarse[kPrimitiveCount] = {{}, primitives::cylinder(0.5f, 1.0f, 12), primitives::sphere(0.5f, 12, 8),
                                              {}, primitives::cone(0.5f, 1.0f, 12), primitives::torus(0.4f, 0.1f, 16, 8),
                                              {}, primitives::capsule(0.25f, 1.0f, 12, 6)};
    for (int i = 0; i < kPrimitiveCount; ++i) {
        MeshId id = r->uploadMesh(unit[i]);
        r->impl_->builtins[i] = id;
        r->impl_->meshes[id.index].builtin = true;
        if (coarse[i].vertices.empty()) continue;
        MeshId low = r->uploadMesh(coarse[i]);
        r->impl_->meshes[low.index].builtin = true;
        // Indexes the table afresh after both uploads, since uploadMesh can grow the vector and
        // move its elements.
        r->impl_->meshes[id.index].coarse = low.index;
    }
    // Makes the targets now, so that width() and height() give the window's size before the first
    // frame.
    window.refreshSize();
    r->impl_->ensureTargets(window.width(), window.height());
    return r;
}

// Copies the mesh into GPU buffers and returns its slot. Without vertices or indices it returns
// the handle that names no mesh, which drawMesh ignores.
MeshId Renderer::uploadMesh(const MeshData& data) {
    if (data.vertices.empty() || data.indices.empty()) return {};
    Impl& d = *impl_;
    GpuMesh m;
    m.indexCount = static_cast<GLsizei>(data.indices.size());
    // Measured once here, so culling needs just the matrix and this number at each draw.
    m.radius = data.boundingRadius();
    glGenVertexArrays(1, &m.vao);
    glBindVertexArray(m.vao);
    glGenBuffers(1, &m.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(Vertex)), data.vertices.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &m.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(uint32_t)),
                 data.indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, normal)));
    // Per-instance model matrix, colour and pattern repeat; pointed into the instance buffer at each draw.
    for (GLuint a = 2; a <= 7; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribDivisor(a, 1);
    }
    glBindVertexArray(0);
    uint32_t slot;
    // Freed slots are used up before the table grows.
    if (!d.freeMeshes.empty()) {
        slot = d.freeMeshes.back();
        d.freeMeshes.pop_back();
        d.meshes[slot] = m;
    } else {
        slot = static_cast<uint32_t>(d.meshes.size());
        d.meshes.push_back(m);
    }
    return {slot};
}

// Ignores empty, unknown and built-in handles. Because the slot is cleared, a second call with the
// same handle stops at the vao test instead of putting the slot on the free list twice.
void Renderer::destroyMesh(MeshId id) {
    Impl& d = *impl_;
    if (!id.valid() || id.index >= d.meshes.size() || !d.meshes[id.index].vao) return;
    GpuMesh& m = d.meshes[id.index];
    if (m.builtin) return;
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    glDeleteBuffers(1, &m.ibo);
    m = {};
    d.freeMeshes.push_back(id.index);
}

MeshId Renderer::primitive(Primitive p) const { return impl_->builtins[static_cast<int>(p)]; }

// Takes tightly packed RGBA rows and returns the handle that names no texture if the size or
// pointer is unusable. The first row lands at v 0, which is why pushQuad gives the lower v to a
// quad's top edge.
TextureId Renderer::createTexture(int width, int height, const uint8_t* rgba, bool smooth, bool repeat) {
    if (width <= 0 || height <= 0 || !rgba) return {};
    Impl& d = *impl_;
    GpuTexture t{0, width, height};
    glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (smooth) {
        glGenerateMipmap(GL_TEXTURE_2D);
        // Repeating textures blend within one mip level, reading 4 texels a sample where full
        // trilinear filtering reads 8.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, repeat ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    } else {
        // No mipmaps are made in this case, so the filter must be one that does not use them.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    uint32_t slot;
    if (!d.freeTextures.empty()) {
        slot = d.freeTextures.back();
        d.freeTextures.pop_back();
        d.textures[slot] = t;
    } else {
        slot = static_cast<uint32_t>(d.textures.size());
        d.textures.push_back(t);
    }
    return {slot};
}

// Reads an image file and uploads it with smooth filtering. On a read failure it returns the empty
// handle and, if error is given, says why.
TextureId Renderer::loadTexture(const std::string& path, std::string* error, bool repeat) {
    int w = 0, h = 0, channels = 0;
    // The last argument makes stb_image return four channels whatever the file holds, as
    // createTexture expects.
    stbi_uc* px = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!px) {
        if (error) *error = "cannot read image " + path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "?");
        return {};
    }
    TextureId id = createTexture(w, h, px, true, repeat);
    // GL has taken its copy by now, so the decoded pixels can go.
    stbi_image_free(px);
    return id;
}

// As with meshes, the cleared slot makes a repeated call harmless. Queued interface quads hold the
// GL name itself, so a texture drawn this frame has to last until endFrame.
void Renderer::destroyTexture(TextureId id) {
    Impl& d = *impl_;
    if (!id.valid() || id.index >= d.textures.size() || !d.textures[id.index].id) return;
    glDeleteTextures(1, &d.textures[id.index].id);
    d.textures[id.index] = {};
    d.freeTextures.push_back(id.index);
}

// Starts a frame from copies of the camera and lighting, so later changes to the caller's objects
// do not reach it. Calling it again without endFrame drops what was queued.
void Renderer::beginFrame(const Camera& camera, const Lighting& lighting) {
    Impl& d = *impl_;
    d.window->refreshSize();
    // Comes first because the aspect ratio and pixel size below are taken from the targets.
    d.ensureTargets(d.window->width(), d.window->height());
    d.camera = camera;
    d.lighting = lighting;
    float ratio = d.fbHeight > 0 ? static_cast<float>(d.fbWidth) / static_cast<float>(d.fbHeight) : 1.0f;
    // Applied right to left: world to view, then view to clip space.
    d.viewProj = projectionMatrix(camera, ratio) * viewMatrix(camera);
    d.tanY = std::tan(camera.fovY * kDeg2Rad * 0.5f);
    d.tanX = d.tanY * ratio;
    d.cullX = std::sqrt(1 + d.tanX * d.tanX);
    d.cullY = std::sqrt(1 + d.tanY * d.tanY);
    // At distance 1 the view is 2 * tanY high. With fovY 60 and 720 rows this is 2 * 0.577 / 720,
    // about 0.0016 units a pixel, and it grows in proportion to depth.
    d.unitsPerPixel = d.fbHeight > 0 ? 2 * d.tanY / static_cast<float>(d.fbHeight) : 0;
    d.opaque.clear();
    d.transparent.clear();
    d.blobs.clear();
    d.ui.clear();
    d.batches.clear();
    d.stats = {};
    d.inFrame = true;
}

// Queues a mesh after culling it and choosing its detail. Alpha below 0.999 sends it to the
// transparent list, which is sorted by depth and drawn one mesh at a time; the rest can share
// instanced draws. A tile of zero or less becomes 1.
void Renderer::drawMesh(MeshId id, const Mat4& model, Color color, TextureId pattern, float tile) {
    Impl& d = *impl_;
    if (!d.inFrame || !id.valid() || id.index >= d.meshes.size()) return;
    const GpuMesh& m = d.meshes[id.index];
    if (!m.vao) return;
    const float* c = model.m;
    // The squared lengths of the matrix's three axes; the largest gives a radius that covers
    // uneven scaling. Scale (1, 2, 3) gives 9, so a local radius of 0.5 becomes 1.5.
    float s2 = std::max({c[0] * c[0] + c[1] * c[1] + c[2] * c[2], c[4] * c[4] + c[5] * c[5] + c[6] * c[6],
                         c[8] * c[8] + c[9] * c[9] + c[10] * c[10]});
    Vec3 centre{c[12], c[13], c[14]};
    if (!d.visible(centre, m.radius * std::sqrt(s2))) {
        d.stats.culled++;
        return;
    }
    float depth = dot(centre - d.camera.position, d.camera.forward());
    uint32_t slot = id.index;
    // Compares the world radius with the size of 24 pixels at this depth. With 0.0016 units a
    // pixel, a radius of 0.5 turns coarse beyond a depth of about 13. A centre behind the camera
    // gives a limit of 0, which keeps the full mesh.
    if (m.coarse && m.radius * std::sqrt(s2) < kCoarseBelowPixels * d.unitsPerPixel * std::max(depth, 0.0f)) {
        slot = m.coarse;
        d.stats.coarse++;
    }
    // A missing or destroyed pattern falls back to slot 0, plain colour.
    uint32_t tex = pattern.valid() && pattern.index < d.textures.size() && d.textures[pattern.index].id ? pattern.index : 0;
    (color.a < 0.999f ? d.transparent : d.opaque).push_back({model, color, slot, depth, tex, tile > 0 ? tile : 1.0f});
    d.stats.meshes++;
}

// Queues a shadow disc if it has size and strength and is in view. Opacity is clamped before the
// scene's shadowStrength is applied: 2.0 at strength 0.4 gives 0.4, not 0.8.
void Renderer::drawBlobShadow(Vec3 p, float radius, float opacity) {
    Impl& d = *impl_;
    if (!d.inFrame || radius <= 0 || opacity <= 0 || !d.visible(p, radius)) return;
    d.blobs.push_back({p.x, p.y, p.z, radius, std::clamp(opacity, 0.0f, 1.0f) * d.lighting.shadowStrength});
    d.stats.blobs++;
}

// Queues a rect whose (x, y) is the lower left corner, as y runs upwards. A texture handle that
// names nothing gives plain colour.
void Renderer::drawRect(float x, float y, float w, float h, Color color, const RectStyle& style) {
    Impl& d = *impl_;
    if (!d.inFrame || w <= 0 || h <= 0) return;
    GLuint tex = d.white;
    if (style.texture.valid() && style.texture.index < d.textures.size() && d.textures[style.texture.index].id)
        tex = d.textures[style.texture.index].id;
    // Limits the radius to half the shorter side, where the corners meet: a 100 by 20 rect takes
    // at most 10.
    float radius = std::clamp(style.cornerRadius, 0.0f, std::min(w, h) * 0.5f);
    d.pushQuad(x, y, x + w, y + h, style.u0, style.v0, style.u1, style.v1, color, tex, radius,
               std::max(style.outline, 0.0f), 0.0f);
}

// Lays text out line by line and queues a quad for each glyph that has a bitmap. Glyphs are
// rasterised in size buckets, so two factors are in use: k scales a bucket's bitmap to the asked
// size, and s scales the font's own units to pixels.
void Renderer::drawText(std::string_view text, float x, float y, float size, Color color, Align align,
                        float outline, Color outlineColor) {
    Impl& d = *impl_;
    if (!d.inFrame || !d.atlas.loaded() || size <= 0 || text.empty()) return;
    int bucket = GlyphAtlas::bucketFor(size);
    float k = size / GlyphAtlas::bucketPixels(bucket);
    float s = d.atlas.scale(size);
    // The font's descent is negative below the baseline; the sign is turned so that both heights
    // add up.
    float ascent = d.atlas.ascent() * s, descent = -d.atlas.descent() * s;
    float lineHeight = ascent + descent + d.atlas.lineGap() * s;
    float blockHeight = static_cast<float>(lineCount(text) - 1) * lineHeight + ascent + descent;
    // Relies on Align being listed in rows of three: Right is 5, giving row 1 and column 2.
    int a = static_cast<int>(align);
    int row = a / 3, col = a % 3;  // row: top, middle, bottom; col: left, centre, right
    // The top edge of the block. With y upwards, a block anchored at its bottom starts a full
    // height above y, and a centred one half a height.
    float top = row == 0 ? y : (row == 1 ? y + blockHeight * 0.5f : y + blockHeight);
    // Converts the outline from screen to bitmap pixels and caps it at what the atlas supports.
    // With k 0.5, an outline of 2 reaches 4 bitmap pixels.
    float reach = std::min(outline / k, GlyphAtlas::kMaxOutline);

    // The outline goes under every letter before any letter is filled.
    for (int pass = reach > 0.01f ? 0 : 1; pass < 2; ++pass) {
        float kind = pass == 0 ? kOutlineKind : kGlyphKind;
        Color c = pass == 0 ? outlineColor : color;
        float baseline = top - ascent;
        size_t start = 0;
        // The <= lets a trailing line break yield its empty last line, in step with lineCount;
        // start then passes the size and the loop ends.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            float pen = x;
            if (col != 0) {
                // Each line is shifted by its own width, so lines of different lengths are aligned
                // one by one.
                float w = d.lineWidth(line, bucket, s);
                pen -= col == 1 ? w * 0.5f : w;
            }
            // Whole-pixel baselines keep the letters of a line level. The unrounded value is
            // carried on, so rounding errors do not add up from line to line.
            float oy = std::round(baseline);
            int prev = -1;
            for (size_t i = 0; i < line.size();) {
                GlyphAtlas::Glyph g = d.atlas.glyph(nextCodepoint(line, i), bucket);
                if (prev >= 0) pen += static_cast<float>(d.atlas.kern(prev, g.index)) * s;
                prev = g.index;
                if (g.bitmap) {
                    // The position is rounded for drawing while pen keeps its fraction, so spacing
                    // errors do not build up along the line.
                    float ox = std::round(pen);
                    float gw = static_cast<float>(g.x1 - g.x0), gh = static_cast<float>(g.y1 - g.y0);
                    float u = static_cast<float>(g.u), v = static_cast<float>(g.v);
                    // Bitmap rows run downwards from the baseline and the screen runs upwards, so
                    // y1 gives the lower edge and y0 the upper. The texture coordinates are atlas
                    // texels, not fractions.
                    d.pushQuad(ox + g.x0 * k, oy - g.y1 * k, ox + g.x1 * k, oy - g.y0 * k, u, v, u + gw, v + gh, c, 0,
                               0, reach, kind);
                }
                pen += static_cast<float>(g.advance) * s;
            }
            baseline -= lineHeight;
            start = end + 1;
        }
    }
}

// Gives the widest line and the height of the block, with the same metrics and line rules as
// drawText so that layouts agree. An outline is not counted. Without a font, text or positive size
// the result is zero.
Vec2 Renderer::measureText(std::string_view text, float size) {
    Impl& d = *impl_;
    if (!d.atlas.loaded() || size <= 0 || text.empty()) return {};
    int bucket = GlyphAtlas::bucketFor(size);
    float s = d.atlas.scale(size);
    float ascent = d.atlas.ascent() * s, descent = -d.atlas.descent() * s;
    float lineHeight = ascent + descent + d.atlas.lineGap() * s;
    float width = 0;
    size_t start = 0;
    int lines = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        width = std::max(width, d.lineWidth(text.substr(start, end - start), bucket, s));
        ++lines;
        start = end + 1;
    }
    // Line height, gap included, applies between lines; the last one adds just its ascent and
    // descent.
    return {width, static_cast<float>(lines - 1) * lineHeight + ascent + descent};
}

// Draws the queued world into sceneFbo: opaque meshes, sky, shadows, then transparent meshes. It
// leaves sceneFbo and the viewport bound, which drawUi relies on when the interface goes into the
// same target.
void Renderer::Impl::drawScene() {
    const Lighting& L = lighting;
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo);
    glViewport(0, 0, fbWidth, fbHeight);
    // Scissor and write masks also limit glClear. The depth mask matters most, as the previous
    // frame ended with depth writes off and the depth buffer would not be cleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(L.horizonColor.r, L.horizonColor.g, L.horizonColor.b, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    Vec3 toSun = (-L.sunDirection).normalized();
    // A zero sun direction has no opposite to point at, so the light comes from straight above.
    if (toSun.sqrMagnitude() == 0) toSun = Vec3::up();
    Vec3 sun{linear(L.sunColor.r) * L.sunIntensity, linear(L.sunColor.g) * L.sunIntensity,
             linear(L.sunColor.b) * L.sunIntensity};
    Vec3 fog{L.fogStart, L.fogEnd, std::clamp(L.fogMax, 0.0f, 1.0f)};

    // Opaque meshes grouped by pattern and mesh (one instanced draw each), near to far within a group.
    std::sort(opaque.begin(), opaque.end(), [](const DrawItem& a, const DrawItem& b) {
        // Pattern ranks above mesh because changing it costs a program or texture switch. Pattern
        // 0 sorts first, so plain meshes are drawn before patterned ones.
        if (a.pattern != b.pattern) return a.pattern < b.pattern;
        return a.mesh != b.mesh ? a.mesh < b.mesh : a.depth < b.depth;
    });
    // Far to near, so that each blend falls on what lies behind it.
    std::sort(transparent.begin(), transparent.end(),
              [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
    // Built after both sorts, opaque first: item i of the transparent list is then instance
    // opaque.size() + i, which the last loop counts on.
    instances.clear();
    for (const auto* list : {&opaque, &transparent})
        for (const DrawItem& it : *list) {
            Instance in;
            std::memcpy(in.model, it.model.m, sizeof(in.model));
            in.color[0] = it.color.r;
            in.color[1] = it.color.g;
            in.color[2] = it.color.b;
            in.color[3] = it.color.a;
            in.tile = it.tile;
            instances.push_back(in);
        }
    if (!instances.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
        size_t bytes = instances.size() * sizeof(Instance);
        // Grows at least twofold, so a slowly rising count seldom reallocates: 100 meshes take
        // 8400 bytes, and 101 then raise it to 16800.
        if (bytes > instanceBytes) instanceBytes = std::max(bytes, instanceBytes * 2);
        // Passing null gives the buffer fresh storage, so the driver need not wait for draws that
        // still read the last frame's data.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instanceBytes), nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), instances.data());
    }

    // Uniform values belong to a program, so both mesh programs get the full set even if one goes
    // unused this frame.
    for (GLuint program : {meshProgram, patternProgram}) {
        const MeshUniforms& u = program == meshProgram ? mu : pu;
        glUseProgram(program);
        glUniformMatrix4fv(u.viewProj, 1, GL_FALSE, viewProj.m);
        glUniform3f(u.cameraPos, camera.position.x, camera.position.y, camera.position.z);
        glUniform3f(u.toSun, toSun.x, toSun.y, toSun.z);
        glUniform3f(u.sunLight, sun.x, sun.y, sun.z);
        glUniform3f(u.skyLight, linear(L.skyColor.r) * L.ambient, linear(L.skyColor.g) * L.ambient,
                    linear(L.skyColor.b) * L.ambient);
        glUniform3f(u.groundLight, linear(L.groundColor.r) * L.ambient, linear(L.groundColor.g) * L.ambient,
                    linear(L.groundColor.b) * L.ambient);
        glUniform3f(u.fogColor, L.horizonColor.r, L.horizonColor.g, L.horizonColor.b);
        glUniform3f(u.fog, fog.x, fog.y, fog.z);
        glUniform1f(u.specular, L.specular);
        if (u.pattern >= 0) glUniform1i(u.pattern, kPatternUnit);
    }

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);  // see camera.h: the view flips handedness
    glDisable(GL_BLEND);
    glDisable(GL_POLYGON_OFFSET_FILL);

    // The program and pattern of the runs drawn so far; switched only where they change.
    uint32_t boundPattern = ~0u;
    // Between two patterned runs just the texture changes; the program is switched when a run goes
    // to or from plain colour, or after a reset to ~0u.
    auto usePattern = [&](uint32_t pattern) {
        if (pattern == boundPattern) return;
        if (pattern == 0 || boundPattern == 0 || boundPattern == ~0u) glUseProgram(pattern ? patternProgram : meshProgram);
        if (pattern) {
            glActiveTexture(GL_TEXTURE0 + kPatternUnit);
            glBindTexture(GL_TEXTURE_2D, textures[pattern].id);
            // Returns to unit 0, where the other texture binds in this code expect to work.
            glActiveTexture(GL_TEXTURE0);
        }
        boundPattern = pattern;
    };
    // Draws count instances starting at first, all with one mesh and pattern.
    auto drawRun = [&](size_t first, size_t count, uint32_t meshIndex, uint32_t pattern) {
        usePattern(pattern);
        const GpuMesh& m = meshes[meshIndex];
        glBindVertexArray(m.vao);
        glBindBuffer(GL_ARRAY_BUFFER, instanceVbo);
        // The start is reached by moving the attribute pointers: with first at 3, they begin at
        // byte 252. The instance buffer has to be bound before the pointers are set, as each one
        // records the current buffer.
        size_t base = first * sizeof(Instance);
        for (GLuint c = 0; c < 4; ++c)
            glVertexAttribPointer(2 + c, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                                  reinterpret_cast<void*>(base + c * 4 * sizeof(float)));
        glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                              reinterpret_cast<void*>(base + offsetof(Instance, color)));
        glVertexAttribPointer(7, 1, GL_FLOAT, GL_FALSE, sizeof(Instance),
                              reinterpret_cast<void*>(base + offsetof(Instance, tile)));
        glDrawElementsInstanced(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(count));
        stats.drawCalls++;
    };
    for (size_t i = 0; i < opaque.size();) {
        // Finds the end of a run of equal mesh and pattern, which the sort has made adjacent.
        // Meshes 1, 1, 2 make two draws.
        size_t j = i;
        while (j < opaque.size() && opaque[j].mesh == opaque[i].mesh && opaque[j].pattern == opaque[i].pattern) ++j;
        drawRun(i, j - i, opaque[i].mesh, opaque[i].pattern);
        i = j;
    }

    // Sky where nothing was drawn.
    glDepthMask(GL_FALSE);
    // Depth writes, switched off just above, stay off for the rest of this method: shadows and
    // transparent meshes are hidden by opaque ones but do not hide each other.
    glDisable(GL_CULL_FACE);
    glUseProgram(skyProgram);
    Vec3 f = camera.forward(), r = camera.right(), u = camera.up();
    glUniform3f(su.forward, f.x, f.y, f.z);
    glUniform3f(su.right, r.x, r.y, r.z);
    glUniform3f(su.up, u.x, u.y, u.z);
    glUniform2f(su.tan, tanX, tanY);
    glUniform3f(su.zenith, L.skyColor.r, L.skyColor.g, L.skyColor.b);
    glUniform3f(su.horizon, L.horizonColor.r, L.horizonColor.g, L.horizonColor.b);
    glUniform3f(su.toSun, toSun.x, toSun.y, toSun.z);
    glUniform3f(su.sunColor, L.sunColor.r, L.sunColor.g, L.sunColor.b);
    glUniform1f(su.glow, std::max(L.sunGlow, 0.0f));
    glUniform3f(su.cameraPos, camera.position.x, camera.position.y, camera.position.z);
    glUniform4f(su.land, L.landColor.r, L.landColor.g, L.landColor.b, L.landColor.a);
    // The share of sunlight that falls on level ground: a sun 30 degrees up gives 0.5, and one
    // below the horizon gives none.
    float upLight = std::max(toSun.y, 0.0f);
    glUniform3f(su.landLight, linear(L.skyColor.r) * L.ambient + sun.x * upLight,
                linear(L.skyColor.g) * L.ambient + sun.y * upLight, linear(L.skyColor.b) * L.ambient + sun.z * upLight);
    glUniform2f(su.landPlane, L.landLevel, L.landTile > 0 ? L.landTile : 1.0f);
    glUniform3f(su.fog, fog.x, fog.y, fog.z);
    glUniform1i(su.landPattern, kPatternUnit);
    glActiveTexture(GL_TEXTURE0 + kPatternUnit);
    bool landTexture = L.landPattern.valid() && L.landPattern.index < textures.size() && textures[L.landPattern.index].id;
    // With no land pattern the white texel is bound, so the shader does not sample a pattern left
    // over from the meshes.
    glBindTexture(GL_TEXTURE_2D, landTexture ? textures[L.landPattern.index].id : white);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    stats.drawCalls++;

    glEnable(GL_BLEND);
    // Colour blends by source alpha; the zero and one factors leave the target's own alpha
    // unchanged.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    if (!blobs.empty()) {
        glUseProgram(blobProgram);
        glUniformMatrix4fv(bu.viewProj, 1, GL_FALSE, viewProj.m);
        glUniform3f(bu.cameraPos, camera.position.x, camera.position.y, camera.position.z);
        glUniform3f(bu.fog, fog.x, fog.y, fog.z);
        glUniform3f(bu.shadowColor, L.shadowColor.r, L.shadowColor.g, L.shadowColor.b);
        glBindVertexArray(blobVao);
        glBindBuffer(GL_ARRAY_BUFFER, blobVbo);
        size_t bytes = blobs.size() * sizeof(Blob);
        if (bytes > blobBytes) blobBytes = std::max(bytes, blobBytes * 2);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(blobBytes), nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), blobs.data());
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Pulls the discs slightly towards the camera in depth, so that they do not flicker
        // against the ground they lie on.
        glPolygonOffset(-2.0f, -2.0f);
        glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, static_cast<GLsizei>(blobs.size()));
        glDisable(GL_POLYGON_OFFSET_FILL);
        stats.drawCalls++;
    }

    if (!transparent.empty()) {
        boundPattern = ~0u;  // the sky and the shadows took the program
        glEnable(GL_CULL_FACE);
        // One draw each, even for equal meshes in a row, in the sorted order.
        for (size_t i = 0; i < transparent.size(); ++i)
            drawRun(opaque.size() + i, 1, transparent[i].mesh, transparent[i].pattern);
    }
    glBindVertexArray(0);
}

// Draws the queued quads into whichever framebuffer and viewport the caller has bound, which is
// how endFrame chooses between the scene target and the window.
void Renderer::Impl::drawUi() {
    if (ui.empty()) return;
    // Done here because drawText and measureText ask the atlas for glyphs while the frame is being
    // built.
    atlas.upload();
    size_t quads = ui.size() / 4;
    glBindVertexArray(uiVao);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    size_t bytes = ui.size() * sizeof(UiVertex);
    if (bytes > uiBytes) uiBytes = std::max(bytes, uiBytes * 2);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uiBytes), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), ui.data());
    // The indices do not depend on the frame's content, so they are rebuilt just when there are
    // more quads than before.
    if (quads > uiIndexQuads) {
        uiIndexQuads = std::max(quads, uiIndexQuads * 2);
        quadIndices.resize(uiIndexQuads * 6);
        for (uint32_t q = 0; q < uiIndexQuads; ++q) {
            // Two triangles that share the first and third corner: quad 1 gives 4, 5, 6 and 4, 6,
            // 7.
            const uint32_t b = q * 4, pattern[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
            std::copy(pattern, pattern + 6, &quadIndices[q * 6]);
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(quadIndices.size() * sizeof(uint32_t)),
                     quadIndices.data(), GL_STATIC_DRAW);
    }

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    glUseProgram(uiProgram);
    glUniform2f(uu.screen, static_cast<float>(fbWidth), static_cast<float>(fbHeight));
    glUniform1i(uu.image, 0);
    glUniform1i(uu.glyphs, 1);
    glActiveTexture(GL_TEXTURE1);
    // White takes the place of the atlas while it has no texture.
    glBindTexture(GL_TEXTURE_2D, atlas.texture() ? atlas.texture() : white);
    glActiveTexture(GL_TEXTURE0);
    // Batches keep the order of the calls, as there is no depth test to sort overlaps. The offset
    // is in bytes: a batch starting at quad 3 begins at 3 * 6 * 4 = 72.
    for (const UiBatch& b : batches) {
        glBindTexture(GL_TEXTURE_2D, b.texture);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.quads * 6), GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(static_cast<size_t>(b.firstQuad) * 6 * sizeof(uint32_t)));
        stats.drawCalls++;
    }
    glBindVertexArray(0);
}

// Draws what was queued and brings it to the window; swapping the buffers is not done here.
// Without a matching beginFrame it does nothing.
void Renderer::endFrame() {
    Impl& d = *impl_;
    if (!d.inFrame) return;
    d.inFrame = false;
    // No targets exist while the window has no area.
    if (!d.resolveFbo) return;
    d.drawScene();
    int w = d.fbWidth, h = d.fbHeight;
    // On a software rasteriser the world goes to the window through the edge filter, in place
    // of the plain copy, so smoothing costs only the filter's extra reads; the interface is
    // then drawn over it in the window, unfiltered (its rects and letters are smooth already),
    // and reads of the frame come from the window's back buffer.
    const bool filter = d.smoothing && d.software;
    if (filter) {
        glDisable(GL_BLEND);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glUseProgram(d.edgeProgram);
        glUniform1i(d.edgeFrame, 0);
        glActiveTexture(GL_TEXTURE0);
        // Multisampling is off on a software rasteriser, so the scene was drawn straight into this
        // texture and needs no resolve first.
        glBindTexture(GL_TEXTURE_2D, d.resolveColor);
        glBindVertexArray(d.emptyVao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        d.stats.drawCalls++;
        d.drawUi();
        glDisable(GL_BLEND);
    } else {
        // drawScene has left sceneFbo bound, so the interface lands on top of the world there and
        // is included in the copies below.
        d.drawUi();
        glDisable(GL_BLEND);
        // Averages the samples into the single-sample target. Going through it, instead of
        // straight to the window, keeps a copy that readPixels can use later.
        if (d.sceneFbo != d.resolveFbo) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, d.sceneFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.resolveFbo);
            glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, d.resolveFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    d.haveFrame = true;
    // Tells readPixels where the finished picture is, since with the filter resolveColor holds the
    // world without smoothing or interface.
    d.frameInWindow = filter;
}

int Renderer::width() const { return impl_->fbWidth; }
int Renderer::height() const { return impl_->fbHeight; }
int Renderer::msaaSamples() const { return impl_->samples; }
bool Renderer::smoothing() const { return impl_->smoothing; }
bool Renderer::softwareGl() const { return impl_->software; }
// Gives the number of CPU threads the software rasteriser can use, or 0 on a GPU. LP_NUM_THREADS,
// which Mesa's llvmpipe reads, comes first; then the CPUs this thread may run on; then the
// machine's count.
int Renderer::rasterThreads() const {
    if (!impl_->software) return 0;
    if (const char* env = std::getenv("LP_NUM_THREADS")) {
        char* end = nullptr;
        long n = std::strtol(env, &end, 10);
        // Needs at least one digit and no negative value: "4" gives 4, "abc" and "-1" fall through
        // to the CPU count, and 5000 is cut to 1024.
        if (end != env && n >= 0) return int(std::min(n, 1024L));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}
const std::string& Renderer::glRenderer() const { return impl_->glRenderer; }

// Reports what is in effect, not what was asked for: a GPU whose targets ended up with a single
// sample gives None even with smoothing on.
AntiAliasing Renderer::antiAliasing() const {
    const Impl& d = *impl_;
    if (!d.smoothing) return AntiAliasing::None;
    if (d.software) return AntiAliasing::EdgeFilter;
    return d.samples > 1 ? AntiAliasing::Multisample : AntiAliasing::None;
}

// Just stores the choice. Multisampled targets are remade at the next beginFrame, so on a GPU
// antiAliasing() can report None until then after switching on; the edge filter follows the
// setting at the next endFrame.
void Renderer::setSmoothing(bool on) {
    Impl& d = *impl_;
    if (d.smoothing == on) return;
    d.smoothing = on;
}
bool Renderer::hasFont() const { return impl_->atlas.loaded(); }
const std::string& Renderer::fontPath() const { return impl_->atlas.name(); }
const Camera& Renderer::camera() const { return impl_->camera; }
const FrameStats& Renderer::stats() const { return impl_->stats; }

// Uses the camera and size stored by the last beginFrame.
ScreenPoint Renderer::worldToScreen(Vec3 world) const {
    return gfx::worldToScreen(impl_->camera, world, impl_->fbWidth, impl_->fbHeight);
}

// Copies a rectangle of the last finished frame as RGBA, with rows from the bottom up as GL stores
// them. It refuses when no frame is available or the rectangle leaves the targets; rgba must hold
// w * h * 4 bytes.
bool Renderer::readPixels(int x, int y, int w, int h, uint8_t* rgba) const {
    const Impl& d = *impl_;
    if (!d.haveFrame || !rgba || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > d.fbWidth || y + h > d.fbHeight)
        return false;
    // The count is limited because a lost context may go on reporting errors without end.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }  // errors left by earlier calls are not this read's
    // A filtered frame is read from the window's back buffer, so the read should come before the
    // buffers are swapped; GL does not promise that content afterwards.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.frameInWindow ? 0 : d.resolveFbo);
    glReadBuffer(d.frameInWindow ? GL_BACK : GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

namespace {

// An RGB PNG of `rgba` (rows bottom-up, the alpha bytes dropped) by libpng, deflated at zlib's
// fastest level with the Sub filter: a frame of flat shading packs nearly as small as at the
// default level, in a fraction of the time.
bool writePng(const std::string& path, int w, int h, const uint8_t* rgba) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Created before setjmp, so that a jump back from a libpng error does not skip its destructor.
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    bool ok = png && info;
    // setjmp returns 0 the first time and control goes on to the writing branch. An error inside
    // libpng jumps back here with a nonzero value, and the cleanup below still runs.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;  // libpng's errors land here
    else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, Z_BEST_SPEED);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png, info);
        png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows hold RGBA; the file RGB
        const size_t row = static_cast<size_t>(w) * 4;
        for (int y = 0; y < h; ++y)  // the file's first row is the top of the screen
            rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgba + static_cast<size_t>(h - 1 - y) * row);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // Closing comes first in the expression so that it happens even after a failure. Its result
    // counts because buffered data may not reach the disk until then.
    ok = std::fclose(f) == 0 && ok;
    // Leaves no half-written image behind.
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

// Saves the last finished frame as a PNG. It returns false when there are no targets, no frame to
// read or the file cannot be written.
bool Renderer::screenshot(const std::string& path) const {
    int w = impl_->fbWidth, h = impl_->fbHeight;
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    if (px.empty() || !readPixels(0, 0, w, h, px.data())) return false;
    return writePng(path, w, h, px.data());
}

}  // namespace bv::gfx
