#pragma once
// GLSL sources of the renderer's programs. Internal to the renderer.

namespace bv::gfx::shaders {

// Lit meshes, one instance per drawMesh. Colours arrive in sRGB and are lit in linear space;
// gamma 2 (a square and a square root) stands in for the sRGB curve, which costs far less
// per pixel on a software rasteriser. The patterned program is the same with PATTERN defined
// (kPatternDefine after the version line): a repeating texture tints the colour, laid on the
// world plane the face looks along most (xz for floors, zy or xy for walls), `aTile` units a
// repeat, its coordinates worked out per vertex so a pixel pays one texture read.
inline constexpr const char* kPatternDefine = "#define PATTERN 1\n";

inline constexpr const char* kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aModel0;
layout(location = 3) in vec4 aModel1;
layout(location = 4) in vec4 aModel2;
layout(location = 5) in vec4 aModel3;
layout(location = 6) in vec4 aColor;
uniform mat4 uViewProj;
out vec3 vWorld;
out vec3 vNormal;
out vec4 vColor;
#ifdef PATTERN
layout(location = 7) in float aTile;
out vec2 vUv;
#endif
void main() {
    mat4 model = mat4(aModel0, aModel1, aModel2, aModel3);
    vec4 world = model * vec4(aPosition, 1.0);
    // Inverse transpose of rotation * scale without a matrix inverse: divide by the squared scale.
    vec3 s2 = vec3(dot(aModel0.xyz, aModel0.xyz), dot(aModel1.xyz, aModel1.xyz), dot(aModel2.xyz, aModel2.xyz));
    vNormal = mat3(model) * (aNormal / max(s2, vec3(1e-12)));
    vWorld = world.xyz;
    vColor = vec4(aColor.rgb * aColor.rgb, aColor.a);  // linear albedo
#ifdef PATTERN
    vec3 a = abs(vNormal);
    vec2 plane = a.y >= max(a.x, a.z) ? world.xz : (a.x >= a.z ? world.zy : world.xy);
    vUv = plane / aTile;
#endif
    gl_Position = uViewProj * world;
}
)";

inline constexpr const char* kMeshFragment = R"(#version 330 core
in vec3 vWorld;
in vec3 vNormal;
in vec4 vColor;
uniform vec3 uCameraPos;
uniform vec3 uToSun;
uniform vec3 uSunLight;
uniform vec3 uSkyLight;
uniform vec3 uGroundLight;
uniform vec3 uFogColor;
uniform vec3 uFog;
uniform float uSpecular;
#ifdef PATTERN
in vec2 vUv;
uniform sampler2D uPattern;
#endif
out vec4 outColor;
void main() {
    vec3 n = normalize(vNormal);
    vec3 toEye = uCameraPos - vWorld;
    float dist = length(toEye);
    vec3 v = toEye / max(dist, 1e-4);
    vec3 albedo = vColor.rgb;
#ifdef PATTERN
    vec3 tint = texture(uPattern, vUv).rgb;
    albedo *= tint * tint;
#endif
    float ndl = dot(n, uToSun);
    float diffuse = max(ndl, 0.0);
    vec3 ambient = mix(uGroundLight, uSkyLight, n.y * 0.5 + 0.5);
    vec3 h = normalize(v + uToSun);
    // pow(x, 40) as x^32 * x^8 by squaring: exp and log per pixel are dear on a software rasteriser.
    float x = max(dot(n, h), 0.0), x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    float highlight = uSpecular * (x16 * x16 * x8) * smoothstep(0.0, 0.2, ndl);
    float edge = 1.0 - max(dot(n, v), 0.0);
    edge *= edge;
    float rim = edge * edge * 0.25;
    vec3 lit = albedo * (ambient + uSunLight * diffuse) + uSunLight * highlight + uSkyLight * rim;
    vec3 color = sqrt(lit);
    float fog = clamp((dist - uFog.x) / max(uFog.y - uFog.x, 1e-3), 0.0, 1.0);
    fog = fog * fog * (3.0 - 2.0 * fog) * uFog.z;
    outColor = vec4(mix(color, uFogColor, fog), vColor.a);
}
)";

// Sky gradient on one triangle covering the screen, behind everything. The view direction is
// linear across the screen, so the vertex shader gives it unnormalised and the fragments only
// normalise it. The sun's pow(s, 400) is s^256 * s^128 * s^16 by squaring, and the dither is
// interleaved gradient noise: no sine, no exp/log per pixel, which a software rasteriser pays
// dearly for where the sky fills a third of the screen.
// Where the scene has land (uLand.a above 0) the view below the horizon is a level plane at
// uLandLevel out to the horizon: its colour tinted by a pattern, lit as a floor is, and fogged
// into the horizon colour by the distance along the ray; cheaper than a mesh that covers the
// same pixels.
inline constexpr const char* kSkyVertex = R"(#version 330 core
uniform vec3 uForward;
uniform vec3 uRight;
uniform vec3 uUp;
uniform vec2 uTan;
out vec3 vDir;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vDir = uForward + uRight * (p.x * uTan.x) + uUp * (p.y * uTan.y);
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

inline constexpr const char* kSkyFragment = R"(#version 330 core
in vec3 vDir;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uToSun;
uniform vec3 uSunColor;
uniform float uGlow;
uniform vec3 uCameraPos;
uniform vec4 uLand;       // sRGB colour; alpha 0 for no land
uniform vec3 uLandLight;  // linear light on a level surface
uniform vec2 uLandPlane;  // height of the land, units a repeat of its pattern
uniform vec3 uFog;
uniform sampler2D uLandPattern;
out vec4 outColor;
void main() {
    vec3 dir = normalize(vDir);
    float t = smoothstep(0.0, 0.55, dir.y);
    vec3 color = mix(uHorizon, uZenith, t);
    if (uGlow > 0.0) {
        float sun = max(dot(dir, uToSun), 0.0);
        float s2 = sun * sun, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
        float s32 = s16 * s16, s64 = s32 * s32, s128 = s64 * s64, s256 = s128 * s128;
        color += uSunColor * uGlow * (s8 * s4 * 0.35 + s256 * s128 * s16);
    }
    if (uLand.a > 0.0) {
        float height = uCameraPos.y - uLandPlane.x;
        // Past the fog's end the land is all haze: no need to reach farther (or to read the
        // pattern at coordinates that large).
        float dist = min(height / max(-dir.y, 1e-5), uFog.y);
        vec2 at = uCameraPos.xz + dir.xz * dist;
        vec3 tint = texture(uLandPattern, at / uLandPlane.y).rgb;
        vec3 ground = sqrt(uLand.rgb * uLand.rgb * tint * tint * uLandLight);
        float fog = clamp((dist - uFog.x) / max(uFog.y - uFog.x, 1e-3), 0.0, 1.0);
        fog = fog * fog * (3.0 - 2.0 * fog) * uFog.z;
        float below = step(0.0, -dir.y) * step(0.0, height);
        color = mix(color, mix(ground, uHorizon, fog), below);
    }
    // Break up banding in the gradient.
    float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715)))) - 0.5;
    outColor = vec4(color + noise / 255.0, 1.0);
}
)";

// The finished frame copied to the window through an edge filter: smoothing where no
// multisampling is to be had at a fair price (a software rasteriser). Five texel reads, the
// pixel and its four neighbours; where their luminance spreads by less than a threshold the
// pixel passes unchanged. Elsewhere the pixel is blended toward the neighbour across the edge,
// by how far it stands out from its neighbours' mean (a stair step stands out, a straight
// edge little), and with a quarter of the mean along the edge, which evens the steps.
inline constexpr const char* kCopyVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

inline constexpr const char* kEdgeFilterFragment = R"(#version 330 core
uniform sampler2D uFrame;
out vec4 outColor;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 top = textureSize(uFrame, 0) - 1;
    vec3 m = texelFetch(uFrame, p, 0).rgb;
    vec3 n = texelFetch(uFrame, ivec2(p.x, min(p.y + 1, top.y)), 0).rgb;
    vec3 s = texelFetch(uFrame, ivec2(p.x, max(p.y - 1, 0)), 0).rgb;
    vec3 e = texelFetch(uFrame, ivec2(min(p.x + 1, top.x), p.y), 0).rgb;
    vec3 w = texelFetch(uFrame, ivec2(max(p.x - 1, 0), p.y), 0).rgb;
    float lm = luma(m), ln = luma(n), ls = luma(s), le = luma(e), lw = luma(w);
    float lo = min(lm, min(min(ln, ls), min(le, lw)));
    float hi = max(lm, max(max(ln, ls), max(le, lw)));
    float range = hi - lo;
    float sub = clamp(abs((ln + ls + le + lw) * 0.25 - lm) / max(range, 1e-4), 0.0, 1.0);
    sub = sub * sub * (3.0 - 2.0 * sub);
    float amount = sub * step(max(0.05, hi * 0.1), range);
    // Across a horizontal edge (luminance changing up and down) the partner is above or below.
    bool horizontal = abs(ln + ls - 2.0 * lm) >= abs(le + lw - 2.0 * lm);
    vec3 across = horizontal ? (abs(ln - lm) >= abs(ls - lm) ? n : s) : (abs(le - lm) >= abs(lw - lm) ? e : w);
    vec3 along = horizontal ? (e + w) * 0.5 : (n + s) * 0.5;
    vec3 soft = mix(m, across, 0.5) * 0.75 + along * 0.25;
    outColor = vec4(mix(m, soft, amount), 1.0);
}
)";

// Soft dark discs on the ground.
inline constexpr const char* kBlobVertex = R"(#version 330 core
layout(location = 0) in vec2 aCorner;
layout(location = 1) in vec4 aBlob;
layout(location = 2) in float aOpacity;
uniform mat4 uViewProj;
uniform vec3 uCameraPos;
uniform vec3 uFog;
out vec2 vCorner;
out float vOpacity;
void main() {
    vec3 world = aBlob.xyz + vec3(aCorner.x * aBlob.w, 0.01, aCorner.y * aBlob.w);
    float fog = clamp((distance(world, uCameraPos) - uFog.x) / max(uFog.y - uFog.x, 1e-3), 0.0, 1.0);
    vOpacity = aOpacity * (1.0 - fog * uFog.z);
    vCorner = aCorner;
    gl_Position = uViewProj * vec4(world, 1.0);
}
)";

// vCorner is measured in blob radii. The disc is solid up to 0.4, at half strength at 0.7 and gone
// at 1.0, so the corners of the quad, which lie farther out, stay clear. The colour is not
// multiplied by alpha, so blending has to do that.
inline constexpr const char* kBlobFragment = R"(#version 330 core
in vec2 vCorner;
in float vOpacity;
uniform vec3 uShadowColor;
out vec4 outColor;
void main() {
    float d = length(vCorner);
    float a = 1.0 - smoothstep(0.4, 1.0, d);
    outColor = vec4(uShadowColor, a * vOpacity);
}
)";

// Screen-space quads: rects (plain, textured, rounded, outlined) and glyphs.
inline constexpr const char* kUiVertex = R"(#version 330 core
layout(location = 0) in vec4 aPosUv;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aLocal;
layout(location = 3) in vec3 aShape;
uniform vec2 uScreen;
out vec2 vUv;
out vec4 vColor;
out vec4 vLocal;
flat out vec3 vShape;
void main() {
    vUv = aPosUv.zw;
    vColor = aColor;
    vLocal = aLocal;
    vShape = aShape;
    gl_Position = vec4(aPosUv.xy / uScreen * 2.0 - 1.0, 0.0, 1.0);
}
)";

// vShape.z picks the mode: above 1.5 a glyph outline, above 0.5 a glyph, otherwise a rect. Glyph
// coordinates are in atlas pixels and divided by the texture's current size, so they stay right
// when the atlas grows; rect coordinates are already 0 to 1. The outline takes the largest of nine
// samples, the diagonal ones at 0.7071 r so that all eight outer ones lie on one circle. For
// rects, d is the signed distance to the rounded edge, negative inside; an outline of 2 keeps the
// band from d = -2 to 0, softened by half a pixel.
inline constexpr const char* kUiFragment = R"(#version 330 core
in vec2 vUv;
in vec4 vColor;
in vec4 vLocal;
flat in vec3 vShape;
uniform sampler2D uImage;
uniform sampler2D uGlyphs;
out vec4 outColor;
void main() {
    vec4 c = vColor;
    if (vShape.z > 1.5) {
        // Outline: the glyph grown by vShape.y atlas pixels.
        vec2 texel = 1.0 / vec2(textureSize(uGlyphs, 0));
        float r = vShape.y, d = r * 0.7071;
        float a = texture(uGlyphs, vUv * texel).r;
        a = max(a, texture(uGlyphs, (vUv + vec2(r, 0.0)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv - vec2(r, 0.0)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv + vec2(0.0, r)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv - vec2(0.0, r)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv + vec2(d, d)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv - vec2(d, d)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv + vec2(d, -d)) * texel).r);
        a = max(a, texture(uGlyphs, (vUv - vec2(d, -d)) * texel).r);
        c.a *= a;
    } else if (vShape.z > 0.5) {
        c.a *= texture(uGlyphs, vUv / vec2(textureSize(uGlyphs, 0))).r;
    } else {
        c *= texture(uImage, vUv);
        float radius = vShape.x, outline = vShape.y;
        if (radius > 0.0 || outline > 0.0) {
            vec2 q = abs(vLocal.xy) - (vLocal.zw - vec2(radius));
            float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
            float cover = clamp(0.5 - d, 0.0, 1.0);
            if (outline > 0.0) cover *= clamp(0.5 + d + outline, 0.0, 1.0);
            c.a *= cover;
        }
    }
    if (c.a <= 0.0) discard;
    outColor = c;
}
)";

}  // namespace bv::gfx::shaders
