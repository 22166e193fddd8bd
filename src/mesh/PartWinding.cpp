/*
 * Checks triangle winding against the normals stored at the corners and reverses the sub-meshes
 * that lose the vote. The vote only reads the mesh. The turning step takes it once per sub-mesh,
 * then rewrites that sub-mesh's indices in place, leaving vertices and normals as they are.
 */
#include "mesh/PartWinding.h"

#include <algorithm>
#include <utility>

namespace tsln::PartWinding {

Votes count(const Mesh& mesh, std::uint32_t firstIndex, std::uint32_t indexCount)
{
    Votes votes;
    // Widened before adding, so the sum cannot wrap in 32 bits; a range running past the buffer is
    // cut short.
    const std::size_t end = std::min<std::size_t>(std::size_t(firstIndex) + indexCount, mesh.indices.size());
    for (std::size_t t = firstIndex; t + 3 <= end; t += 3) {
        const Mesh::Vertex* v[3];
        bool valid = true;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t index = mesh.indices[t + std::size_t(c)];
            valid = valid && index < mesh.vertices.size();
            v[c] = valid ? &mesh.vertices[index] : nullptr;
        }
        if (!valid)
            continue;
        // In double precision: the sign of a thin triangle's face normal is what counts.
        double e1[3], e2[3], n[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = double(v[1]->position[a]) - double(v[0]->position[a]);
            e2[a] = double(v[2]->position[a]) - double(v[0]->position[a]);
            n[a] = double(v[0]->normal[a]) + double(v[1]->normal[a]) + double(v[2]->normal[a]);
        }
        const double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        const double d = face[0] * n[0] + face[1] * n[1] + face[2] * n[2];
        if (d > 0.0)
            ++votes.agree;
        else if (d < 0.0)
            ++votes.disagree;
    }
    return votes;
}

std::size_t orientToNormals(Mesh& mesh)
{
    std::size_t turned = 0;
    for (const Mesh::SubMesh& sub : mesh.subMeshes) {
        const Votes votes = count(mesh, sub.firstIndex, sub.indexCount);
        // A tie keeps the winding: 5 against 5 stays, 6 against 5 turns.
        if (votes.disagree <= votes.agree)
            continue;
        const std::size_t end = std::min<std::size_t>(std::size_t(sub.firstIndex) + sub.indexCount, mesh.indices.size());
        // (0, 1, 2) becomes (0, 2, 1), which negates the face normal. Triangles that agreed are
        // swapped too, so neighbours keep their winding relative to each other.
        for (std::size_t t = sub.firstIndex; t + 3 <= end; t += 3)
            std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
        ++turned;
    }
    return turned;
}

} // namespace tsln::PartWinding
