#pragma once

// Per-corner tangent frames in the MikkTSpace convention, reached through callbacks so that the caller
// keeps its own vertex layout. A tangent is the surface direction of increasing u projected onto the
// corner's normal; corners that match in position, normal and UV, share handedness and meet across
// shared edges are averaged (weighted by the corner's angle), so a smooth surface gets one tangent per
// vertex while UV seams, hard edges and mirrored UVs keep their own. The bitangent is
// sign * cross(normal, tangent).

namespace tsln::MikkTSpace {

struct Context;

// The callbacks the generator calls. Faces have 3 or 4 corners (a quad is split along its shorter
// diagonal in UV); faces with another corner count are skipped and get no output.
struct Interface
{
    int (*getNumFaces)(const Context* context) = nullptr;
    int (*getNumVerticesOfFace)(const Context* context, int face) = nullptr;
    void (*getPosition)(const Context* context, float position[3], int face, int vert) = nullptr;
    void (*getNormal)(const Context* context, float normal[3], int face, int vert) = nullptr;
    void (*getTexCoord)(const Context* context, float texCoord[2], int face, int vert) = nullptr;
    // Receives the unit tangent and the bitangent sign (+1 or -1) of one corner.
    void (*setTSpaceBasic)(const Context* context, const float tangent[3], float sign, int face, int vert) = nullptr;
};

struct Context
{
    const Interface* interface = nullptr;
    void* userData = nullptr;
    // Threads the generator may use, 0 for one per core. With more than one, the callbacks are
    // called from several threads at once: the getters concurrently, setTSpaceBasic concurrently
    // for different corners. The tangents are the same to the bit whatever the number.
    int threads = 1;
};

// Computes a tangent for every corner of every face with 3 or 4 corners and hands it to
// setTSpaceBasic. Returns false (and writes nothing) when a callback is missing or memory runs out.
// Keeps no state: calls may run at the same time on different threads.
bool genTangSpaceDefault(const Context* context);

} // namespace tsln::MikkTSpace
