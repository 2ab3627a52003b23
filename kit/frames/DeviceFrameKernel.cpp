// Shading one pixel of a device frame. Lengths are millimetres; all
// arithmetic is single precision, as a GPU would do it. Three spaces meet
// here: view mm (the picture's, y down), device mm (the frame's own, origin
// at the body's centre, y down) and lighting space (y up, z toward the
// observer).
#include "frames/DeviceFrameKernel.h"

#include <algorithm>
#include <cmath>

namespace tolvane {
namespace {

struct F2 {
    float x = 0, y = 0;
};
struct F3 {
    float x = 0, y = 0, z = 0;
};
struct F4 {
    float x = 0, y = 0, z = 0, w = 0;
};

F2 operator+(F2 a, F2 b) {
    return {a.x + b.x, a.y + b.y};
}
F2 operator-(F2 a, F2 b) {
    return {a.x - b.x, a.y - b.y};
}
F2 operator*(F2 a, float s) {
    return {a.x * s, a.y * s};
}
F2 operator/(F2 a, float s) {
    return {a.x / s, a.y / s};
}
F3 operator+(F3 a, F3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
F3 operator-(F3 a, F3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
F3 operator*(F3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
F3 operator*(F3 a, F3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
F3 operator-(F3 a) {
    return {-a.x, -a.y, -a.z};
}

float length(F2 a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}
float length(F3 a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
float dot(F3 a, F3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
F2 normalize(F2 a) {
    return a / length(a);
}
F3 normalize(F3 a) {
    return a * (1.0f / length(a));
}
F3 grey(float v) {
    return {v, v, v};
}
F3 clamp01(F3 c) {
    return {std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f)};
}

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

float fract(float x) {
    return x - std::floor(x);
}

// Truncated toward zero, as a float-to-integer conversion does.
int whole(float value) {
    return static_cast<int>(value);
}
int nearest(float value) {
    return static_cast<int>(std::lround(value));
}

// A rounded box with superellipse corners, negative inside. Radii run
// upper-left, upper-right, lower-right, lower-left (y down).
float roundedBox(F2 p, F2 centre, F2 half, F4 radii, float n) {
    const F2 d = p - centre;
    float r = d.x < 0 && d.y < 0 ? radii.x : d.x < 0 ? radii.w : d.y < 0 ? radii.y : radii.z;
    r = std::min(r, std::min(half.x, half.y));
    const F2 q{std::fabs(d.x) - half.x + r, std::fabs(d.y) - half.y + r};
    if (r < 1e-4f)
        return length(F2{std::max(q.x, 0.0f), std::max(q.y, 0.0f)}) + std::min(0.0f, std::max(q.x, q.y));
    if (q.x > 0 && q.y > 0) {
        // The Ln norm is no distance: divide by the length of its gradient.
        const F2 a = q / r;
        if (n == 2) {
            // The circle: the gradient of the L2 norm has length 1.
            const float m = length(a);
            const float g = m / std::max(m, 1e-4f);
            return (m - 1) * r / std::max(0.5f, g);
        }
        // a^(n−1) = a^n / a, and m^(n−1) = m^n / m: three powers, not five.
        const F2 an{std::pow(a.x, n), std::pow(a.y, n)};
        const float sum = an.x + an.y;
        const float m = std::pow(sum, 1 / n);
        const float scale = m >= 1e-4f ? sum / m : std::pow(1e-4f, n - 1);
        const F2 g{an.x / a.x / scale, an.y / a.y / scale};
        return (m - 1) * r / std::max(0.5f, length(g));
    }
    return std::max(q.x, q.y) - r;
}

F4 allCorners(float r) {
    return {r, r, r, r};
}

float smoothMax(float a, float b, float k) {
    if (k <= 0) return std::max(a, b);
    const float h = std::clamp(0.5f - 0.5f * (b - a) / k, 0.0f, 1.0f);
    return b + (a - b) * h + k * h * (1 - h);
}

float smoothMin(float a, float b, float k) {
    if (k <= 0) return std::min(a, b);
    const float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
    return b + (a - b) * h - k * h * (1 - h);
}

F4 lanes(const std::array<float, 4>& v) {
    return {v[0], v[1], v[2], v[3]};
}
F2 xy(const std::array<float, 4>& v) {
    return {v[0], v[1]};
}
F2 zw(const std::array<float, 4>& v) {
    return {v[2], v[3]};
}
F3 xyz(const std::array<float, 4>& v) {
    return {v[0], v[1], v[2]};
}

struct Feature {
    int kind = 0;
    F2 centre, half;
    float radius = 0;
};

struct Button {
    F2 centre, half;
    float radius = 0;
    int side = 0;
    float thickness = 0;
    int style = 0;
};

struct Hit {
    F3 colour;  // linear light
    float alpha = 0;
};

constexpr Hit transparent{};

}  // namespace

struct DeviceFrameScene {
    int width = 0, height = 0;
    float pixelsPerMM = 1;
    int turns = 0;
    F2 origin;
    F2 bodyHalf;
    F4 bodyRadii;
    float bodyExponent = 2;
    float band = 0;
    int edge = 0;
    float cameraDistance = 1;
    float roughness = 0, diffuseShare = 0, specularScale = 0;
    F2 screenCentre, screenHalf;
    F4 screenRadii;
    float screenExponent = 2;
    int cutoutKind = 0;
    int featureCount = 0, buttonCount = 0;
    F4 cutoutBox;
    F4 notch;
    F3 bandColour, frontColour, accentColour;
    int only = -1;
    bool guarded = false;
    F2 guardCentre, guardHalf;
    float guardRadius = 0, guardBlend = 0;
    bool notched = false;
    F2 notchCentre, notchHalf;
    bool posed = false;
    F3 rows[3];
    F2 pivot, eye;
    float eyeDistance = 0;
    float studio = 0;
    bool wall = false;
    float wallDepth = 0;
    F2 wallStart, wallEnd;
    Feature features[8];
    Button buttons[10];

    explicit DeviceFrameScene(const DeviceFrameParameters& P) {
        width = whole(P[0][0]);
        height = whole(P[0][1]);
        pixelsPerMM = P[0][2];
        turns = whole(P[0][3]);
        origin = xy(P[1]);
        bodyHalf = zw(P[1]);
        bodyRadii = lanes(P[2]);
        bodyExponent = P[3][0];
        band = P[3][1];
        edge = whole(P[3][2]);
        cameraDistance = P[3][3];
        roughness = P[4][0];
        diffuseShare = P[4][1];
        specularScale = P[4][2];
        screenCentre = xy(P[5]);
        screenHalf = zw(P[5]);
        screenRadii = lanes(P[6]);
        screenExponent = P[7][0];
        cutoutKind = whole(P[7][1]);
        featureCount = std::clamp(whole(P[7][2]), 0, 8);
        buttonCount = std::clamp(whole(P[7][3]), 0, 10);
        cutoutBox = lanes(P[8]);
        notch = lanes(P[9]);
        bandColour = xyz(P[10]);
        frontColour = xyz(P[11]);
        accentColour = xyz(P[50]);
        only = P[11][3] > 0.5f ? whole(P[10][3]) : -1;
        guarded = P[49][1] > 0.5f;
        guardCentre = xy(P[48]);
        guardHalf = zw(P[48]);
        guardRadius = P[49][0];
        guardBlend = P[49][2];
        notched = P[49][3] > 0.5f;
        notchCentre = xy(P[51]);
        notchHalf = zw(P[51]);
        posed = P[56][1] > 0.5f;
        for (int k = 0; k < 3; ++k) rows[k] = xyz(P[52 + k]);
        pivot = xy(P[55]);
        eye = zw(P[55]);
        eyeDistance = P[56][0];
        // How far the face has turned away from the observer: the softboxes
        // are fully on at about 12°.
        studio = posed ? smoothstep(0, 1 - std::cos(0.21f), 1 - rows[2].z) : 0;
        wall = P[56][2] > 0.5f;
        wallDepth = P[56][3];
        wallStart = xy(P[57]);
        wallEnd = zw(P[57]);
        for (int i = 0; i < featureCount; ++i) {
            const auto& a = P[12 + 2 * i];
            const auto& b = P[13 + 2 * i];
            features[i] = {whole(a[0]), {a[1], a[2]}, {b[0], b[1]}, b[2]};
        }
        for (int i = 0; i < buttonCount; ++i) {
            const auto& a = P[28 + 2 * i];
            const auto& b = P[29 + 2 * i];
            buttons[i] = {xy(a), zw(a), b[0], nearest(b[1]), b[2], nearest(b[3])};
        }
    }

    // --- Spaces ---

    // A view point back into device space: quarter turns counter-clockwise.
    F2 toDevice(F2 p) const {
        for (int k = 0; k < ((turns % 4) + 4) % 4; ++k) p = {p.y, -p.x};
        return p;
    }
    // A device direction into view space: quarter turns clockwise.
    F2 toView(F2 d) const {
        for (int k = 0; k < ((turns % 4) + 4) % 4; ++k) d = {-d.y, d.x};
        return d;
    }
    F3 rotate(F3 v) const { return {dot(rows[0], v), dot(rows[1], v), dot(rows[2], v)}; }
    F3 applyPose(F3 n) const {
        if (!posed) return n;
        const F3 turned = rotate({n.x, -n.y, n.z});
        return normalize(F3{turned.x, -turned.y, turned.z});
    }

    // --- Shapes (negative inside) ---

    float mainDistance(F2 p) const { return roundedBox(p, {0, 0}, bodyHalf, bodyRadii, bodyExponent); }

    float guardDistance(F2 p) const {
        float d = roundedBox(p, guardCentre, guardHalf, allCorners(guardRadius), 2.6f);
        // The crown sits between two horns of the guard.
        if (notched) d = smoothMax(d, -roundedBox(p, notchCentre, notchHalf, allCorners(0.6f), 2.0f), 0.3f);
        return d;
    }

    float bodyDistance(F2 p) const {
        const float main = mainDistance(p);
        if (!guarded) return main;
        // The guard's distance is never below how far the point lies beyond
        // its box along either axis (its corners' exponent is above 2, and
        // the notch only adds). Where that is a blend's width past the main
        // outline the blend leaves the outline as it is.
        const float beyondBox = std::max(std::fabs(p.x - guardCentre.x) - guardHalf.x,
                                         std::fabs(p.y - guardCentre.y) - guardHalf.y);
        if (beyondBox >= main + std::max(guardBlend, 0.0f)) return main;
        return smoothMin(main, guardDistance(p), guardBlend);
    }

    F2 bodyGradient(F2 p) const {
        constexpr float e = 0.01f;
        const F2 g{bodyDistance({p.x + e, p.y}) - bodyDistance({p.x - e, p.y}),
                   bodyDistance({p.x, p.y + e}) - bodyDistance({p.x, p.y - e})};
        const F2 slope = g / (2 * e);
        const float l = length(slope);
        return l <= 1e-6f ? F2{0, -1} : slope / l;
    }

    float holeDistance(F2 p) const {
        float d = roundedBox(p, screenCentre, screenHalf, screenRadii, screenExponent);
        switch (cutoutKind) {
            case 1: {
                const F2 c{cutoutBox.x, cutoutBox.y}, h{cutoutBox.z, cutoutBox.w};
                d = std::max(d, -roundedBox(p, c, h, allCorners(h.y), 2.0f));
                break;
            }
            case 2: {
                const float top = screenCentre.y - screenHalf.y;
                const float w = notch.y, depth = notch.z;
                const float rb = std::min(0.72f * depth, w / 2);
                const F2 c{screenCentre.x, top + depth / 2 - 0.5f}, h{w / 2, depth / 2 + 0.5f};
                // The notch's upper corners flare into the screen's edge.
                d = smoothMax(d, -roundedBox(p, c, h, F4{0, 0, rb, rb}, 2.0f),
                              std::max((notch.x - w) / 2, 0.05f));
                break;
            }
            case 3:
                d = std::max(d, -(length(p - F2{cutoutBox.x, cutoutBox.y}) - cutoutBox.z));
                break;
            default:
                break;
        }
        return d;
    }

    float featureDistance(int i, F2 p) const {
        const Feature& f = features[i];
        return roundedBox(p, f.centre, f.half, allCorners(f.radius), 2.0f);
    }

    float buttonDistance(int i, F2 p) const {
        const Button& b = buttons[i];
        return roundedBox(p, b.centre, b.half, allCorners(b.radius), 2.0f);
    }

    F2 buttonGradient(int i, F2 p) const {
        constexpr float e = 0.01f;
        const F2 g{buttonDistance(i, {p.x + e, p.y}) - buttonDistance(i, {p.x - e, p.y}),
                   buttonDistance(i, {p.x, p.y + e}) - buttonDistance(i, {p.x, p.y - e})};
        const F2 slope = g / (2 * e);
        const float l = length(slope);
        return l <= 1e-6f ? F2{0, -1} : slope / l;
    }

    // --- Normals (lighting space) ---

    // From an outward device direction and a tilt: 0 faces the observer,
    // π/2 faces along the direction.
    F3 normalFrom(F2 outward, float tilt) const {
        const F2 o = toView(outward);
        const float s = std::sin(tilt);
        return applyPose(normalize(F3{o.x * s, -o.y * s, std::cos(tilt)}));
    }

    F3 deviceNormal(F3 n) const {
        const F2 v = toView({n.x, n.y});
        return applyPose(normalize(F3{v.x, -v.y, n.z}));
    }

    // A crown: a knurled cylinder whose axis points out of the case, its cap
    // chamfered within 0.35 mm of the outer end.
    F3 crownNormal(const Button& b, F2 p) const {
        const F2 offset = p - b.centre;
        const bool sideways = b.side == 0 || b.side == 1;
        const float across = sideways ? offset.y / b.half.y : offset.x / b.half.x;
        const float u = std::clamp(across, -0.995f, 0.995f);
        const float a = std::asin(u);
        const float theta = a + 0.13f * std::sin(30 * a);
        const F2 axis = sideways ? F2{0, 1} : F2{1, 0};
        F3 n{axis.x * std::sin(theta), axis.y * std::sin(theta), std::cos(theta)};
        const float e = sideways ? b.half.x - std::fabs(offset.x) : b.half.y - std::fabs(offset.y);
        const float c = 1 - smoothstep(0, 0.35f, e);
        const F2 out = b.side == 0 ? F2{-1, 0} : b.side == 1 ? F2{1, 0} : b.side == 2 ? F2{0, -1} : F2{0, 1};
        const float blend = 0.85f * c;
        n = normalize(n + (F3{out.x, out.y, 0.35f} - n) * blend);
        return deviceNormal(n);
    }

    // --- Light ---

    F3 environment(F3 r, float rough) const {
        const float soft = 0.05f + 0.45f * rough;
        const float a = std::acos(std::clamp(r.z, -1.0f, 1.0f));
        const float ring =
            smoothstep(0.26f - soft, 0.40f + soft, a) * (1 - smoothstep(1.10f - soft, 1.45f + soft, a));
        const float top = 0.62f + 0.5f * smoothstep(-0.9f, 0.9f, r.y);
        const float dim = 1 / (1 + 0.7f * rough);
        F3 light = F3{1.0f, 0.995f, 0.985f} * (3.4f * ring * top * dim * (1 - 0.7f * studio));
        light = light + grey(0.045f * smoothstep(0.2f, 1.4f, a) * (0.6f + 0.4f * r.y));
        if (studio > 0) {
            const float az = std::fabs(std::atan2(r.x, r.z));
            const float strip =
                smoothstep(1.05f - soft, 1.3f + soft, az) * (1 - smoothstep(2.3f - soft, 2.65f + soft, az));
            const float tall = 1 - smoothstep(0.55f, 0.85f + soft, std::fabs(r.y));
            light = light + F3{1.0f, 0.99f, 0.97f} *
                                (2.6f * strip * tall * (0.75f + 0.25f * std::cos(2.2f * r.y)) * dim * studio);
            light = light + grey(0.9f * smoothstep(0.45f, 0.95f, r.y) * dim * studio);
        }
        return light + grey(0.003f);
    }

    static float diffuse(F3 n) { return 0.62f + 0.3f * n.y + 0.08f * n.z; }

    static F3 reflected(F3 v, F3 n) { return -v + n * (2 * dot(n, v)); }

    F3 metal(F3 n, F3 v, F3 base, float rough) const {
        const F3 f0 = clamp01(base * specularScale);
        const float fresnel = std::pow(1 - std::clamp(dot(n, v), 0.0f, 1.0f), 5.0f) * 0.3f;
        const F3 F = f0 + (grey(1) - f0) * fresnel;
        return F * environment(reflected(v, n), rough) + base * (diffuseShare * diffuse(n)) * (grey(1) - F);
    }

    F3 glass(F3 n, F3 v, F3 base, float rough) const {
        const float F = 0.02f + 0.5f * std::pow(1 - std::clamp(dot(n, v), 0.0f, 1.0f), 5.0f);
        return base * (diffuse(n) * (1 - F)) +
               environment(reflected(v, n), rough) * (F * (1 - 0.7f * studio));
    }

    // The direction toward the observer at view point q, z mm in front of
    // the face.
    F3 viewVector(F2 q, float z) const {
        const F3 flat = normalize(F3{-q.x, q.y, cameraDistance});
        if (!posed) return flat;
        const F3 w = rotate(F3{q.x - pivot.x, q.y - pivot.y, z}) + F3{pivot.x, pivot.y, 0};
        const F3 d{eye.x - w.x, eye.y - w.y, eyeDistance - w.z};
        return normalize(flat + (normalize(F3{d.x, -d.y, d.z}) - flat) * studio);
    }

    // --- Shading ---

    Hit shadeButton(int i, float d, float dB, F2 p, F3 v) const {
        const Button& b = buttons[i];
        const float depth = b.thickness;
        // A button darkens where it meets the band.
        const float width = b.style >= 1 ? std::min(depth / 2, 0.5f) : depth / 2;
        const float occlusion = 0.7f + 0.3f * smoothstep(0, width, dB);
        if (b.style == 1) return {metal(crownNormal(b, p), v, bandColour, roughness) * occlusion, 1};
        const float rim = b.style == 2 || b.style == 3 ? std::min(depth, 0.6f) : depth;
        const float tilt = std::asin(std::clamp(1 + d / std::max(rim, 0.05f), 0.0f, 1.0f));
        const F3 base = b.style == 2 ? accentColour : bandColour;
        return {metal(normalFrom(buttonGradient(i, p), tilt), v, base, roughness) * occlusion, 1};
    }

    Hit shade(F2 p, F3 v) const {
        const float dB = bodyDistance(p);
        if (only >= 0 && dB <= 0) return transparent;
        if (dB > 0) return shadeOutside(p, v, dB);

        const float t = -dB;
        const float main = guarded ? mainDistance(p) : 0;
        // The guard is all band: depth into the case proper.
        const float tm = guarded ? -main : t;
        if (tm < band) return shadeBand(p, v, t, main);
        if (tm < band + glassGap) return {grey(0.006f), 1};
        if (holeDistance(p) < 0) return transparent;
        return shadeFront(p, v, tm);
    }

    // The dark gap between the band and the glass, in mm.
    static constexpr float glassGap = 0.08f;

    // Outside the body: a button, or nothing.
    Hit shadeOutside(F2 p, F3 v, float dB) const {
        for (int i = 0; i < buttonCount; ++i) {
            if (only >= 0 && i != only) continue;
            // Outside its box a button's distance is positive.
            const Button& b = buttons[i];
            if (std::fabs(p.x - b.centre.x) > b.half.x || std::fabs(p.y - b.centre.y) > b.half.y) continue;
            const float d = buttonDistance(i, p);
            if (d < 0) return shadeButton(i, d, dB, p, v);
        }
        return transparent;
    }

    // The metal band, t mm inside the outline (main: the distance to the
    // case proper, where a guard stands around it).
    Hit shadeBand(F2 p, F3 v, float t, float main) const {
        float tilt;
        if (edge == 0) {
            // A small rounded corner, then a lip facing the observer.
            const float r0 = std::min(0.22f, 0.3f * band);
            tilt = t < r0 ? std::asin(std::clamp(1 - t / r0, 0.0f, 1.0f)) : 0.05f;
        } else {
            const float R = band * (edge == 1 ? 1.35f : 1.55f);
            tilt = std::asin(std::clamp(1 - t / R, 0.0f, 1.0f));
        }
        // A hairline of shade where the silhouette turns into the side wall.
        const float s = 0.45f + 0.35f * studio;
        F3 colour = metal(normalFrom(bodyGradient(p), tilt), v, bandColour, roughness) *
                    (s + (1 - s) * smoothstep(0, 0.1f, t));
        // A crease where the guard meets the case.
        if (guarded && main > 0) colour = colour * (0.72f + 0.28f * smoothstep(0, 0.3f, main));
        return {colour, 1};
    }

    // The glass front, tm mm into the case, and the features under it
    // (cameras, sensors, a home button).
    Hit shadeFront(F2 p, F3 v, float tm) const {
        const bool flatEdge = edge == 0;
        const float glassEdgeWidth = flatEdge ? 0.12f : 0.62f;
        const float glassEdgeTilt = flatEdge ? 0.25f : 0.5f;
        F3 base = frontColour;
        float tilt = 0;
        if (tm < band + glassGap + glassEdgeWidth) {
            const float u = 1 - (tm - band - glassGap) / glassEdgeWidth;
            tilt = glassEdgeTilt * u * u;
        }
        for (int i = 0; i < featureCount; ++i) {
            if (!(featureDistance(i, p) < 0)) continue;
            const Feature& f = features[i];
            const float r = std::max(f.half.x, f.half.y);
            const F2 offset = p - f.centre;
            const float rho = length(offset) / std::max(r, 0.001f);
            if (f.kind == 0) {
                // The dark ring, the lens inside it and a glint on the lens.
                if (rho > 0.72f) {
                    base = {0.03f, 0.03f, 0.035f};
                } else {
                    const float glint = 1 - smoothstep(0.12f, 0.2f, length(offset / r - F2{-0.3f, -0.3f}));
                    base = F3{0.006f, 0.008f, 0.016f} + F3{0.22f, 0.24f, 0.3f} * glint;
                }
            } else if (f.kind == 1) {
                base = grey(0.03f);
            } else if (f.kind == 2) {
                const float ring = std::max(0.12f, 0.07f * r) / r;
                if (rho > 1 - ring)
                    return {metal(normalFrom(normalize(offset + F2{1e-5f, 1e-5f}), 0.5f), v, bandColour,
                                  roughness),
                            1};
                // The dished cap.
                const F2 inward = F2{0, 0} - offset;
                return {glass(normalFrom(normalize(inward + F2{1e-5f, 1e-5f}), 0.25f * rho), v,
                              frontColour * 0.92f, 0.08f),
                        1};
            }
        }
        // Untilted glass faces the observer whatever the outline's direction.
        const F3 normal = tilt == 0 ? applyPose(F3{0, 0, 1}) : normalFrom(bodyGradient(p), tilt);
        return {glass(normal, v, base, 0.03f), 1};
    }

    static float noise(float x) {
        const float i = std::floor(x);
        const float f = x - i;
        const auto hash = [](float n) { return fract(std::sin(n * 12.9898f) * 43758.5453f); };
        const float s = f * f * (3 - 2 * f);
        return hash(i) + (hash(i + 1) - hash(i)) * s;
    }

    // One facet of the side wall, at uv across it: u from its start to its
    // end, v from the face to the back.
    F3 wallColour(F2 uv) const {
        const F2 t = normalize(wallEnd - wallStart + F2{1e-6f, 1e-6f});
        const F2 outward{-t.y, t.x};
        const F2 q = wallStart + (wallEnd - wallStart) * uv.x;
        const float depth = wallDepth;
        const float along = uv.y * depth;
        const float roll = 0.34f * depth;
        const float k = std::clamp((along - (depth - roll)) / roll, 0.0f, 1.0f);
        // Bowed a little across, rolling into the back over its last third.
        const float theta = 0.42f * (0.5f - uv.y) - 0.95f * std::asin(k);
        const F3 turned =
            rotate(F3{outward.x * std::cos(theta), outward.y * std::cos(theta), std::sin(theta)});
        const F3 n = normalize(F3{turned.x, -turned.y, turned.z});
        const F3 v = viewVector(q, -along);
        // Brushed grain along the wall.
        const float g = 0.6f * noise(38 * along) + 0.4f * noise(110 * along + 7);
        const F3 base = bandColour * (0.955f + 0.09f * g);
        const float rough = std::clamp(roughness * (0.85f + 0.3f * g), 0.04f, 1.0f);
        return metal(n, v, base, rough) * (0.82f + 0.18f * smoothstep(0, 0.18f, along)) * (1 - 0.3f * k * k);
    }
};

namespace {

float toneMap(float c) {
    return 1 - std::exp(-1.15f * c);
}
F3 toneMap(F3 c) {
    return {toneMap(c.x), toneMap(c.y), toneMap(c.z)};
}

float encodeSRGB(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

std::uint8_t byte(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
}

}  // namespace

DeviceFrameKernel::DeviceFrameKernel(const DeviceFrameParameters& parameters)
    : scene_(std::make_unique<const DeviceFrameScene>(parameters)) {}

DeviceFrameKernel::~DeviceFrameKernel() = default;

int DeviceFrameKernel::width() const {
    return scene_->width;
}
int DeviceFrameKernel::height() const {
    return scene_->height;
}

void DeviceFrameKernel::renderPixel(int x, int y, std::uint8_t* out) const {
    const DeviceFrameScene& s = *scene_;
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
    const F2 pixel{static_cast<float>(x), static_cast<float>(y)};

    if (s.wall) {
        F3 sum;
        const F2 size{static_cast<float>(s.width), static_cast<float>(s.height)};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const F2 sub{(static_cast<float>(i) + 0.5f) / 4, (static_cast<float>(j) + 0.5f) / 4};
                const F2 at = pixel + sub;
                sum = sum + toneMap(s.wallColour({at.x / size.x, at.y / size.y}));
            }
        const F3 c = sum * (1.0f / 16);
        out[0] = byte(encodeSRGB(c.x));
        out[1] = byte(encodeSRGB(c.y));
        out[2] = byte(encodeSRGB(c.z));
        out[3] = 255;
        return;
    }

    const float px = 1 / s.pixelsPerMM;
    const float margin = 2.5f * px;
    const F2 centre = s.toDevice(s.origin + (pixel + F2{0.5f, 0.5f}) * px);

    // Empty space, flat glass and the screen's inside are decided at the
    // pixel's centre; only pixels near an edge take 16 samples.
    // Each test is made only when the ones before leave it open: a button
    // can only matter outside the body, the hole and the marks only on
    // flat glass.
    const float body = s.bodyDistance(centre);
    float outside = body;
    for (int i = 0; i < s.buttonCount && outside > margin; ++i)
        outside = std::min(outside, s.buttonDistance(i, centre));
    if (outside > margin) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    const float inside = s.guarded ? s.mainDistance(centre) : body;
    bool smooth = inside < -(s.band + 0.9f + margin);
    float hole = 0;
    if (smooth) {
        hole = s.holeDistance(centre);
        smooth = std::fabs(hole) > margin;
    }
    for (int i = 0; i < s.featureCount && smooth; ++i)
        smooth = std::fabs(s.featureDistance(i, centre)) > margin;
    if (smooth && hole < 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }

    const int n = smooth ? 1 : 4;
    F3 colour;
    float alpha = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const F2 sub{(static_cast<float>(i) + 0.5f) / static_cast<float>(n),
                         (static_cast<float>(j) + 0.5f) / static_cast<float>(n)};
            const F2 q = s.origin + (pixel + sub) * px;
            const Hit hit = s.shade(s.toDevice(q), s.viewVector(q, 0));
            colour = colour + toneMap(hit.colour) * hit.alpha;
            alpha += hit.alpha;
        }
    const float samples = static_cast<float>(n * n);
    colour = colour * (1 / samples);
    alpha /= samples;
    if (alpha > 0) {
        const F3 straight = colour * (1 / alpha);
        out[0] = byte(encodeSRGB(straight.x) * alpha);
        out[1] = byte(encodeSRGB(straight.y) * alpha);
        out[2] = byte(encodeSRGB(straight.z) * alpha);
    } else {
        out[0] = out[1] = out[2] = 0;
    }
    out[3] = byte(alpha);
}

void DeviceFrameKernel::renderRows(int first, int end, std::uint8_t* image) const {
    const auto rowBytes = static_cast<std::size_t>(scene_->width) * 4;
    for (int y = std::max(first, 0); y < std::min(end, scene_->height); ++y) {
        std::uint8_t* row = image + static_cast<std::size_t>(y) * rowBytes;
        for (int x = 0; x < scene_->width; ++x) renderPixel(x, y, row + static_cast<std::size_t>(x) * 4);
    }
}

}  // namespace tolvane
