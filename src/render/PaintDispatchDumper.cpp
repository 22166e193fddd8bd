#include "render/PaintDispatchDumper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>

namespace tsln::diag {

namespace {

constexpr const char* kLogFileName = "paint_dispatch.log";
constexpr const char* kHeader = "=== paint_dispatch.log ===\n"
                                "format: one event per === DISPATCH === or === RECORD-WRITE === block.\n"
                                "viewProj_crc is CRC32 over the 64 bytes of the column-major matrix.\n";

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

FILE* g_log = nullptr; // guarded by logMutex(); stays open until the process exits

FILE* openIn(const QString& folder)
{
    if (folder.isEmpty())
        return nullptr;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kLogFileName)));
    return std::fopen(path.constData(), "w");
}

// Opens the log on the first block: the application's folder first, the working folder when that
// is unknown or cannot take the file. A failure leaves the log closed so that the next block tries
// again. Caller holds the mutex.
FILE* ensureLogOpen()
{
    if (g_log)
        return g_log;
    // Without an application object applicationDirPath() only warns and answers nothing.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    FILE* f = openIn(appDir);
    if (!f)
        f = openIn(QDir::currentPath());
    if (!f)
        return nullptr;
    std::fputs(kHeader, f);
    std::fflush(f);
    g_log = f;
    return g_log;
}

// Numbers are printed with a '.' whatever locale the application set, so that logs of different
// machines read alike. Scoped to the calling thread.
class CNumericScope
{
public:
    CNumericScope()
    {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (cLocale)
            m_previous = uselocale(cLocale);
    }
    ~CNumericScope()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t m_previous = locale_t(0);
};

// Writes one whole block under the mutex and flushes it; nothing when the log is off or cannot open.
template<typename WriteBody>
void writeBlock(WriteBody&& body)
{
    if (!dumpEnabled())
        return;
    const std::lock_guard<std::mutex> lock(logMutex());
    FILE* f = ensureLogOpen();
    if (!f)
        return;
    const CNumericScope numeric;
    body(f);
    std::fflush(f);
}

} // namespace

bool dumpEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("TSLN_DUMP_PAINT_DISPATCH");
        return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

uint32_t crc32(const void* data, size_t len)
{
    if (!data || len == 0)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void dumpDispatch(const char* tag, uint32_t strokeId, uint32_t layerId, int channelIndex, bool toMask,
                  size_t groupSize, const DumpUbo& ubo, const DumpDab* dabs, size_t count)
{
    writeBlock([&](FILE* f) {
        std::fputs("=== DISPATCH ===\n", f);
        std::fprintf(f, "tag=%s strokeId=%u layerId=%u channelIndex=%d toMask=%d groupSize=%zu\n", tag ? tag : "",
                     strokeId, layerId, channelIndex, toMask ? 1 : 0, groupSize);
        std::fprintf(f,
                     "ubo: color=(%.4f,%.4f,%.4f,%.4f) hardness=%.4f doMasking=%d falloff=%d backFaceCull=%d "
                     "depthOcclusion=%d viewProj_crc=%08x cameraPos=(%.4f,%.4f,%.4f) targetTextureSize=%d\n",
                     double(ubo.color[0]), double(ubo.color[1]), double(ubo.color[2]), double(ubo.color[3]),
                     double(ubo.hardness), ubo.doMasking, ubo.falloff, ubo.backFaceCull, ubo.depthOcclusion,
                     ubo.viewProj_crc, double(ubo.cameraPos[0]), double(ubo.cameraPos[1]), double(ubo.cameraPos[2]),
                     ubo.targetTextureSize);
        for (size_t i = 0; dabs && i < count; ++i) {
            const DumpDab& d = dabs[i];
            std::fprintf(f, "inst[%zu]: prev=(%.4f,%.4f,%.4f) curr=(%.4f,%.4f,%.4f) r3d=%.4f op=%.4f\n", i,
                         double(d.prev[0]), double(d.prev[1]), double(d.prev[2]), double(d.curr[0]),
                         double(d.curr[1]), double(d.curr[2]), double(d.r3d), double(d.op));
        }
    });
}

void dumpRecordWrite(uint32_t strokeId, uint32_t layerId, int channelIndex, bool toMask, size_t idx,
                     const DumpDab& dab, float hard, int doMasking, int falloff, bool hasCamera)
{
    writeBlock([&](FILE* f) {
        std::fputs("=== RECORD-WRITE ===\n", f);
        std::fprintf(f, "tag=RECORD-WRITE strokeId=%u layerId=%u channelIndex=%d toMask=%d idx=%zu\n", strokeId,
                     layerId, channelIndex, toMask ? 1 : 0, idx);
        std::fprintf(f,
                     "prev=(%.4f,%.4f,%.4f) curr=(%.4f,%.4f,%.4f) r3d=%.4f op=%.4f hard=%.4f doMasking=%d "
                     "falloff=%d hasCamera=%d\n",
                     double(dab.prev[0]), double(dab.prev[1]), double(dab.prev[2]), double(dab.curr[0]),
                     double(dab.curr[1]), double(dab.curr[2]), double(dab.r3d), double(dab.op), double(hard),
                     doMasking, falloff, hasCamera ? 1 : 0);
    });
}

} // namespace tsln::diag
