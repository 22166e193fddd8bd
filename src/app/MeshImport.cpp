/*
 * Limits a requested texture resolution and judges whether a mesh's UVs can be painted. One pass
 * over the vertices yields the UV box, and both the test for a usable map and the test for far UVs
 * work from that box. Far UVs lead to a log line and a message box, never to a refusal.
 */
#include "MeshImport.h"

#include "mesh/Mesh.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln::mesh_import {

// Values in range pass unrounded: 0 gives 1024, 3000 stays 3000 and 8192 gives 4096.
int linkResolution(int requested)
{
    if (requested < 1)
        return 1024;
    return std::min(requested, kMaxLinkResolution);
}

UvBounds uvBounds(const Mesh& mesh)
{
    // The box starts inside out so that the first vertex sets both ends. It has to be lowest(),
    // since min() of a float is the smallest positive value and would hide negative maxima.
    UvBounds bounds{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                    std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    for (const Mesh::Vertex& v : mesh.vertices) {
        // One bad coordinate drops the whole vertex from the box. The flag records that it
        // happened, not how often.
        if (std::isnan(v.uv[0]) || std::isnan(v.uv[1])) {
            bounds.anyNotANumber = true;
            continue;
        }
        bounds.minU = std::min(bounds.minU, v.uv[0]);
        bounds.maxU = std::max(bounds.maxU, v.uv[0]);
        bounds.minV = std::min(bounds.minV, v.uv[1]);
        bounds.maxV = std::max(bounds.maxV, v.uv[1]);
    }
    return bounds;
}

bool hasUsableUvs(const Mesh& mesh)
{
    if (mesh.vertices.empty())
        return false;
    const UvBounds b = uvBounds(mesh);
    // Both axes must spread, so a map collapsed to a line fails. If every vertex was skipped, the
    // box is still inside out, the differences are negative and the result is false.
    return b.maxU - b.minU > 0.0001f && b.maxV - b.minV > 0.0001f;
}

bool uvsReachTooFar(const UvBounds& b)
{
    if (b.anyNotANumber)
        return true;
    if (b.minU > b.maxU)
        return false; // no vertices
    // The largest distance from 0 on any side decides: U from -300 to 1 gives 300, which is too
    // far, while exactly 256 still passes. Infinite coordinates also end up beyond the reach.
    return !(std::max({-b.minU, b.maxU, -b.minV, b.maxV}) <= kPaintableUvReach);
}

void warnOfFarUvs(QWidget* parent, const Mesh& mesh, const QString& fileName)
{
    const UvBounds b = uvBounds(mesh);
    if (!uvsReachTooFar(b))
        return;
    // Nine significant digits are enough to tell any two single-precision values apart.
    auto number = [](float value) { return QString::number(double(value), 'g', 9); };
    // Passing all the strings to one arg call fills the places in a single pass, so a percent sign
    // and digit in the file name is not taken for a place.
    qWarning().noquote() << QStringLiteral("MainWindow: '%1' has UVs from %2 to %3 in U and from %4 to %5 in V%6, "
                                           "beyond what can be painted; loaded all the same.")
                                .arg(fileName, number(b.minU), number(b.maxU), number(b.minV), number(b.maxV),
                                     b.anyNotANumber ? QStringLiteral(" and some that are not numbers") : QString());
    QMessageBox::warning(
        parent, QCoreApplication::translate("MainWindow", "UVs far outside the texture"),
        QCoreApplication::translate("MainWindow",
                                    "\"%1\" has UVs from %2 to %3 in U and from %4 to %5 in V%6. Only the square from "
                                    "0 to 1 is painted, and beyond %7 a UV is too coarse to place single texels: "
                                    "painting and baking this mesh will not give sensible results until it is "
                                    "unwrapped into that square.\n\nThe mesh is loaded all the same.")
            .arg(fileName, number(b.minU), number(b.maxU), number(b.minV), number(b.maxV),
                 b.anyNotANumber ? QCoreApplication::translate("MainWindow", ", and some that are not numbers")
                                 : QString(),
                 number(kPaintableUvReach)),
        QMessageBox::Ok);
}

} // namespace tsln::mesh_import
