#pragma once
// What a scene shows: meshes, cameras and the sun, as components. They hold data only and
// work headless; the render system (installRenderer) draws them when a window exists.
//
// Space: y up, z forward, x right; angles in degrees. Screen points are pixels from the
// lower-left corner of the window.
#include <string>

#include "platform/core/reflect.h"

namespace bv {

class Engine;
namespace gfx {
class Window;
class Renderer;
}  // namespace gfx

// The shapes a MeshRenderer can show, each centred on its local origin and 1 unit in size.
enum class MeshShape : int { Box, Cylinder, Sphere, Plane, Cone, Torus, Wedge, Capsule, Count };
// "box", "cylinder", "sphere", "plane", "cone", "torus", "wedge", "capsule"; false when unknown.
bool meshShapeFromName(std::string_view name, MeshShape& out);

// A coloured primitive drawn at its object's world pose.
class MeshRenderer : public Component {
    BV_COMPONENT(MeshRenderer)
    static void describe(TypeBuilder<MeshRenderer>& t);
    std::string mesh = "box";  // one of the MeshShape names
    Color color{1, 1, 1, 1};   // alpha below 1 draws see-through
    Vec3 size{1, 1, 1};        // units, on top of the object's scale
    Vec3 offset;               // units, in the object's frame (scaled with it)
    Vec3 rotation;             // extra tilt of the mesh in the object's frame, Euler degrees
    bool castShadow = true;    // a soft blob on the ground below it
    float shadowRadius = 0;    // units; 0 takes half the mesh's footprint
    bool visible = true;
    // A PNG in assets/textures ("tiles" or "tiles.png") that repeats over the mesh and tints
    // its colour, one repeat every `tile` units of the world; empty for plain colour.
    std::string texture;
    float tile = 2;

    // The shape named by `mesh`; re-read when the name changes. Box when unknown.
    MeshShape shape() const;
    // The mesh's world matrix: object pose, then offset, rotation and size.
    Mat4 worldMatrix() const;
    void onLoad() override;

private:
    mutable std::string resolvedName_;
    mutable MeshShape shape_ = MeshShape::Box;
};

// A point of view. The first active main camera of the scene is the one drawn.
class Camera : public Component {
    BV_COMPONENT(Camera)
    static void describe(TypeBuilder<Camera>& t);
    // Degrees across the screen's height; on a portrait screen, across its width instead, so a
    // phone held upright sees as much of the arena to the sides as one held sideways sees up and down.
    float fieldOfView = 60;
    float nearClip = 0.1f;   // units
    float farClip = 500;     // units
    bool isMain = true;
    // Sky colour at the zenith and colour of the horizon and fog. Alpha 0 (the default)
    // leaves the scene's sky as it is (see docs/rendering.md).
    Color background{0.38f, 0.62f, 0.92f, 0};
    Color horizon{0.80f, 0.88f, 0.96f, 0};
    float fogStart = -1;  // units from the camera; negative leaves the scene's value
    float fogEnd = -1;
    // Land to the horizon below the sky (Lighting::landColor): its colour (alpha 0, the default,
    // for none), its height, and a pattern from assets/textures repeating every landTile units.
    Color land{0.55f, 0.50f, 0.44f, 0};
    float landLevel = 0;
    std::string landTexture;
    float landTile = 8;

    // The first active and enabled camera with isMain in the current scene, or null.
    static Camera* main();

    // The vertical field of view, degrees, on a screen `aspect` (width / height) wide.
    float verticalFieldOfView(float aspect) const;

    // Pixels from the lower-left corner of the screen (Device screen size) and, in z, the
    // distance in front of the camera (negative behind it).
    Vec3 worldToScreenPoint(Vec3 world) const;
    // Unit direction of the ray from the camera through a screen point.
    Vec3 screenPointToRay(Vec2 screen) const;

    void onEnable() override;
    void onDisable() override;
    ~Camera() override;
};

// Moves its object (a Camera's) behind and above `target`, smoothed, looking slightly ahead
// of it. Runs after all frame updates, so it sees where the karts ended the frame.
class FollowCamera : public Component {
    BV_COMPONENT(FollowCamera)
    static void describe(TypeBuilder<FollowCamera>& t);
    GameObject* target = nullptr;
    std::string targetName = "KartClassic_Player";  // looked up at start when `target` is unset
    Vec3 offset{0, 6, -9};   // units, in the target's heading frame (yaw only)
    float smoothing = 5;     // 1/s; higher follows more tightly, 0 snaps
    float maxTurnRate = 120; // degrees a second the view may turn about the kart at most; 0 for no bound
    float lookAhead = 2;     // units ahead of the target along its heading
    float lookHeight = 1;    // units above the target's origin
    float snapDistance = 30; // units; a target that jumps farther (a respawn) is not chased

    // Puts the camera at its resting place behind the target at once.
    void snap();
    void onStart() override;
    void afterUpdate() override;
    bool posesForView() const override { return true; }

private:
    Vec3 heading_{0, 0, 1};
    float yaw_ = 0;  // degrees about up, of heading_
    bool placed_ = false;
};

// The sun: travels along its object's forward axis.
class DirectionalLight : public Component {
    BV_COMPONENT(DirectionalLight)
    static void describe(TypeBuilder<DirectionalLight>& t);
    Color color{1.0f, 0.96f, 0.88f, 1};
    float intensity = 1;
    // Light bounced up from the ground; alpha is the strength of all sky and ground light
    // (about 0.9 for a sunny arena). Alpha 0 leaves the scene's ambient light as it is.
    Color ambient{0.55f, 0.50f, 0.44f, 0};
    float shadowStrength = 0.6f;  // opacity of blob shadows at their centre, 0..1

    // First active light of the current scene, or null.
    static DirectionalLight* main();
    void onEnable() override;
    void onDisable() override;
    ~DirectionalLight() override;
};

// Saves the next frame the window shows as a PNG file (at the end of that frame). Does
// nothing in headless runs; returns false then.
bool requestScreenCapture(const std::string& pngPath);
// Whether the last requested capture was written (known from the frame after the request).
bool lastScreenCaptureSucceeded();

// Registers the visual, effect and animation component types with the scene loader.
void registerRenderTypes();

// Makes every scene created after this call draw into `renderer` (and adds the render
// system to the engine's current scene, if any). The window and renderer must outlive the
// engine's scenes. Sets Device::headless to false and the screen size to the window's.
void installRenderer(Engine& e, gfx::Window& window, gfx::Renderer& renderer);
// Undoes installRenderer for scenes made after the call (the renderer is going away).
void uninstallRenderer(Engine& e);

}  // namespace bv
