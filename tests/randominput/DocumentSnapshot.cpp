/*
 * Turns the open project into plain data and compares two such captures. captureDocument stores
 * the project's records as JSON and then reads the planned textures one after the other through
 * the 3D view's session. firstDifference walks the records first and the textures after them, and
 * stops at the first mismatch with a text that says where it is. Textures are paired by their
 * place in the list, and their keys are compared before their content. The texts call the first
 * snapshot "in memory" and the second "reopened", so the order of the arguments matters.
 */
#include "DocumentSnapshot.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ProjectTextureCollector.h"
#include "io/ProjectIO.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>

namespace tsln::randominput {

namespace {

// A JSON document can only have an object or an array at its root. A single value is therefore
// wrapped in an array and the brackets are cut off again: 0.5 becomes [0.5] and then 0.5. Long
// texts are cut after 200 characters to keep a message readable.
QString shortJson(const QJsonValue& value)
{
    QString text;
    if (value.isObject())
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    else if (value.isArray())
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    else
        text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    return text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
}

// Goes down depth first and extends `at` on the way, as in document.a[2].b, so the text names the
// innermost place that differs. An empty result means equal.
QString jsonDifference(const QString& at, const QJsonValue& a, const QJsonValue& b)
{
    // Must come first: the branches below test the type of `a` alone and convert both sides.
    if (a.type() != b.type())
        return QStringLiteral("%1: %2 in memory, %3 reopened").arg(at, shortJson(a), shortJson(b));
    if (a.isObject()) {
        const QJsonObject oa = a.toObject(), ob = b.toObject();
        for (auto it = oa.begin(); it != oa.end(); ++it) {
            if (!ob.contains(it.key()))
                return QStringLiteral("%1.%2: %3 in memory, missing reopened").arg(at, it.key(), shortJson(*it));
            const QString d = jsonDifference(at + QLatin1Char('.') + it.key(), *it, ob.value(it.key()));
            if (!d.isEmpty())
                return d;
        }
        // Keys held by both were compared above, so only keys that `a` lacks are left to find.
        for (auto it = ob.begin(); it != ob.end(); ++it) {
            if (!oa.contains(it.key()))
                return QStringLiteral("%1.%2: missing in memory, %3 reopened").arg(at, it.key(), shortJson(*it));
        }
        return {};
    }
    if (a.isArray()) {
        const QJsonArray aa = a.toArray(), ab = b.toArray();
        // Shared items come before the length. For [1,2,3] and [1,5] the result names item 1,
        // which says more than 3 items against 2.
        for (qsizetype i = 0; i < std::min(aa.size(), ab.size()); ++i) {
            const QString d = jsonDifference(QStringLiteral("%1[%2]").arg(at).arg(i), aa[i], ab[i]);
            if (!d.isEmpty())
                return d;
        }
        if (aa.size() != ab.size())
            return QStringLiteral("%1: %2 items in memory, %3 reopened").arg(at).arg(aa.size()).arg(ab.size());
        return {};
    }
    // Numbers are compared exactly, without a tolerance.
    return a == b ? QString() : QStringLiteral("%1: %2 in memory, %3 reopened").arg(at, shortJson(a), shortJson(b));
}

// Joins the fields that say which texture a record is, leaving out its content and its label.
// Textures at the same place in two snapshots must agree in it.
QString textureKey(const ProjectTexture& r)
{
    return QStringLiteral("kind %1 set %2 layer %3 channel %4 (%5) map %6 entry %7")
        .arg(int(r.kind))
        .arg(r.setIndex)
        .arg(r.layerId)
        .arg(r.channelSlot)
        .arg(int(r.channelKind))
        .arg(r.bakeMap)
        .arg(r.maskEntryId);
}

// The first texel at which two images of one size and format differ, described.
QString texelDifference(const QImage& a, const QImage& b)
{
    // Expects images already known to differ. Both are brought to 8 bits per channel so that
    // texels of any format can be compared and printed. When no texel differs after that, the
    // difference was lost in the conversion, as with 16-bit channels.
    const QImage ca = a.convertToFormat(QImage::Format_RGBA8888), cb = b.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < ca.height(); ++y) {
        for (int x = 0; x < ca.width(); ++x) {
            // pixel() gives alpha first, so opaque red prints as #ffff0000.
            if (ca.pixel(x, y) != cb.pixel(x, y))
                return QStringLiteral("texel (%1, %2): #%3 in memory, #%4 reopened")
                    .arg(x)
                    .arg(y)
                    .arg(ca.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(cb.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return QStringLiteral("bytes beyond 8-bit precision differ");
}

// As a texture reads before its first stroke: every byte zero (transparent paint, or nothing read),
// or for a mask's paint entry every texel the neutral grey the entry is cleared to.
bool unpainted(const DocumentSnapshot::Texture& t)
{
    // When there are raw bytes they alone decide, and the image is not looked at.
    if (!t.raw.isEmpty())
        return std::all_of(t.raw.begin(), t.raw.end(), [](char c) { return c == 0; });
    // Stays true for an empty image, whose loop has no rows, so a texture without data counts as
    // unpainted.
    bool zero = true;
    for (int y = 0; y < t.image.height() && zero; ++y) {
        const uchar* line = t.image.constScanLine(y);
        zero = std::all_of(line, line + t.image.bytesPerLine(), [](uchar c) { return c == 0; });
    }
    // All zero is enough for a mask entry too. Only a mask entry that is not all zero goes on to
    // the test for grey.
    if (zero || !t.maskEntry)
        return zero;
    const QImage image = t.image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgba(128, 128, 128, 255))
                return false;
    return true;
}

} // namespace

bool captureDocument(MainWindow& window, DocumentSnapshot& snapshot, QString& error)
{
    const Project* project = windowProbe(window).currentProject();
    Viewport3D* view = windowProbe(window).view3d();
    if (!project || !view) {
        error = QStringLiteral("no document is open");
        return false;
    }
    // Cleared only after the checks above, so a failed call leaves the caller's snapshot as it
    // was.
    snapshot = {};
    snapshot.document = ProjectIO::projectToJson(*project);
    std::vector<TextureRead> reads = planTextureReads(*project);
    for (TextureRead& read : reads) {
        DocumentSnapshot::Texture texture;
        // Has to come before the image and the raw bytes are taken from the record. A texture that
        // cannot be read does not end the capture: it is kept with `found` false, and the
        // comparison decides whether that matters.
        texture.found = readTexture(read, &view->session(), view->session().pendingUploads());
        texture.maskEntry = read.record.kind == ProjectTexture::Kind::MaskEntryPaint;
        texture.label = read.label;
        texture.key = textureKey(read.record);
        texture.image = read.record.image;
        texture.raw = read.record.raw;
        snapshot.textures.push_back(std::move(texture));
    }
    return true;
}

QString firstDifference(const DocumentSnapshot& memory, const DocumentSnapshot& reopened)
{
    const QString records = jsonDifference(QStringLiteral("document"), memory.document, reopened.document);
    if (!records.isEmpty())
        return QStringLiteral("records differ: ") + records;
    // The loop below indexes both lists with one counter, so their lengths must agree first.
    if (memory.textures.size() != reopened.textures.size())
        return QStringLiteral("%1 textures in memory, %2 reopened").arg(memory.textures.size()).arg(reopened.textures.size());
    for (size_t i = 0; i < memory.textures.size(); ++i) {
        const DocumentSnapshot::Texture& a = memory.textures[i];
        const DocumentSnapshot::Texture& b = reopened.textures[i];
        const QString name = QStringLiteral("texture %1 (%2)").arg(a.label, a.key);
        // Different keys mean the two lists do not hold the same textures in the same places.
        // Comparing texels would then only mislead.
        if (a.key != b.key)
            return QStringLiteral("%1 is %2 (%3) reopened").arg(name, b.label, b.key);
        // No texture reads as nothing painted: a channel or mask entry never painted may have no
        // texture on one side and a cleared one on the other.
        if (a.found != b.found && unpainted(a.found ? a : b))
            continue;
        // Reached when one side was read and holds paint while the other was not read. Past this
        // point both sides have the same `found`.
        if (a.found != b.found)
            return QStringLiteral("%1: %2 in memory, %3 reopened")
                .arg(name, a.found ? QStringLiteral("read") : QStringLiteral("unreadable"),
                     b.found ? QStringLiteral("read") : QStringLiteral("unreadable"));
        if (a.raw != b.raw)
            return QStringLiteral("%1: raw texels differ (%2 bytes in memory, %3 reopened)")
                .arg(name)
                .arg(a.raw.size())
                .arg(b.raw.size());
        // texelDifference goes over the size of the first image and reads both at the same places,
        // so equal sizes are needed before it is called.
        if (a.image.size() != b.image.size() || a.image.format() != b.image.format())
            return QStringLiteral("%1: %2x%3 format %4 in memory, %5x%6 format %7 reopened")
                .arg(name)
                .arg(a.image.width())
                .arg(a.image.height())
                .arg(int(a.image.format()))
                .arg(b.image.width())
                .arg(b.image.height())
                .arg(int(b.image.format()));
        if (a.image != b.image)
            return QStringLiteral("%1: %2").arg(name, texelDifference(a.image, b.image));
    }
    return {};
}

} // namespace tsln::randominput
