#include "ProjectMemory.h"

#include "mesh/Mesh.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace tsln::project_memory {
namespace {

// The resolutions the new-project dialog offers, smallest first.
constexpr int kOfferedResolutions[] = {256, 512, 1024, 2048, 4096};

std::optional<std::uint64_t> budgetOverride;

// Bytes per texel of a channel's storage format, as the GPU texture store allocates it.
std::uint64_t storageBytes(ChannelFormat format)
{
    switch (format) {
    case ChannelFormat::L8:
    case ChannelFormat::R8:
        return 1;
    case ChannelFormat::L16:
    case ChannelFormat::L16F:
    case ChannelFormat::R16F:
        return 2;
    case ChannelFormat::L32F:
        return 4;
    case ChannelFormat::RGB16:
    case ChannelFormat::RGB16F:
        return 8;
    case ChannelFormat::RGB32F:
        return 16;
    default:
        return 4; // RGB8, sRGB8, RGBA8 and unknown values are RGBA8
    }
}

// A paint layer keeps coverage beside a single value: one-component formats become two-component.
std::uint64_t paintBytes(ChannelFormat format)
{
    return channelComponentCount(format) == 1 ? 2 * storageBytes(format) : storageBytes(format);
}

// Per texel of one set, whatever its channels. G-buffer: position, normal and tangent as RGBA16F
// (24), coverage and conservative masks (2), island ids (2), and the CPU position and normal planes
// (32) and mask (1) kept beside them. Mesh maps: normal, world normal and position as RGBA16F and
// AO, curvature and thickness as R16, all with mip levels (4/3 of 30 each texel), and the
// material-ID map (4). Painting scratch: replay snapshot (4), mask accumulator (1), the smooth-blur
// pair (8) and the mask ping-pong pair (2).
constexpr std::uint64_t kGBufferBytes = 24 + 2 + 2 + 32 + 1;
constexpr std::uint64_t kMeshMapBytes = (3 * 8 + 3 * 2) * 4 / 3 + 4;
constexpr std::uint64_t kScratchBytes = 4 + 1 + 8 + 2;
// A composite is RGBA8 with mip levels: 4/3 of 4 bytes, kept in thirds to stay exact.
constexpr std::uint64_t kCompositeThirds = 4 * 4;

// A set's channels as a texture set makes them: one per kind, the first of each kind, BaseColor
// when none is given.
std::vector<ChannelKind> setKinds(const std::vector<ChannelKind>& kinds)
{
    std::vector<ChannelKind> unique;
    for (ChannelKind kind : kinds)
        if (std::find(unique.begin(), unique.end(), kind) == unique.end())
            unique.push_back(kind);
    if (unique.empty())
        unique.push_back(ChannelKind::BaseColor);
    return unique;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint64_t> numberInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const std::uint64_t value = file.readAll().trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt; // "max" reads as no limit
}

std::uint64_t virtualSize()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// What this process can have: the physical memory, lowered by a control-group limit (a container's)
// and by the address space left under an address-space limit. Empty when the system tells nothing.
std::optional<std::uint64_t> processMemory()
{
    std::optional<std::uint64_t> memory;
    auto lower = [&](std::uint64_t bytes) { memory = memory ? std::min(*memory, bytes) : bytes; };
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        lower(std::uint64_t(pages) * std::uint64_t(pageSize));
    for (const char* limitFile : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"})
        if (const std::optional<std::uint64_t> limit = numberInFile(QString::fromLatin1(limitFile)))
            lower(*limit);
    rlimit addressSpace{};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = virtualSize(), limit = std::uint64_t(addressSpace.rlim_cur);
        lower(limit > used ? limit - used : 0);
    }
    return memory;
}

QString dataSize(std::uint64_t bytes)
{
    return QLocale::c().formattedDataSize(qint64(std::min<std::uint64_t>(bytes, std::uint64_t(INT64_MAX))), 1);
}

} // namespace

std::uint64_t setBytesPerTexel(const std::vector<ChannelKind>& kinds)
{
    std::uint64_t thirds = 0;
    for (ChannelKind kind : setKinds(kinds)) {
        const ChannelFormat format = makeDefaultChannel(kind).format;
        thirds += kCompositeThirds + 3 * (storageBytes(format) + paintBytes(format));
    }
    return (thirds + 2) / 3 + kGBufferBytes + kMeshMapBytes + kScratchBytes;
}

std::uint64_t estimate(const Shape& shape)
{
    const std::uint64_t texels = saturatingMul(std::uint64_t(std::max(shape.resolution, 1)),
                                               std::uint64_t(std::max(shape.resolution, 1)));
    const std::uint64_t perSet = saturatingMul(texels, setBytesPerTexel(shape.kinds));
    const std::uint64_t sets = saturatingMul(std::uint64_t(std::max<std::int64_t>(shape.sets, 1)), perSet);
    // A stroke on a baked layer keeps every channel it paints before and after, as 8-bit RGBA.
    const std::uint64_t step = saturatingMul(texels, 8 * std::uint64_t(setKinds(shape.kinds).size()));
    const std::uint64_t floor = saturatingMul(std::uint64_t(std::max(shape.undo.minSteps, 0)), step);
    return saturatingAdd(saturatingAdd(sets, shape.meshBytes), std::max(shape.undo.byteBudget, floor));
}

std::uint64_t budget()
{
    if (budgetOverride)
        return *budgetOverride;
    // A system that tells nothing about its memory refuses nothing: the estimate has nothing to go by.
    const std::optional<std::uint64_t> memory = processMemory();
    return memory ? *memory / 4 * 3 : std::numeric_limits<std::uint64_t>::max();
}

void setBudgetOverride(std::optional<std::uint64_t> bytes)
{
    budgetOverride = bytes;
}

int largestFittingResolution(Shape shape, std::uint64_t budgetBytes)
{
    const int asked = shape.resolution;
    int best = 0;
    for (int resolution : kOfferedResolutions) {
        if (resolution >= asked)
            break;
        shape.resolution = resolution;
        if (estimate(shape) <= budgetBytes)
            best = resolution;
    }
    return best;
}

std::uint64_t meshBytes(const Mesh& mesh)
{
    return 2 * (std::uint64_t(mesh.vertices.size()) * sizeof(Mesh::Vertex) +
                std::uint64_t(mesh.indices.size()) * sizeof(std::uint32_t));
}

QString refusalTitle()
{
    return QCoreApplication::translate("MainWindow", "Not enough memory");
}

QString refusal(const Mesh& mesh, const QString& fileName, int resolution, const std::vector<ChannelKind>& kinds,
                std::uint64_t budgetBytes)
{
    Shape shape;
    shape.sets = std::max<std::int64_t>(std::int64_t(mesh.materialNames.size()), 1);
    shape.resolution = resolution;
    shape.kinds = kinds;
    shape.meshBytes = meshBytes(mesh);
    shape.undo = UndoLimits::fromSettings();
    const std::uint64_t needed = estimate(shape);
    if (needed <= budgetBytes)
        return {};
    const int fitting = largestFittingResolution(shape, budgetBytes);
    QString advice;
    if (fitting > 0) {
        shape.resolution = fitting;
        advice = QCoreApplication::translate("MainWindow", "At %1 × %1 they would need about %2, which fits.")
                     .arg(QString::number(fitting), dataSize(estimate(shape)));
    } else {
        advice = QCoreApplication::translate("MainWindow",
                                             "Even at %1 × %1 they would not fit; the mesh needs fewer materials.")
                     .arg(QString::number(kOfferedResolutions[0]));
    }
    return QCoreApplication::translate("MainWindow",
                                       "\"%1\" has %2 material%3, and each becomes a texture set of its own. At %4 × "
                                       "%4 they would need about %5 of memory, more than the %6 this computer can "
                                       "give them.\n\n%7\n\nNothing was changed.")
        .arg(fileName, QString::number(shape.sets), shape.sets == 1 ? QString() : QStringLiteral("s"),
             QString::number(resolution), dataSize(needed), dataSize(budgetBytes), advice);
}

} // namespace tsln::project_memory
