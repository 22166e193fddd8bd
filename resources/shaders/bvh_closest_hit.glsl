// The cage projection of the projection bakes (tangent normal, world normal, curvature, high-poly
// ID): from just outside the surface back along the normal, the nearest accepted hit within twice
// the cage distance.

BakeHit bakeCageProjection(vec3 p, vec3 n, vec3 boxExtent, float cageOffset, bool ignoreBackfaces,
                           uint texelGroup, int nodeCount)
{
    float diagonal = length(boxExtent);
    float cage = max(cageOffset * diagonal, 0.001 * diagonal);
    BakeQuery q;
    q.origin = p + n * cage;
    q.dir = -n;
    q.limit = 2.0 * cage;
    q.anyHit = false;
    q.minT = 0.0;
    q.backfaces = ignoreBackfaces ? kBakeBackfaceFacing : kBakeBackfaceNone;
    q.texelGroup = texelGroup;
    q.groupHighSide = true;
    return bakeWalk(q, nodeCount);
}
