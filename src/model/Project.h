#pragma once

#include "model/Brush.h"
#include "model/Channel.h"
#include "model/DocumentNotifier.h"
#include "model/ImageAsset.h"
#include "model/ParamTable.h"
#include "model/TextureSet.h"
#include "model/UndoStack.h"

#include "mesh/Mesh.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsln {

bool isTextureResolutionValid(std::int32_t edge); // 1..kMaxTextureResolution

struct SymmetrySettings
{
    bool enabled = false;
    std::int32_t type = 0; // 0 mirror, 1 radial
    std::int32_t axis = 0; // 0 X, 1 Y, 2 Z: mirror-plane normal or rotation axis
    std::array<float, 3> axisOffset = {0.0f, 0.0f, 0.0f}; // from the centre of the mesh bounds
    std::int32_t radialCount = 6; // instances including the painted dab
    float radialAngleSpan = 360.0f; // degrees
    bool flipCopy = false; // alternating radial copies are flipped
    bool showPlane = false;
    bool showIntersection = true;
    bool showCursor = true;
    bool hideWhilePainting = true;
    bool showManipulator = false;
    float manipulatorSize = 1.0f;
};

// Saved names of the symmetry modes and axes, by number.
inline constexpr const char* kSymmetryTypeNames[] = {"Mirror", "Radial"};
inline constexpr const char* kSymmetryAxisNames[] = {"X", "Y", "Z"};

// The toolbar switches symmetry on and off; the axis position is limited by the scene's extent.
inline constexpr auto kSymmetryFields = [] {
    using P = SymmetrySettings;
    return std::to_array<ParamField<P>>({
        {"enabled", nullptr, kFlagRange, false, &P::enabled},
        {"type", "Type", {0, 1, 1}, 0, choiceMember<&P::type>(), kSymmetryTypeNames},
        {"axis", "Axis", {0, 2, 1}, 0, choiceMember<&P::axis>(), kSymmetryAxisNames},
        {"axisOffset", "Axis position", {.step = 0.001, .any = true}, {0.0f, 0.0f, 0.0f}, &P::axisOffset},
        {"radialCount", "Count", {1, 64, 1}, 6, &P::radialCount},
        {"radialAngleSpan", "Angle span", {1, 360, 1}, 360.0f, &P::radialAngleSpan},
        {"flipCopy", "Flip alternating copies", kFlagRange, false, &P::flipCopy},
        {"showPlane", "Show plane", kFlagRange, false, &P::showPlane},
        {"showIntersection", "Show intersection", kFlagRange, true, &P::showIntersection},
        {"showCursor", "Show cursor", kFlagRange, true, &P::showCursor},
        {"hideWhilePainting", "Hide while painting", kFlagRange, true, &P::hideWhilePainting},
        {"showManipulator", "Show manipulator", kFlagRange, false, &P::showManipulator},
        {"manipulatorSize", "Manipulator size", {0.1, 4, 0.01}, 1.0f, &P::manipulatorSize},
    });
}();
template <>
inline constexpr ParamTable<SymmetrySettings> kParamTable<SymmetrySettings>{kSymmetryFields};

struct LightingConfig
{
    struct Light
    {
        std::array<float, 3> direction = {0.0f, 1.0f, 0.0f}; // any length; shading normalises it
        std::array<float, 3> color = {1.0f, 1.0f, 1.0f}; // linear RGB
        float intensity = 1.0f; // radiance is color * intensity
        bool enabled = true;
    };

    static constexpr const char* kLightNames[3] = {"Key Light", "Fill Light", "Rim Light"};

    std::array<Light, 3> lights = {
        Light{{0.5f, 1.0f, 0.7f}, {1.0f, 0.95f, 0.85f}, 3.5f, true},
        Light{{-0.7f, 0.4f, -0.3f}, {0.55f, 0.65f, 0.95f}, 1.2f, true},
        Light{{-0.2f, -0.3f, -1.0f}, {1.0f, 0.9f, 0.8f}, 1.6f, true},
    };
    std::array<float, 3> ambientTop = {0.3f, 0.38f, 0.55f}; // surfaces facing +Y
    std::array<float, 3> ambientBottom = {0.18f, 0.15f, 0.12f};
    float ambientStrength = 1.0f;
    float exposureEV = 0.0f; // shaded colour times 2^exposureEV before tone mapping
    std::array<float, 3> backgroundColor = {0.137f, 0.137f, 0.149f};
};

// The panel shows a light's direction as an azimuth and an elevation and names its switch after
// the light.
inline constexpr auto kLightingLightFields = [] {
    using P = LightingConfig::Light;
    return std::to_array<ParamField<P>>({
        {"direction", nullptr, kAnyValue, {0.0f, 1.0f, 0.0f}, &P::direction},
        {"color", "Color", {0, 1, 0}, {1.0f, 1.0f, 1.0f}, &P::color},
        {"intensity", "Intensity", {0, 10, 0.01}, 1.0f, &P::intensity},
        {"enabled", nullptr, kFlagRange, true, &P::enabled},
    });
}();
template <>
inline constexpr ParamTable<LightingConfig::Light> kParamTable<LightingConfig::Light>{kLightingLightFields};

// The three lights are saved by the settings code, one object each.
inline constexpr auto kLightingFields = [] {
    using P = LightingConfig;
    return std::to_array<ParamField<P>>({
        {"lights", nullptr, otherMember<&P::lights>()},
        {"ambientTop", "Top", {0, 1, 0}, {0.3f, 0.38f, 0.55f}, &P::ambientTop},
        {"ambientBottom", "Bottom", {0, 1, 0}, {0.18f, 0.15f, 0.12f}, &P::ambientBottom},
        {"ambientStrength", "Strength", {0, 2, 0.01}, 1.0f, &P::ambientStrength},
        {"exposureEV", "Exposure", {-8, 8, 0.01}, 0.0f, &P::exposureEV},
        {"backgroundColor", "Color", {0, 1, 0}, {0.137f, 0.137f, 0.149f}, &P::backgroundColor},
    });
}();
template <>
inline constexpr ParamTable<LightingConfig> kParamTable<LightingConfig>{kLightingFields};

// The open document. Owned by the main window through a unique pointer; everything else holds a
// non-owning pointer. Neither copied nor moved.
class Project
{
public:
    Project();
    ~Project() = default; // the notifier (declared last) goes first, then the rest in reverse

    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;
    Project(Project&&) = delete;
    Project& operator=(Project&&) = delete;

    static std::unique_ptr<Project> makeDefault();

    void setReady(bool ready);
    bool isReady() const;

    void setActiveTextureSetIndex(int index); // out-of-range indices are ignored
    TextureSet* activeTextureSet();
    const TextureSet* activeTextureSet() const;

    // Replaces every texture set with one per material slot of the mesh (one "DefaultMaterial" set
    // when it has none) and makes set 0 active. Neither stores the mesh nor announces anything.
    // A resolution outside 1..kMaxTextureResolution is replaced by kDefaultTextureResolution with
    // a warning.
    void rebuildTextureSetsFromMesh(const Mesh& mesh, int resolution, const std::vector<ChannelKind>& kinds);
    // The same with TextureSet::defaultChannelKinds().
    void rebuildTextureSetsFromMesh(const Mesh& mesh, int resolution);

    std::vector<TextureSet> textureSets; // one per material slot of the mesh
    std::int32_t activeTextureSetIndex = 0;
    std::shared_ptr<const Mesh> mesh; // the low-poly mesh
    std::string meshPath; // imported from; used to import it again when the project is opened
    std::string highPolyPath;
    // The mesh loaded from highPolyPath by the bake window, never saved; dropped with the path.
    std::shared_ptr<const Mesh> highPolyMesh;
    UndoStack undoStack;
    Brush brush;
    SymmetrySettings symmetry;
    LightingConfig lighting;
    std::vector<ImageAsset> importedImages;
    std::uint32_t nextImageId = 1; // id of the next imported image
    std::unique_ptr<DocumentNotifier> notifier; // created last, destroyed first
};

} // namespace tsln
