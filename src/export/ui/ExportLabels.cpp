/*
 * Turns the numeric formats, depths and channel sources of an export preset into display text, and
 * estimates the size and time of an export. For a slot combo, slotSourceList supplies the entries,
 * sameSlotSource finds the one matching a stored source, and sourceLabel names a source the list
 * does not hold. An index outside its table yields a fallback text instead of a read past the end.
 * The only state kept is the source list, built once on first use.
 */
#include "export/ui/ExportLabels.h"

#include <QCoreApplication>

#include <cmath>

namespace tsln::ExportLabels {

namespace {

// Looks texts up in the ExportDialog context, so these free functions share the dialog's
// translations; without a translation the source text comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("ExportDialog", text);
}

// The position is the channel index used by slotSourceList, where 1 is Roughness and 7 is Ambient
// Occlusion; reordering one without the other mislabels sources.
const char* const kChannelShort[] = {"BC", "Rough", "Metal", "Nrm", "Height", "Emiss", "Opac", "AO"};
const char* const kBakedShort[] = {"Nrm", "WNrm", "AO", "Curv", "Pos", "Thick", "MatID"};

QString channelShort(int channel)
{
    return channel >= 0 && channel < int(std::size(kChannelShort)) ? QString::fromLatin1(kChannelShort[channel])
                                                                     : QStringLiteral("?");
}

QString bakedShort(int map)
{
    return map >= 0 && map < int(std::size(kBakedShort)) ? QString::fromLatin1(kBakedShort[map]) : QStringLiteral("?");
}

} // namespace

QString formatName(int format)
{
    const auto& names = kExportFormatNames;
    return QString::fromLatin1(format >= 0 && format < int(std::size(names)) ? names[format] : names[0]);
}

QString depthLabel(int depth)
{
    const auto& labels = kExportBitDepthNames;
    return QString::fromLatin1(depth >= 0 && depth < int(std::size(labels)) ? labels[depth] : labels[0]);
}

std::vector<std::pair<ExportBitDepth, bool>> allowedDepths(ExportFormat format)
{
    using D = ExportBitDepth;
    // EXR's depths are listed but marked as not choosable. There is no default case, so a format
    // without a case of its own gets 8-bit only.
    switch (format) {
    case ExportFormat::PNG:
    case ExportFormat::TIFF:
        return {{D::Bit8, true}, {D::Bit16, true}};
    case ExportFormat::EXR:
        return {{D::Float16, false}, {D::Float32, false}};
    case ExportFormat::JPEG:
    case ExportFormat::BMP:
    case ExportFormat::WebP:
    case ExportFormat::TGA:
        break;
    }
    return {{D::Bit8, true}};
}

QString sourceLabel(const ExportSource& source)
{
    using K = ExportSourceKind;
    switch (source.kind) {
    case K::Constant:
        // Two significant digits: 0.5 gives "0.5" and 0.333 gives "0.33".
        return QString::number(double(source.constant), 'g', 2);
    case K::ChannelR:
        return channelShort(source.channelIndex) + QStringLiteral(".r");
    case K::ChannelG:
        return channelShort(source.channelIndex) + QStringLiteral(".g");
    case K::ChannelB:
        return channelShort(source.channelIndex) + QStringLiteral(".b");
    case K::ChannelA:
        return channelShort(source.channelIndex) + QStringLiteral(".a");
    case K::BakedMapR:
        // No channel suffix, unlike the mesh channels, because the red component is the only one
        // this kind can name.
        return bakedShort(source.bakedMapIndex);
    case K::OneMinusChannelR:
        return QStringLiteral("1-") + channelShort(source.channelIndex);
    case K::FinalNormalR:
        return QStringLiteral("FN.r");
    case K::FinalNormalG:
        return QStringLiteral("FN.g");
    case K::FinalNormalB:
        return QStringLiteral("FN.b");
    }
    return QStringLiteral("?");
}

const std::vector<SlotSource>& slotSourceList()
{
    // Built on the first call, so the labels keep the language active at that moment for the rest
    // of the run. The reference returned stays valid until the program ends.
    static const std::vector<SlotSource> list = [] {
        using K = ExportSourceKind;
        // Each helper sets the index its kind uses and leaves the others at -1.
        const auto channel = [](K kind, int c) { return ExportSource{kind, c, -1, 0.0f}; };
        const auto baked = [](int map) { return ExportSource{K::BakedMapR, -1, map, 0.0f}; };
        const auto finalNormal = [](K kind) { return ExportSource{kind, -1, -1, 0.0f}; };
        return std::vector<SlotSource>{
            {tr("Constant 0"), {K::Constant, -1, -1, 0.0f}},
            {tr("Constant 1"), {K::Constant, -1, -1, 1.0f}},
            {tr("Base Color · R"), channel(K::ChannelR, 0)},
            {tr("Base Color · G"), channel(K::ChannelG, 0)},
            {tr("Base Color · B"), channel(K::ChannelB, 0)},
            {tr("Base Color · A"), channel(K::ChannelA, 0)},
            {tr("Roughness"), channel(K::ChannelR, 1)},
            {tr("1 − Roughness"), channel(K::OneMinusChannelR, 1)},
            {tr("Metallic"), channel(K::ChannelR, 2)},
            {tr("1 − Metallic"), channel(K::OneMinusChannelR, 2)},
            {tr("Normal · R"), channel(K::ChannelR, 3)},
            {tr("Normal · G"), channel(K::ChannelG, 3)},
            {tr("Normal · B"), channel(K::ChannelB, 3)},
            {tr("Final Normal · R"), finalNormal(K::FinalNormalR)},
            {tr("Final Normal · G"), finalNormal(K::FinalNormalG)},
            {tr("Final Normal · B"), finalNormal(K::FinalNormalB)},
            {tr("Height"), channel(K::ChannelR, 4)},
            {tr("Emissive · R"), channel(K::ChannelR, 5)},
            {tr("Emissive · G"), channel(K::ChannelG, 5)},
            {tr("Emissive · B"), channel(K::ChannelB, 5)},
            {tr("Opacity"), channel(K::ChannelR, 6)},
            {tr("Ambient Occlusion (ch)"), channel(K::ChannelR, 7)},
            {tr("Bake: Normal"), baked(0)},
            {tr("Bake: World Normal"), baked(1)},
            {tr("Bake: AO"), baked(2)},
            {tr("Bake: Curvature"), baked(3)},
            {tr("Bake: Position"), baked(4)},
            {tr("Bake: Thickness"), baked(5)},
            {tr("Bake: ID"), baked(6)},
        };
    }();
    return list;
}

bool sameSlotSource(const ExportSource& entry, const ExportSource& source)
{
    if (entry.kind != source.kind)
        return false;
    switch (source.kind) {
    case ExportSourceKind::Constant:
        // A stored 0.9999999 still counts as Constant 1, while 0.5 matches neither constant in the
        // list.
        return std::fabs(double(entry.constant) - double(source.constant)) < 0.000001;
    case ExportSourceKind::BakedMapR:
        return entry.bakedMapIndex == source.bakedMapIndex;
    default:
        // The final normal kinds land here too; their list entries carry channel -1.
        return entry.channelIndex == source.channelIndex;
    }
}

QString footerSummary(int files, int res)
{
    // Converted to double before multiplying, since res * res would overflow int from 46341 up.
    // This comes to 2.2 bytes per pixel whatever the format: one file at 1024 gives 2252.8 KB,
    // shown as "~2.2 MB".
    const double kb = double(res) * double(res) * 4.0 * 0.55 * double(files) / 1024.0;
    const double mb = kb / 1024.0;
    const QString size = mb >= 1.0 ? QStringLiteral("~%1 MB").arg(mb, 0, 'f', 1)
                                   : QStringLiteral("~%1 KB").arg(kb, 0, 'f', 0);
    const double seconds = double(res) * double(res) / 1000000.0 * double(files) * 0.006;
    const QString time = seconds >= 1.0 ? QStringLiteral("%1 s").arg(seconds, 0, 'f', 1) : QStringLiteral("<1 s");
    // The result is rich text, so the "<" of "<1 s" must be escaped or it could be read as the
    // start of a tag.
    return tr("%1 file%2 · <b>%3</b> total · estimated <b>%4</b>")
        .arg(files)
        .arg(files == 1 ? QString() : QStringLiteral("s"))
        .arg(size.toHtmlEscaped(), time.toHtmlEscaped());
}

} // namespace tsln::ExportLabels
