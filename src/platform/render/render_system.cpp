// The render system: one per scene while a window exists. After all frame updates it draws
// the scene's meshes, blob shadows and particles from the main camera, then every canvas,
// world-space labels and the immediate-mode interface pass, into the installed renderer.
#include "platform/render/render_system.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/engine.h"
#include "platform/core/loader.h"
#include "platform/core/log.h"
#include "platform/core/ui.h"
#include "platform/render/effects.h"
#include "platform/render/renderer.h"
#include "platform/render/visual.h"
#include "platform/render/window.h"

namespace bv {
namespace {

// Process-wide link between the engine and the installed renderer. The pointers are borrowed:
// `installRenderer` sets them and `uninstallRenderer` clears them, and a null `renderer` makes
// every draw and capture request a no-op.
struct Context {
    gfx::Window* window = nullptr;
    gfx::Renderer* renderer = nullptr;
    std::string capturePath;
    bool capture = false;
    bool captureOk = false;
};
Context& ctx() {
    static Context c;
    return c;
}

// Scales brightness only, leaving alpha alone. Nothing is clamped, so a `k` above 1 can push
// channels past 1.
Color tint(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
// Multiplies the existing alpha by `a` instead of replacing it, so successive fades combine.
Color withAlpha(Color c, float a) { return {c.r, c.g, c.b, c.a * a}; }

// Where a text block's anchor sits in its rect, and how it aligns there.
void textAnchor(TextAlign a, const Rect& r, float& x, float& y, gfx::Align& g) {
    // Relies on TextAlign being numbered row by row from the upper left, three to a row. Value 5
    // gives col 2, row 1: the right edge at mid height, with Align::Right. Screen y grows upward,
    // so the upper row sits at r.y + r.h.
    int col = int(a) % 3, row = int(a) / 3;  // row 0 upper, 1 middle, 2 lower
    x = col == 0 ? r.x : col == 1 ? r.x + r.w * 0.5f : r.x + r.w;
    y = row == 0 ? r.y + r.h : row == 1 ? r.y + r.h * 0.5f : r.y;
    static constexpr gfx::Align table[3][3] = {
        {gfx::Align::TopLeft, gfx::Align::Top, gfx::Align::TopRight},
        {gfx::Align::Left, gfx::Align::Center, gfx::Align::Right},
        {gfx::Align::BottomLeft, gfx::Align::Bottom, gfx::Align::BottomRight}};
    g = table[row][col];
}

// Mat4 stores its columns one after another, four floats each; the fourth is dropped. For a world
// matrix, columns 0 to 2 are the scaled axes and column 3 is the position.
Vec3 column(const Mat4& m, int c) { return {m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]}; }

// Adapter that lets scene code draw through InterfacePass without seeing the renderer. `draw`
// makes one on the stack each frame, so nobody may keep a reference to it after the pass.
class InterfaceLabels final : public InterfacePass {
public:
    explicit InterfaceLabels(gfx::Renderer& r) : r_(r) {}
    void label(const Rect& rect, std::string_view text, int fontSize, Color color) override {
        if (fontSize <= 0 || text.empty()) return;
        r_.drawText(text, rect.x, rect.y + rect.h, float(fontSize), color, gfx::Align::TopLeft, 1.5f);
    }
    void text(const Rect& rect, std::string_view text, float pixelSize, Color color, TextAlign align,
              bool outline) override {
        if (pixelSize <= 0 || text.empty() || color.a <= 0) return;
        float x, y;
        gfx::Align a;
        textAnchor(align, rect, x, y, a);
        // The outline's alpha follows the text's, so a fading label loses both together.
        r_.drawText(text, x, y, pixelSize, color, a, outline ? 1.5f : 0.0f, {0.04f, 0.05f, 0.09f, 0.85f * color.a});
    }
    void rect(const Rect& rect, Color color, float cornerRadius, float outline) override {
        if (color.a <= 0) return;
        gfx::RectStyle st;
        st.cornerRadius = cornerRadius;
        st.outline = outline;
        r_.drawRect(rect.x, rect.y, rect.w, rect.h, color, st);
    }
    bool project(Vec3 world, Vec3& screen) const override {
        gfx::ScreenPoint p = r_.worldToScreen(world);
        screen = {p.x, p.y, p.depth};
        return true;
    }

private:
    gfx::Renderer& r_;
};

}  // namespace

class RenderSystem final : public SceneSystem {
public:
    // The reserved capacity outlives each frame, because `draw` only clears these lists; a scene
    // within these sizes collects its objects without allocating.
    explicit RenderSystem(Scene& scene) : scene_(scene) {
        meshes_.reserve(1024);
        casters_.reserve(512);
        receivers_.reserve(256);
        particles_.reserve(128);
        canvases_.reserve(16);
        worldLabels_.reserve(64);
        readSettings();
    }

    // Reads the settings again, so that values changed since construction take effect.
    void scenePrepared() override { readSettings(); }

    void afterFrame() override {
        Context& c = ctx();
        if (!c.renderer) return;
        draw(*c.renderer);
        if (c.capture) {
            // The flag is cleared before the attempt, so one request gives one try even when
            // writing fails. The capture comes after `draw`, so it shows the frame just finished.
            c.capture = false;
            c.captureOk = c.renderer->screenshot(c.capturePath);
            if (!c.captureOk) log::warnAlways("screenshot: could not write " + c.capturePath);
        }
    }

private:
    struct MeshItem {
        MeshRenderer* mesh;
        GameObject* root;  // the scene root it hangs under
    };
    // A mesh that throws a blob shadow: its world centre, the blob radius before height widens it,
    // and the height of its underside.
    struct Caster {
        Vec3 centre;
        float radius, bottom;
        GameObject* root;
    };
    // A surface that can take shadows, reduced to an axis-aligned footprint in xz and a single
    // height. A rotated piece therefore counts with its whole bounding rectangle.
    struct Receiver {
        float minX, maxX, minZ, maxZ, top;
        GameObject* root;  // null: takes every shadow
    };

    void readSettings() {
        // Starts from the defaults, so keys missing from the scene, or removed since the last
        // read, fall back instead of keeping old values.
        base_ = gfx::Lighting{};
        groundLevel_ = 0;
        const nlohmann::json& s = scene_.settings();
        // The `contains` tests matter: the JSON here is const, and looking up a missing key with
        // [] on a const object is undefined.
        if (!s.is_object() || !s.contains("render")) return;
        const nlohmann::json& r = s["render"];
        try {
            auto colour = [&](const char* key, Color& out) {
                if (r.contains(key)) readField(out, r[key]);
            };
            auto number = [&](const char* key, float& out) {
                if (r.contains(key)) readField(out, r[key]);
            };
            colour("sky", base_.skyColor);
            colour("horizon", base_.horizonColor);
            colour("ground", base_.groundColor);
            colour("sunColor", base_.sunColor);
            colour("shadowColor", base_.shadowColor);
            if (r.contains("sunDirection")) readField(base_.sunDirection, r["sunDirection"]);
            number("sunIntensity", base_.sunIntensity);
            number("ambient", base_.ambient);
            number("fogStart", base_.fogStart);
            number("fogEnd", base_.fogEnd);
            number("fogMax", base_.fogMax);
            number("sunGlow", base_.sunGlow);
            number("shadowStrength", base_.shadowStrength);
            number("groundLevel", groundLevel_);
        } catch (const std::exception& e) {
            // One bad value ends the reading: fields read before it keep the scene's values, and
            // those after it stay at their defaults.
            log::warnAlways("scene " + scene_.name() + ": settings.render: " + e.what());
        }
    }

    gfx::Camera view(const gfx::Renderer& r) const {
        gfx::Camera v;
        // Camera::main() may belong to another scene, so it counts only when it is in this one.
        // Next comes a FollowCamera's pose with the default lens, then a fixed view of the origin
        // from above and behind.
        if (const Camera* cam = Camera::main(); cam && &cam->scene() == &scene_) {
            v.position = cam->gameObject().position();
            v.rotation = cam->gameObject().rotation();
            v.fovY = cam->verticalFieldOfView(r.height() > 0 ? float(r.width()) / float(r.height()) : 1.0f);
            v.zNear = cam->nearClip;
            v.zFar = cam->farClip;
            return v;
        }
        if (auto* f = scene_.findComponent<FollowCamera>()) {
            v.position = f->gameObject().position();
            v.rotation = f->gameObject().rotation();
            return v;
        }
        return gfx::Camera::lookAt({0, 14, -18}, {0, 0, 0});
    }

    gfx::Lighting lighting(gfx::Renderer& r) {
        // Works on a copy in three layers: scene settings, then the directional light, then the
        // main camera, later ones winning. `base_` stays untouched, so an override disappears as
        // soon as its component does.
        gfx::Lighting l = base_;
        if (const DirectionalLight* d = DirectionalLight::main(); d && &d->scene() == &scene_) {
            l.sunDirection = d->gameObject().forward();
            l.sunColor = d->color;
            l.sunIntensity = d->intensity;
            // Alpha serves as both switch and strength: zero keeps the settings' ambient, and
            // anything above it becomes the ambient level, with rgb as the ground colour.
            if (d->ambient.a > 0) {
                l.groundColor = {d->ambient.r, d->ambient.g, d->ambient.b, 1};
                l.ambient = d->ambient.a;
            }
            l.shadowStrength = d->shadowStrength;
        }
        if (const Camera* cam = Camera::main(); cam && &cam->scene() == &scene_) {
            if (cam->background.a > 0) l.skyColor = {cam->background.r, cam->background.g, cam->background.b, 1};
            if (cam->horizon.a > 0) l.horizonColor = {cam->horizon.r, cam->horizon.g, cam->horizon.b, 1};
            // A negative fog distance means "not set", since 0 is a usable start.
            if (cam->fogStart >= 0) l.fogStart = cam->fogStart;
            if (cam->fogEnd >= 0) l.fogEnd = cam->fogEnd;
            if (cam->land.a > 0) {
                l.landColor = {cam->land.r, cam->land.g, cam->land.b, 1};
                l.landLevel = cam->landLevel;
                l.landPattern = pattern(r, cam->landTexture);
                l.landTile = cam->landTile;
            }
        }
        return l;
    }

    // Objects that are on, depth first: meshes, casters, receivers, particles, canvases, labels.
    void collect(GameObject* o, GameObject* root) {
        // An inactive object hides its whole subtree, because the walk stops before reaching its
        // children.
        if (!o->activeInHierarchy()) return;
        for (const auto& up : o->components()) {
            Component* c = up.get();
            if (!c->enabled()) continue;
            const ComponentType& t = c->type();
            // Types are matched by the address of their type record, which is what makes the
            // unchecked static_cast valid.
            if (&t == &MeshRenderer::staticType()) {
                auto* m = static_cast<MeshRenderer*>(c);
                if (m->visible && m->color.a > 0) meshes_.push_back({m, root});
            } else if (&t == &ParticleEffect::staticType()) {
                auto* p = static_cast<ParticleEffect*>(c);
                if (p->aliveCount() > 0) particles_.push_back(p);
            } else if (&t == &Canvas::staticType()) {
                canvases_.push_back(static_cast<Canvas*>(c));
                // Returning here also skips the object's remaining components and all its
                // children, so nothing below a canvas is drawn as part of the world as well.
                return;  // the canvas tree is drawn in the interface layer
            } else if (&t == &Text::staticType()) {
                if (!o->getComponent<UIRect>()) worldLabels_.push_back(static_cast<Text*>(c));
            }
        }
        for (GameObject* ch : o->children()) collect(ch, root);
    }

    void drawWorld(gfx::Renderer& r, const gfx::Camera& cam, Vec3 sunDirection) {
        // Ground offset of a shadow per unit of height; flat for a sun at the zenith.
        Vec3 sun = sunDirection.normalized();
        // Example: sunlight along (0.6, -0.8, 0) gives a slope of 0.75, so a shadow moves 0.75
        // units in x per unit of height. At y of -0.2 or above the slope is zero, which avoids a
        // huge offset or a division by zero near the horizon.
        Vec3 sunSlope = sun.y < -0.2f ? Vec3{sun.x / -sun.y, 0, sun.z / -sun.y} : Vec3{};
        for (const MeshItem& item : meshes_) {
            MeshRenderer* m = item.mesh;
            MeshShape shape = m->shape();
            Mat4 w = m->worldMatrix();
            // The cast requires MeshShape and gfx::Primitive to list their shapes in the same
            // order.
            r.drawMesh(r.primitive(gfx::Primitive(int(shape))), w, m->color, pattern(r, m->texture), m->tile);
            // The columns give the world box without transforming corners: each half size is half
            // the sum of the absolute axis components. A unit cube turned 45 degrees about y gets
            // half.x = (0.707 + 0.707) / 2 = 0.707.
            Vec3 cx = column(w, 0), cy = column(w, 1), cz = column(w, 2), p = column(w, 3);
            // Extent of the mesh's unit box in world space, per axis (half sizes).
            Vec3 half{(std::fabs(cx.x) + std::fabs(cy.x) + std::fabs(cz.x)) * 0.5f,
                      (std::fabs(cx.y) + std::fabs(cy.y) + std::fabs(cz.y)) * 0.5f,
                      (std::fabs(cx.z) + std::fabs(cy.z) + std::fabs(cz.z)) * 0.5f};
            int layer = m->gameObject().layer();
            bool slab = shape == MeshShape::Box || shape == MeshShape::Plane || shape == MeshShape::Cylinder;
            // Shadows land on ground pieces, and on flat pieces that cast none (pads, markings)
            // unless those ride on the caster's own object tree.
            bool flat = !m->castShadow && half.y <= 0.1f * std::min(half.x, half.z) + 0.01f;
            // `flat` allows a thickness of about a tenth of the narrower side: a 2 by 2 pad 0.1
            // thick passes (0.05 <= 0.11), one 0.3 thick does not. A plane's top is its own y, as
            // it has no thickness although half.y counts a unit box.
            if (slab && (layer == layers::Ground || flat))
                receivers_.push_back({p.x - half.x, p.x + half.x, p.z - half.z, p.z + half.z,
                                      shape == MeshShape::Plane ? p.y : p.y + half.y,
                                      layer == layers::Ground ? nullptr : item.root});
            // Ground takes shadows but never casts them, so it leaves before the caster tests.
            if (layer == layers::Ground) continue;
            if (!m->castShadow || layer == layers::Wall || m->color.a < 0.5f) continue;
            float radius = m->shadowRadius;
            // A positive shadowRadius is used as given and skips the size limits below; zero or
            // less asks for one worked out from the footprint.
            if (radius <= 0) {
                // A unit cube gets 0.5 * 1.3 = 0.65. A beam 4 by 1 is skipped, since 2.0 exceeds 3
                // * 0.5. The 0.05 floor keeps very thin, small pieces from being rejected on their
                // ratio alone.
                radius = std::max(half.x, half.z) * 1.3f;
                // Long or huge pieces (walls, ramps, scenery) would make a blob that fits nothing.
                if (radius > 4.0f || std::max(half.x, half.z) > 3.0f * std::max(0.05f, std::min(half.x, half.z)))
                    continue;
            }
            casters_.push_back({p, radius, p.y - half.y, item.root});
        }
        // Needs a second loop, because a caster may stand on a receiver that comes later in
        // `meshes_`.
        for (const Caster& c : casters_) {
            float ground = -1e30f;
            // Keeps the highest surface under the caster's centre whose top is at most 0.25 above
            // its underside. That margin lets slightly sunken pieces find their floor, while
            // platforms overhead are ignored. The root test stops an object from shadowing its own
            // flat parts.
            for (const Receiver& g : receivers_)
                if (c.centre.x >= g.minX && c.centre.x <= g.maxX && c.centre.z >= g.minZ && c.centre.z <= g.maxZ &&
                    g.top <= c.bottom + 0.25f && g.top > ground && (!g.root || g.root != c.root))
                    ground = g.top;
            // No surface was found, so the scene's groundLevel stands in, unless the piece lies
            // more than 0.25 below it.
            if (ground < -1e29f) {
                if (groundLevel_ > c.bottom + 0.25f) continue;
                ground = groundLevel_;
            }
            // Clamped because the chosen surface may be slightly above the underside.
            float h = std::max(0.0f, c.bottom - ground);
            // Cast along the sunlight from the piece's centre, so the blob leans away from the sun.
            float reach = std::min(c.centre.y - ground, c.radius * 2.0f + h);
            // `reach` is the height the offset is worked out from, capped so that tall pieces keep
            // their blob near the foot: a 10-unit pole with radius 0.65 standing on the ground
            // uses 1.3 instead of 5. The 0.02 lifts the disc off the surface, and the blob vertex
            // shader adds another 0.01.
            Vec3 at{c.centre.x + sunSlope.x * reach, ground + 0.02f, c.centre.z + sunSlope.z * reach};
            // Height makes the blob fainter and wider: 2 units up, opacity is 1 / 1.7, about 0.59,
            // and the radius grows by 16 percent.
            float opacity = 1.0f / (1.0f + 0.35f * h);
            r.drawBlobShadow(at, c.radius * (1.0f + 0.08f * h), opacity);
        }
        // Ends the whole function, so anything added below runs only in frames with live
        // particles.
        if (particles_.empty()) return;
        gfx::MeshId quad = r.primitive(gfx::Primitive::Plane), cube = r.primitive(gfx::Primitive::Box);
        // Squares face the camera: the plane's +y turned towards the viewer.
        Quat facing = cam.rotation * Quat::fromToRotation(Vec3::up(), Vec3::back());
        for (ParticleEffect* e : particles_) {
            const auto& pool = e->particles();
            // Live particles fill the front of the pool; entries from aliveCount() on must not be
            // drawn.
            for (int i = 0; i < e->aliveCount(); ++i) {
                const ParticleEffect::Particle& p = pool[std::size_t(i)];
                float s = e->particleSize(p);
                if (s <= 0) continue;
                Color col = e->particleColor(p);
                if (col.a <= 0.01f) continue;
                Vec3 at = e->particleWorldPosition(p);
                if (e->cubes)
                    r.drawMesh(cube, Mat4::trs(at, Quat::euler(p.spin, p.spin * 0.7f, 0), Vec3::one() * s), col);
                else
                    r.drawMesh(quad, Mat4::trs(at, facing, Vec3::one() * s), col);
            }
        }
    }

    // One UI object and its children; `dim` fades everything below a disabled button.
    void drawUi(gfx::Renderer& r, GameObject* o, const Rect& parent, float scale, float dim) {
        if (!o->activeInHierarchy()) return;
        // Without an enabled UIRect the object takes over its parent's rect, and hands it on to
        // its children.
        Rect rect = parent;
        if (auto* ur = o->getComponent<UIRect>(); ur && ur->enabled()) rect = ur->screenRect();
        auto* button = o->getComponent<Button>();
        // A disabled Button counts as no button at all: no dimming, no pressed shade and no
        // default background.
        if (button && !button->enabled()) button = nullptr;
        // `dim` is passed down and multiplies, so a non-interactable button inside another draws
        // at a quarter of full alpha. `shade` stays local and darkens only this object's own
        // background.
        if (button && !button->interactable) dim *= 0.5f;
        float shade = button && button->pressed ? 0.72f : 1.0f;
        if (auto* img = o->getComponent<Image>(); img && img->enabled()) {
            Color c = withAlpha(tint(img->color, shade), dim);
            if (button && !button->interactable) c = tint(c, 0.8f);
            gfx::RectStyle st;
            st.cornerRadius = img->cornerRadius * scale;
            st.texture = texture(r, img->sprite);
            float fill = std::clamp(img->fillAmount, 0.0f, 1.0f);
            // The texture is cut by the same fraction as the width, so a partial fill uncovers the
            // image instead of squeezing it: at 0.25, a 200-pixel bar draws 50 pixels showing the
            // left quarter.
            if (st.texture.valid()) st.u1 = fill;
            if (fill > 0 && c.a > 0) r.drawRect(rect.x, rect.y, rect.w * fill, rect.h, c, st);
        } else if (button) {
            gfx::RectStyle st;
            st.cornerRadius = 12 * scale;
            r.drawRect(rect.x, rect.y, rect.w, rect.h, withAlpha(tint(kButton, shade), dim), st);
        }
        if (auto* sl = o->getComponent<Slider>(); sl && sl->enabled()) drawSlider(r, *sl, rect, scale, dim);
        if (auto* tx = o->getComponent<Text>(); tx && tx->enabled() && !tx->text.empty() && tx->fontSize > 0) {
            float x, y;
            gfx::Align a;
            textAnchor(tx->alignment, rect, x, y, a);
            Color c = withAlpha(tx->color, dim);
            if (c.a > 0)
                r.drawText(tx->text, x, y, float(tx->fontSize) * scale, c, a, tx->outline ? 1.5f : 0.0f,
                           {0.04f, 0.05f, 0.09f, 0.85f * c.a});
        }
        // Children come after their parent's image, slider and text, so they cover them, and later
        // siblings cover earlier ones.
        for (GameObject* ch : o->children()) drawUi(r, ch, rect, scale, dim);
    }

    void drawSlider(gfx::Renderer& r, const Slider& s, const Rect& rc, float scale, float dim) {
        float k = s.interactable ? 1.0f : 0.5f;
        // For a rect 40 pixels tall at scale 1, the track is 12.8 high and the handle 36 across.
        float th = std::max(4.0f * scale, rc.h * 0.32f);
        float ty = rc.y + (rc.h - th) * 0.5f;
        gfx::RectStyle round;
        round.cornerRadius = th * 0.5f;
        r.drawRect(rc.x, ty, rc.w, th, withAlpha(kTrack, dim * k), round);
        float v = s.normalizedValue();
        // The fill is never narrower than it is high, so its rounded ends stay round at small
        // values; at exactly zero it is left out.
        if (v > 0) r.drawRect(rc.x, ty, std::max(th, rc.w * v), th, withAlpha(kFill, dim * k), round);
        float d = std::max(th * 1.6f, rc.h * 0.9f);
        // The handle is centred on the value, so at either end half of it sticks out past the
        // rect.
        float hx = rc.x + rc.w * v - d * 0.5f, hy = rc.y + (rc.h - d) * 0.5f;
        gfx::RectStyle circle;
        circle.cornerRadius = d * 0.5f;
        r.drawRect(hx, hy, d, d, withAlpha({1, 1, 1, 1}, dim * k), circle);
        // The same circle again, now as an outline, puts a coloured ring on the white handle.
        circle.outline = std::max(1.5f, 2.0f * scale);
        r.drawRect(hx, hy, d, d, withAlpha(kFill, dim * k), circle);
    }

    // A mesh pattern from assets/textures (repeating), or a sprite from assets/ui; each loaded
    // once. A file that does not load warns once and draws plain colour.
    gfx::TextureId pattern(gfx::Renderer& r, const std::string& name) { return cached(r, name, true); }
    gfx::TextureId texture(gfx::Renderer& r, const std::string& sprite) { return cached(r, sprite, false); }

    gfx::TextureId cached(gfx::Renderer& r, const std::string& name, bool pattern) {
        if (name.empty()) return {};
        // Texture ids belong to the renderer that made them, so a different renderer empties both
        // caches and everything loads again on demand.
        if (textureOwner_ != &r) {
            textures_.clear();
            patterns_.clear();
            textureOwner_ = &r;
        }
        // Separate caches, because the same name means another folder and another wrap mode for
        // patterns than for sprites.
        auto& cache = pattern ? patterns_ : textures_;
        auto it = cache.find(name);
        if (it != cache.end()) return it->second;
        // Any dot in the name counts as an extension: "stone" becomes "stone.png", while
        // "stone.jpg" is used as it is.
        std::string path = name.find('.') == std::string::npos ? name + ".png" : name;
        std::string err;
        gfx::TextureId id =
            r.loadTexture(scene_.engine().assetRoot() + (pattern ? "/textures/" : "/ui/") + path, &err, pattern);
        if (!id.valid()) log::warnAlways(std::string(pattern ? "texture '" : "image '") + name + "': " + err);
        // Failed loads are stored too, as invalid ids, which is what limits the warning to one and
        // avoids trying the file again every frame.
        cache.emplace(name, id);
        return id;
    }

    void draw(gfx::Renderer& r) {
        Device& dev = scene_.engine().device();
        dev.screenWidth = r.width();
        dev.screenHeight = r.height();
        // The lists hold raw pointers into the scene, so they are rebuilt each frame and must not
        // be used beyond it.
        meshes_.clear();
        casters_.clear();
        receivers_.clear();
        particles_.clear();
        canvases_.clear();
        worldLabels_.clear();
        for (GameObject* root : scene_.roots()) collect(root, root);

        gfx::Camera cam = view(r);
        // Runs before beginFrame, which takes the finished lighting; resolving the land pattern
        // here may load a texture.
        gfx::Lighting light = lighting(r);
        r.beginFrame(cam, light);
        drawWorld(r, cam, light.sunDirection);

        // Labels floating in the world, sized for a 720-pixel-high screen.
        float worldScale = float(r.height()) / 720.0f;
        // At 1080 pixels high the scale is 1.5, so a font size of 20 draws at 30 pixels. Labels
        // keep that size at any distance from the camera.
        for (Text* t : worldLabels_) {
            if (t->text.empty() || t->fontSize <= 0 || t->color.a <= 0) continue;
            gfx::ScreenPoint p = r.worldToScreen(t->gameObject().position());
            // Points behind the camera would otherwise project to a misleading place on the
            // screen.
            if (!p.inFront()) continue;
            r.drawText(t->text, p.x, p.y, float(t->fontSize) * worldScale, t->color, gfx::Align::Center,
                       t->outline ? 1.5f : 0.0f, {0.04f, 0.05f, 0.09f, 0.85f * t->color.a});
        }

        // Canvases by sort order, scene order among equals.
        // (Insertion sort: stable, and unlike std::stable_sort it needs no buffer.)
        for (std::size_t i = 1; i < canvases_.size(); ++i)
            for (std::size_t k = i; k > 0 && canvases_[k]->sortOrder < canvases_[k - 1]->sortOrder; --k)
                std::swap(canvases_[k], canvases_[k - 1]);
        Rect screen{0, 0, float(r.width()), float(r.height())};
        for (Canvas* c : canvases_) drawUi(r, &c->gameObject(), screen, c->scaleFactor(), 1.0f);

        InterfaceLabels pass(r);
        // Comes last, so immediate-mode drawing lies over every canvas.
        scene_.interfacePass(pass);
        r.endFrame();
    }

    static constexpr Color kButton{0.20f, 0.55f, 0.95f, 1};
    static constexpr Color kTrack{0.08f, 0.10f, 0.16f, 0.55f};
    static constexpr Color kFill{0.30f, 0.80f, 0.55f, 1};

    Scene& scene_;
    gfx::Lighting base_;
    // Height that catches shadows where no receiver lies under the caster.
    float groundLevel_ = 0;
    std::vector<MeshItem> meshes_;
    std::vector<Caster> casters_;
    std::vector<Receiver> receivers_;
    std::vector<ParticleEffect*> particles_;
    std::vector<Canvas*> canvases_;
    std::vector<Text*> worldLabels_;
    std::unordered_map<std::string, gfx::TextureId> textures_;
    std::unordered_map<std::string, gfx::TextureId> patterns_;  // mesh patterns, by MeshRenderer::texture
    // Only compared, never dereferenced, so it may outlive the renderer it points to.
    const gfx::Renderer* textureOwner_ = nullptr;
};

// Only records the request; the file is written after the next drawn frame. True means accepted,
// not saved, and a second request before that frame replaces the path of the first.
bool requestScreenCapture(const std::string& pngPath) {
    Context& c = ctx();
    if (!c.renderer) return false;
    c.capturePath = pngPath;
    c.capture = true;
    return true;
}

// Reports the latest finished attempt: false before the first one, and unchanged while a new
// request is waiting.
bool lastScreenCaptureSucceeded() { return ctx().captureOk; }

// Does nothing without a renderer or when the scene already has a render system, so calling it
// twice cannot make a scene draw twice.
void attachRenderer(Scene& s) {
    if (ctx().renderer && !s.system<RenderSystem>()) s.addSystem(std::make_unique<RenderSystem>(s));
}

void installRenderer(Engine& e, gfx::Window& window, gfx::Renderer& renderer) {
    Context& c = ctx();
    c.window = &window;
    c.renderer = &renderer;
    Device& d = e.device();
    d.headless = false;
    // Falls back to the window's size while the renderer reports none.
    d.screenWidth = renderer.width() > 0 ? renderer.width() : window.width();
    d.screenHeight = renderer.height() > 0 ? renderer.height() : window.height();
    // The factory covers scenes created later, and the line after it the one already running. The
    // lambda looks the renderer up when it runs, so after an uninstall it adds nothing.
    e.addSystemFactory([](Scene& s) { attachRenderer(s); });
    if (e.scene()) attachRenderer(*e.scene());
}

// Render systems stay attached to their scenes but skip drawing once the pointer is null. A
// waiting capture is dropped, so it cannot fire on a renderer installed later.
void uninstallRenderer(Engine&) {
    Context& c = ctx();
    c.window = nullptr;
    c.renderer = nullptr;
    c.capture = false;
}

gfx::Renderer* installedRenderer() { return ctx().renderer; }
gfx::Window* installedWindow() { return ctx().window; }

}  // namespace bv
