/*
 * Turns a mesh into one binary glTF stream. writeGlb refuses bad input before it opens a file,
 * builds the JSON text, then sends header, JSON chunk and binary chunk through a WordWriter into
 * an AtomicFileWriter, which is committed only if every write succeeded. The JSON locates the
 * vertex and index data purely by byte offsets. The views in jsonText, the sizes in
 * Glb::binaryLength and the order of the loops in writeGlb therefore have to change together.
 */
#include "export/GlbWriter.h"

#include "io/AtomicFileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace tsln {

namespace Glb {

uint64_t binaryLength(uint64_t vertexCount, uint64_t indexCount)
{
    // A vertex takes 12 bytes of position, 12 of normal and 8 of UV; an index takes 4. Three
    // vertices and three indices give 96 + 12 = 108 bytes.
    return 32 * vertexCount + 4 * indexCount;
}

uint64_t fileLength(uint64_t vertexCount, uint64_t indexCount, uint64_t jsonLength)
{
    // Rounds up to the next multiple of 4: 701 becomes 704, and 704 stays 704.
    auto padded = [](uint64_t n) { return (n + 3) & ~uint64_t(3); };
    return 28 + padded(jsonLength) + padded(binaryLength(vertexCount, indexCount));
}

} // namespace Glb

namespace {

// The three tags read as ASCII only once stored little-endian, as WordWriter does: 0x46546C67 goes
// out as the bytes 67 6C 54 46, "glTF".
constexpr uint32_t kMagic = 0x46546C67;     // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A; // "JSON"
constexpr uint32_t kChunkBin = 0x004E4942;  // "BIN\0"

// Returns false so that a caller can set the message and leave in one statement.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The message stays the path alone; the device's reason goes to the log.
bool cannotWrite(QString* error, const QString& path, const QString& reason)
{
    qWarning("GlbWriter: %s was not written: %s", qPrintable(path), qPrintable(reason));
    return fail(error, QStringLiteral("Cannot write %1").arg(path));
}

// What makes glTF readers reject the mesh; empty when it can be written.
QString geometryProblem(const Mesh& mesh)
{
    const std::size_t vertexCount = mesh.vertices.size();
    if (mesh.indices.size() % 3 != 0)
        return QStringLiteral("%1 indices do not make whole triangles").arg(mesh.indices.size());
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
        // Indices count from 0, so with 3 vertices the largest accepted index is 2.
        if (mesh.indices[i] >= vertexCount)
            return QStringLiteral("index %1 at position %2 is past the last of %3 vertices")
                .arg(mesh.indices[i])
                .arg(i)
                .arg(vertexCount);
    }
    // Positions and UVs have no sensible replacement, and JSON has no number for NaN or infinity,
    // which the position bounds would need. Normals are not checked here because unitNormal
    // replaces the unusable ones.
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const Mesh::Vertex& vertex = mesh.vertices[v];
        for (const float p : vertex.position) {
            if (!std::isfinite(p))
                return QStringLiteral("vertex %1 has a position that is not a finite number").arg(v);
        }
        for (const float t : vertex.uv) {
            if (!std::isfinite(t))
                return QStringLiteral("vertex %1 has a texture coordinate that is not a finite number").arg(v);
        }
    }
    return {};
}

// Unit length, or (0, 0, 1) for a normal with no direction; counts the replaced ones.
void unitNormal(const float* n, float* out, std::size_t& replaced)
{
    // Doubles keep the squares in range: a component of 1e30 squares to 1e60, which overflows a
    // float, and one of 1e-30 squares to 1e-60, which a float would round to zero.
    const double x = n[0], y = n[1], z = n[2];
    const double length = std::sqrt(x * x + y * y + z * z);
    // A NaN or infinite component makes the length non-finite, so this one test covers bad
    // components as well as the zero vector.
    if (!std::isfinite(length) || length <= 0.0) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
        ++replaced;
        return;
    }
    out[0] = static_cast<float>(x / length);
    out[1] = static_cast<float>(y / length);
    out[2] = static_cast<float>(z / length);
}

// Builds the unpadded JSON chunk. The mesh must have at least one vertex, because the bounds read
// the first one; writeGlb has refused empty meshes by then.
QByteArray jsonText(const Mesh& mesh)
{
    const qint64 n = static_cast<qint64>(mesh.vertices.size());
    const qint64 m = static_cast<qint64>(mesh.indices.size());
    // Bounds start from the first position, so coordinates of any size are bounded correctly.
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = mesh.vertices.front().position[a];
    for (const Mesh::Vertex& v : mesh.vertices) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], static_cast<double>(v.position[a]));
            hi[a] = std::max(hi[a], static_cast<double>(v.position[a]));
        }
    }
    // In glTF, component type 5126 is a 32-bit float and 5125 an unsigned 32-bit integer; the view
    // number is an index into the bufferViews array below.
    auto accessor = [](int view, int componentType, qint64 count, const char* type) {
        return QJsonObject{{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
    };
    QJsonObject positions = accessor(0, 5126, n, "VEC3");
    // glTF requires min and max on the position accessor. The doubles hold each float coordinate
    // exactly.
    positions.insert("min", QJsonArray{lo[0], lo[1], lo[2]});
    positions.insert("max", QJsonArray{hi[0], hi[1], hi[2]});
    auto view = [](qint64 offset, qint64 length, int target) {
        return QJsonObject{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}, {"target", target}};
    };
    // Accessor i uses view i, and the views lie back to back in the order writeGlb writes the
    // data. With 3 vertices and 3 indices they start at 0, 36, 72 and 96, and the buffer ends at
    // 108.
    const QJsonObject root{
        {"asset", QJsonObject{{"version", "2.0"}, {"generator", "Tessaline Tessalink"}}},
        {"scene", 0},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        {"nodes", QJsonArray{QJsonObject{{"mesh", 0}}}},
        {"meshes",
         QJsonArray{QJsonObject{
             {"primitives",
              QJsonArray{QJsonObject{
                  {"attributes", QJsonObject{{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                  {"indices", 3},
                  {"mode", 4}}}}}}},
        {"accessors",
         QJsonArray{positions, accessor(1, 5126, n, "VEC3"), accessor(2, 5126, n, "VEC2"),
                    accessor(3, 5125, m, "SCALAR")}},
        {"bufferViews",
         QJsonArray{view(0, 12 * n, 34962), view(12 * n, 12 * n, 34962), view(24 * n, 8 * n, 34962),
                    view(32 * n, 4 * m, 34963)}},
        {"buffers", QJsonArray{QJsonObject{{"byteLength", 32 * n + 4 * m}}}},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Little-endian 32-bit words into the file through a buffer of modest size.
class WordWriter
{
public:
    explicit WordWriter(QIODevice& file) : m_file(file) { m_buffer.reserve(kBufferSize); }

    void put(uint32_t word)
    {
        char bytes[4];
        qToLittleEndian(word, bytes);
        m_buffer.insert(m_buffer.end(), bytes, bytes + 4);
        // Words are 4 bytes and the buffer size is a multiple of 4, so the buffer is flushed when
        // exactly full and never outgrows its reservation.
        if (m_buffer.size() >= kBufferSize)
            flush();
    }
    void put(float value)
    {
        uint32_t word;
        // Copies the bit pattern rather than converting the value, so floats take the same
        // little-endian path as integers.
        std::memcpy(&word, &value, 4);
        put(word);
    }
    void putBytes(const QByteArray& bytes)
    {
        // Words still in the buffer belong before these bytes in the file, so they have to go out
        // first.
        flush();
        // A short write counts as a failure. Once m_ok is false no further write is attempted, so
        // callers can keep calling put and check once at the end.
        m_ok = m_ok && m_file.write(bytes) == bytes.size();
    }
    // Has to be called after the last put and before the commit: the tail of the data is still in
    // the buffer, and no destructor writes it.
    bool finish()
    {
        flush();
        return m_ok;
    }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;

    void flush()
    {
        if (!m_buffer.empty()) {
            const auto size = static_cast<qint64>(m_buffer.size());
            m_ok = m_ok && m_file.write(m_buffer.data(), size) == size;
            m_buffer.clear();
        }
    }

    QIODevice& m_file;
    std::vector<char> m_buffer;
    bool m_ok = true;
};

} // namespace

bool writeGlb(const Mesh& mesh, const QString& path, QString* error)
{
    if (mesh.vertices.empty() || mesh.indices.empty())
        return fail(error, QStringLiteral("Mesh has no geometry."));
    const uint64_t vertexCount = mesh.vertices.size();
    const uint64_t indexCount = mesh.indices.size();
    // A JSON length of 0 gives a lower bound for the file, so a hopeless mesh is refused before
    // its indices are scanned and its JSON is built. The exact length is checked again below.
    if (Glb::fileLength(vertexCount, indexCount, 0) > Glb::kMaxFileLength)
        return fail(error, QStringLiteral("Mesh is too large for a GLB file."));
    const QString problem = geometryProblem(mesh);
    if (!problem.isEmpty())
        return fail(error, QStringLiteral("Mesh has invalid geometry: %1").arg(problem));

    try {
        QByteArray json = jsonText(mesh);
        const uint64_t fileLength = Glb::fileLength(vertexCount, indexCount, static_cast<uint64_t>(json.size()));
        if (fileLength > Glb::kMaxFileLength)
            return fail(error, QStringLiteral("Mesh is too large for a GLB file."));
        // The chunk is filled up with spaces, which JSON ignores, so 701 bytes get three of them.
        // fileLength already counted this padding.
        while (json.size() % 4 != 0)
            json.append(' ');
        const uint64_t binLength = Glb::binaryLength(vertexCount, indexCount);

        AtomicFileWriter file(path);
        QString reason;
        if (!file.open(reason))
            return cannotWrite(error, path, reason);
        WordWriter out(file.device());
        out.put(kMagic);
        // The cast picks the integer overload; a plain int would be ambiguous between the uint32_t
        // and float forms of put.
        out.put(uint32_t(2));
        out.put(static_cast<uint32_t>(fileLength));
        // Taken after the spaces were appended, since the chunk length includes its padding.
        out.put(static_cast<uint32_t>(json.size()));
        out.put(kChunkJson);
        out.putBytes(json);
        out.put(static_cast<uint32_t>((binLength + 3) & ~uint64_t(3)));
        out.put(kChunkBin);
        // Each attribute gets its own pass over the vertices because the views are not
        // interleaved: all positions, then all normals, then all UVs.
        for (const Mesh::Vertex& v : mesh.vertices) {
            for (const float p : v.position)
                out.put(p);
        }
        std::size_t replaced = 0;
        for (const Mesh::Vertex& v : mesh.vertices) {
            float n[3];
            unitNormal(v.normal, n, replaced);
            for (const float c : n)
                out.put(c);
        }
        for (const Mesh::Vertex& v : mesh.vertices) {
            out.put(v.uv[0]);
            out.put(v.uv[1]);
        }
        for (const uint32_t index : mesh.indices)
            out.put(index);
        // 32 N + 4 M is always a multiple of 4: the binary chunk never needs padding bytes.
        if (!out.finish()) {
            // The device's reason is fetched before cancel, while it still describes the failed
            // write.
            reason = file.errorString();
            file.cancel();
            return cannotWrite(error, path, reason);
        }
        if (!file.commit(reason))
            return cannotWrite(error, path, reason);
        // Reported only after the commit, so the warning always speaks of a file that was really
        // written.
        if (replaced > 0) {
            qWarning("GlbWriter: %zu vertex normals were zero or not finite and were written as (0, 0, 1)",
                     replaced);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory has no device reason to log, so only the general message is given.
        return fail(error, QStringLiteral("Cannot write %1").arg(path));
    }
}

} // namespace tsln
