#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes small FBX 7.x files (binary or ASCII) for the loader tests: models with local and geometric
// transforms in a hierarchy, polygon meshes of any corner count with UVs, optional normals and
// per-polygon materials, and the file's axis and unit settings.
namespace tsln::test::fbx {

struct Geometry
{
    std::vector<std::array<double, 3>> positions;
    std::vector<std::vector<int>> polygons;      // corner lists into positions, any corner count >= 3
    std::vector<std::array<double, 2>> uvs;      // one per polygon corner, in polygon order (empty: none)
    std::vector<std::array<double, 3>> normals;  // one per polygon corner (empty: none)
    std::vector<int> polygonMaterials;           // slot of the model's materials per polygon (empty: all 0)
};

struct Model
{
    std::string name;
    int parent = -1; // index into Scene::models, -1 for the scene root
    std::array<double, 3> translation = {0, 0, 0};
    std::array<double, 3> rotation = {0, 0, 0}; // degrees, X then Y then Z
    std::array<double, 3> scaling = {1, 1, 1};
    std::array<double, 3> geometricTranslation = {0, 0, 0};
    std::array<double, 3> rotationPivot = {0, 0, 0};
    bool hasGeometry = false;
    Geometry geometry;
    std::vector<int> materials; // indices into Scene::materials, in slot order
};

struct Scene
{
    int version = 7400;
    // The file's axis system: axis 0 = X, 1 = Y, 2 = Z, sign +1 or -1.
    int upAxis = 1, upAxisSign = 1;
    int frontAxis = 2, frontAxisSign = 1;
    int coordAxis = 0, coordAxisSign = 1;
    double unitScaleFactor = 1.0; // centimetres per file unit
    std::vector<std::string> materials;
    std::vector<Model> models;
};

// Writes `scene` to `path`; returns false when the file cannot be written.
bool writeBinary(const Scene& scene, const std::string& path);
bool writeAscii(const Scene& scene, const std::string& path);

} // namespace tsln::test::fbx
