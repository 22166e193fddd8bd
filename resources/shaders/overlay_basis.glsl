// An orthonormal pair (t, b) perpendicular to the unit vector n; the small epsilon keeps normals that lie
// exactly along an axis well defined.
void overlayBasis(vec3 n, out vec3 t, out vec3 b)
{
    if (abs(n.x) > abs(n.y))
        t = vec3(n.z, 0.0, -n.x) / sqrt(n.x * n.x + n.z * n.z + 1e-6);
    else
        t = vec3(0.0, n.z, -n.y) / sqrt(n.y * n.y + n.z * n.z + 1e-6);
    b = cross(n, t);
}
