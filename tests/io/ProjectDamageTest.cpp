// Damaged project files open with what can still be read, and the open tells, in the user's words,
// what was dropped or left empty; a sound file tells nothing.
#include "io/ProjectDamage.h"

#include "io/PngCodec.h"
#include "io/ProjectFile.h"
#include "io/StoredTextures.h"
#include "io/TslArchive.h"

#include "ArchiveFixtures.h"
#include "ProjectFixtures.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>

using namespace tsln;
using DamageKind = ProjectDamage::Kind;

namespace tsln {
// Failures show the damage as text.
void PrintTo(const ProjectDamage& d, std::ostream* os)
{
    *os << "{" << int(d.kind) << ", \"" << d.entry.toStdString() << "\", \"" << d.text.toStdString() << "\"}";
}
} // namespace tsln

namespace {

// One texture set: the fill layer "Base", the unbaked paint layer "Scratches", the baked paint
// layer "Rust", the folder "Group" with a mask and its paint entry "Dirt", a baked AO map (raw
// texels) and material-ID map (PNG), and the imported image "wood.png".
void fillDamageFixture(Project& p)
{
    // The set's textures are 8 x 8 while its bake resolution, set next, is 4. Because the two
    // differ, a mesh map stored at 8 x 8 is a wrong size even though it would suit a paint layer.
    TextureSet set =
        TextureSet::makeWithChannels("Crate", 8, {ChannelKind::BaseColor, ChannelKind::Roughness});
    set.bakeResolution = 4;
    LayerStack& stack = set.layerStack;
    // Relies on the new set already holding a layer. The name matters, because byName finds layers
    // by it and the expected messages quote it.
    stack.layers.back().name = "Scratches";
    const uint32_t rust = stack.addPaintLayer("Rust", 2);
    // Being baked decides the wording expected for lost pixels: Rust is "left empty", while the
    // unbaked Scratches is "dropped" and painted again from its strokes.
    stack.findLayer(rust)->baked = true;
    const uint32_t group = stack.addFolder("Group", 0);
    stack.addMask(group, false);
    const uint32_t dirt = stack.addMaskPaint(group);
    // addMaskPaint hands back only an id, so the entry is looked up in the mask's stack to give it
    // the name that the messages quote.
    for (MaskEntry& entry : stack.findLayer(group)->mask->stack) {
        if (entry.id == dirt)
            entry.name = "Dirt";
    }
    set.status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    set.status[size_t(BakedMap::MaterialID)] = BakedMapStatus::Baked;
    p.textureSets.push_back(std::move(set));
    ImageAsset wood = test::image(1, false);
    wood.name = "wood.png";
    wood.bytes = {'w', 'o', 'o', 'd'};
    p.importedImages.push_back(wood);
    // Stays above the id in the entry name image/1.png, so the next image cannot take the same
    // one.
    p.nextImageId = 2;
}

// Noise for every texture the project stores.
std::vector<ProjectTexture> fixtureTextures(const Project& p)
{
    // storedTextures decides which records exist and how they are keyed; only the pixels are
    // filled in here. The seed advances with each record, so two textures that changed places
    // would not compare equal.
    std::vector<ProjectTexture> out;
    quint32 seed = 1;
    for (ProjectFile::StoredTexture& s : ProjectFile::storedTextures(p)) {
        ProjectTexture r = std::move(s.record);
        // The AO map carries raw bytes instead of an image: 4 * 4 texels of 2 bytes give 32 bytes,
        // all set to the seed. Other mesh maps get 4 x 4 noise and the remaining textures 8 x 8,
        // matching the set's two resolutions.
        if (r.kind == ProjectTexture::Kind::MeshMap && r.bakeMap == int(BakedMap::AO))
            r.raw = QByteArray(4 * 4 * 2, char(seed++));
        else
            r.image =
                test::noise(r.kind == ProjectTexture::Kind::MeshMap ? 4 : 8, QImage::Format_RGBA8888, seed++);
        out.push_back(std::move(r));
    }
    return out;
}

using Entries = QList<QPair<QString, QByteArray>>;

// PNG keeps its chunk lengths and CRCs big-endian, unlike the archive's entry count, which
// withCount writes little-endian. The caller must leave four readable bytes at `at`.
quint32 be32(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

// The PNG with one bit of its image data flipped, and the chunk's CRC computed afresh when asked.
// `fromEnd` 0 flips nothing.
QByteArray flippedImageData(QByteArray png, qsizetype fromEnd, bool mendCrc)
{
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. Stepping back 4 from
    // the type reaches the length, so data starts at chunk + 8. The PNG must have an IDAT chunk,
    // and only the first is touched.
    const qsizetype chunk = png.indexOf("IDAT") - 4;
    const quint32 length = be32(png, chunk);
    if (fromEnd > 0) {
        // Counts back from the end of the data: 1 is its last byte, which belongs to the zlib
        // check when the stream ends in this chunk, and 20 lies ahead of that 4-byte check. It
        // must not exceed the chunk's length.
        const qsizetype at = chunk + 8 + length - fromEnd;
        png[at] = char(png[at] ^ 0x10);
    }
    if (mendCrc) {
        // The CRC covers the type and the data but not the length field, hence the start at chunk
        // + 4 and the 4 extra bytes.
        const auto crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + chunk + 4), length + 4));
        qToBigEndian(crc, png.data() + chunk + 8 + length);
    }
    return png;
}

// A flip of one bit of the PNG's image data, its CRC mended, that Qt's reader alone decodes to other
// pixels without complaint: the zlib check comes after the last row and only warns. Empty when
// there is none.
QByteArray flipTheReaderTakes(const QByteArray& png)
{
    const QImage original = QImage::fromData(png, "PNG");
    // Tries each bit in turn, lowest bit of a byte first: bit 11 is byte 1 with mask 0x08. The
    // loop's bound is only a ceiling; the search really ends where the chunk's data does, at the
    // break below.
    for (qsizetype bit = 0; bit < png.size() * 8; ++bit) {
        QByteArray damaged = png;
        const qsizetype chunk = png.indexOf("IDAT") - 4;
        const qsizetype at = chunk + 8 + bit / 8;
        if (at >= chunk + 8 + qsizetype(be32(png, chunk)))
            break;
        damaged[at] = char(damaged[at] ^ (1 << (bit % 8)));
        damaged = flippedImageData(damaged, 0, true); // mends the CRC only
        const QImage taken = QImage::fromData(damaged, "PNG");
        // Both conditions are needed. A null image means the reader noticed the damage, and equal
        // pixels mean the flip did no visible harm, as when only the final check was hit.
        if (!taken.isNull() && taken != original)
            return damaged;
    }
    return {};
}

// Two flat halves: data that compresses, as painted textures do.
QImage twoTone(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    // With side 8, columns 0 to 3 get red 200 and columns 4 to 7 get red 30, and every row is the
    // same.
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgba(x < side / 2 ? 200 : 30, 60, 90, 255));
    }
    return image;
}

// Saves a sound project once per test and keeps its archive entries as raw bytes, so a test can
// rebuild the file with chosen damage and compare what opens with the undamaged state.
class ProjectDamageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fillDamageFixture(source);
        // Needs the filled project, as does entryOf below, which looks up layer ids in `source`.
        textures = fixtureTextures(source);
        for (ProjectTexture& t : textures) {
            // Swaps Rust's noise for compressible pixels before saving. The flips meant to slip
            // past the platform reader are searched for in this entry.
            if (ProjectFile::entryName(t) == entryOf("Rust", "ch_baseColor.png"))
                t.image = twoTone(8);
        }
        QString error;
        ASSERT_TRUE(ProjectFile::save(source, textures, dir.filePath("sound.tsl"), error))
            << error.toStdString();
        // Reads the file back as a plain archive, bypassing the project loader, to get each
        // payload exactly as stored and in file order.
        TslArchive archive;
        ASSERT_TRUE(archive.readFromFile(dir.filePath("sound.tsl"), error));
        for (int i = 0; i < archive.entryCount(); ++i)
            entries.append({archive.nameAt(i), archive.payloadAt(i)});
    }

    // Builds the name from the layer's actual id, so the expectations do not depend on how ids are
    // handed out. The s0 part is the fixture's only texture set.
    QString entryOf(const char* layer, const char* suffix) const
    {
        const uint32_t id = byName(layer);
        return QStringLiteral("tex/s0/l%1/%2").arg(id).arg(QLatin1String(suffix));
    }

    // Keeps the last match, so names must be unique in the fixture. An unknown name gives 0.
    uint32_t byName(const char* name) const
    {
        uint32_t id = 0;
        source.textureSets[0].layerStack.forEachLayerConst(
            [&](const Layer& l, int) { id = l.name == name ? l.id : id; }, true);
        return id;
    }

    QTemporaryDir dir;
    Project source;
    std::vector<ProjectTexture> textures;
    Entries entries; // the sound file's, in order
};

// Each case writes a damaged copy, opens it, and checks three things: the load succeeds, the
// reported damage matches exactly, and whatever is not listed as lost equals what the sound file
// gives.
TEST_F(ProjectDamageTest, EachDamageIsToldWithWhatWasDroppedOrLeftEmpty)
{
    const QString rustColor = entryOf("Rust", "ch_baseColor.png");
    const QString rustRough = entryOf("Rust", "ch_roughness.png");
    const QString scratchesColor = entryOf("Scratches", "ch_baseColor.png");
    const QString groupMask = entryOf("Group", "mask.png");
    const QString dirt = QStringLiteral("tex/s0/l%1/me1.png").arg(byName("Group"));
    const QString ao = QStringLiteral("bake/s0/m2.raw");
    const QString ids = QStringLiteral("bake/s0/m6.png");
    QStringList names;
    for (const auto& e : entries)
        names.append(e.first);
    // Later steps lean on this order: entries[3] must be Rust's base color, and the cut case
    // counts four whole entries before Rust's roughness.
    ASSERT_EQ(names, (QStringList{"document.json", scratchesColor, entryOf("Scratches", "ch_roughness.png"),
                                  rustColor, rustRough, groupMask, dirt, ao, ids, "image/1.png"}));
    // Without a usable flip the edited payload would be empty, and that case would exercise the
    // "holds no data" path instead.
    ASSERT_FALSE(flipTheReaderTakes(entries[3].second).isEmpty()) << "the platform reader takes some damage";
    const int count = int(entries.size());

    // Edits of the sound file: of one payload, and of the bytes as a whole.
    auto payloadEdited = [&](const QString& name, const std::function<QByteArray(QByteArray)>& edit) {
        // Works on a copy, so cases do not affect each other. The archive is rebuilt around the
        // edited payload, which leaves the container sound and confines the damage to one entry.
        Entries edited = entries;
        for (auto& [n, payload] : edited) {
            if (n == name)
                payload = edit(payload);
        }
        return test::archiveBytes(edited);
    };
    const QByteArray sound = test::archiveBytes(entries);
    auto withCount = [&](quint32 n) {
        QByteArray bytes = sound;
        // The entry count is a 32-bit little-endian number at byte 8, the last field before the
        // entries begin at byte 12.
        qToLittleEndian(n, bytes.data() + 8);
        return bytes;
    };
    // Where the entry starts in the sound file.
    auto entryOffset = [&](const QString& name) {
        qsizetype at = 12;
        for (const auto& [n, payload] : entries) {
            if (n == name)
                break;
            // Each entry takes 8 bytes besides its name in UTF-8 and its payload. The name is
            // measured in bytes, not characters. A name that is not found yields the end of the
            // file.
            at += 8 + n.toUtf8().size() + payload.size();
        }
        return at;
    };
    // Ends the file 40 bytes into the fifth entry, so four entries stay whole and exactly 40 bytes
    // are left over, the figures the expected message quotes.
    const qsizetype cutAt = entryOffset(rustRough) + 40;
    // The entry name stays empty, since the file has no such entry to point to; the text alone
    // identifies what is absent.
    auto missing = [](const char* what) {
        return ProjectDamage{DamageKind::Missing, QString(),
                             QStringLiteral("%1: missing from the file and left empty.").arg(what)};
    };

    struct Case
    {
        const char* label;
        QByteArray bytes;
        std::vector<ProjectDamage> damage;
        QStringList lost; // entries whose pixels do not come back
        // True when the imported image is still listed in the project but has no bytes. It is
        // apart from `lost` because imported images do not come back among the textures.
        bool imageLost = false;
    };
    // In the cut case document.json survives, so the project still knows which textures to expect
    // and each absent one is reported. Cutting the AO map's raw texels leaves 30 of 32 bytes. The
    // flips at 20 run with a stale and a mended CRC and must be reported alike.
    const Case cases[] = {
        {"sound", sound, {}, {}},
        {"count lowered",
         withCount(1),
         {{DamageKind::CountDisagrees, "",
           QStringLiteral("The file's header lists 1 entry, but the file holds %1; all of them were read.")
               .arg(count)}},
         {}},
        {"count raised",
         withCount(quint32(count + 2)),
         {{DamageKind::CountDisagrees, "",
           QStringLiteral("The file's header lists %1 entries, but the file ends after %2.")
               .arg(count + 2)
               .arg(count)}},
         {}},
        {"data after the last entry",
         sound + QByteArray("\x07\x00\x00\x00tex", 7),
         {{DamageKind::TrailingBytes, "", "The last 7 bytes of the file make no whole entry and were not read."}},
         {}},
        {"cut inside an entry",
         sound.left(cutAt),
         {{DamageKind::CutShort, "",
           QStringLiteral(
               "The file's header lists %1 entries, but only the first 4 could be read; its last 40 bytes "
               "were not.")
               .arg(count)},
          missing("Layer 'Rust', Roughness"),
          missing("Layer 'Group', mask"),
          missing("Layer 'Group', mask entry 'Dirt'"),
          missing("Mesh map 'AO'"),
          missing("Mesh map 'Material ID'"),
          missing("Image 'wood.png'")},
         {rustRough, groupMask, dirt, ao, ids},
         true},
        {"image data bit flipped",
         payloadEdited(rustColor, [](QByteArray b) { return flippedImageData(b, 20, false); }),
         {{DamageKind::DamagedTexture, rustColor,
           "Layer 'Rust', Base Color: the stored image is damaged and was left empty."}},
         {rustColor}},
        {"image data bit flipped, CRC mended",
         payloadEdited(rustColor, [](QByteArray b) { return flippedImageData(b, 20, true); }),
         {{DamageKind::DamagedTexture, rustColor,
           "Layer 'Rust', Base Color: the stored image is damaged and was left empty."}},
         {rustColor}},
        {"image data bit flipped where the platform reader takes it",
         payloadEdited(rustColor, flipTheReaderTakes),
         {{DamageKind::DamagedTexture, rustColor,
           "Layer 'Rust', Base Color: the stored image is damaged and was left empty."}},
         {rustColor}},
        {"zlib check broken, CRC mended",
         payloadEdited(scratchesColor, [](QByteArray b) { return flippedImageData(b, 1, true); }),
         {{DamageKind::DamagedTexture, scratchesColor,
           "Layer 'Scratches', Base Color: the stored image is damaged and was dropped; the layer's strokes "
           "paint it "
           "again."}},
         {scratchesColor}},
        {"PNG header broken",
         payloadEdited(groupMask,
                       [](QByteArray b) {
                           // The width follows the 8-byte signature and the chunk's length and
                           // type, filling bytes 16 to 19. The flip turns 8 into 9 and leaves the
                           // header's CRC stale.
                           b[19] = char(b[19] ^ 0x01); // the width's last byte
                           return b;
                       }),
         {{DamageKind::DamagedTexture, groupMask,
           "Layer 'Group', mask: the stored image is damaged and was left empty."}},
         {groupMask}},
        {"no image data",
         payloadEdited(dirt, [](QByteArray) { return QByteArray(); }),
         {{DamageKind::DamagedTexture, dirt,
           "Layer 'Group', mask entry 'Dirt': the stored image holds no data and was left empty."}},
         {dirt}},
        {"raw texels cut",
         payloadEdited(ao, [](QByteArray b) { return b.left(b.size() - 2); }),
         {{DamageKind::DamagedTexture, ao, "Mesh map 'AO': the stored map is damaged and was left empty."}},
         {ao}},
        {"image of another size",
         payloadEdited(
             ids, [](QByteArray) { return PngCodec::encode(test::noise(8, QImage::Format_RGBA8888, 99)); }),
         {{DamageKind::WrongSize, ids,
           "Mesh map 'Material ID': the stored image is 8 x 8 where its texture set holds 4 x 4 and was left "
           "empty."}},
         {ids}},
    };

    // What the sound file gives back, by entry name.
    std::map<QString, ProjectTexture> soundTextures;
    {
        // The reference is what loading the sound file returns, not the textures handed to save,
        // so any change made by the round trip itself does not count as damage.
        Project p;
        std::vector<ProjectTexture> back;
        std::vector<ProjectDamage> damage;
        QString error;
        ASSERT_TRUE(ProjectFile::load(p, back, dir.filePath("sound.tsl"), error, {}, &damage));
        ASSERT_EQ(back.size(), textures.size());
        for (ProjectTexture& t : back)
            soundTextures[ProjectFile::entryName(t)] = std::move(t);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = dir.filePath("damaged.tsl");
        ASSERT_TRUE(test::writeFileBytes(file, c.bytes));
        Project p;
        std::vector<ProjectTexture> back;
        std::vector<ProjectDamage> damage;
        QString error;
        const bool opened = ProjectFile::load(p, back, file, error, {}, &damage);
        EXPECT_TRUE(opened) << error.toStdString();
        // A failed open is recorded and the remaining cases still run; there is nothing loaded to
        // compare.
        if (!opened)
            continue;
        // Compares the whole list in order, so an extra, absent or reordered report fails too.
        EXPECT_EQ(damage, c.damage);

        // Everything else comes back as the sound file gives it.
        std::map<QString, const ProjectTexture*> got;
        // The map points into `back`, which must stay unchanged while `got` is in use.
        for (const ProjectTexture& t : back)
            got[ProjectFile::entryName(t)] = &t;
        for (const auto& [name, want] : soundTextures) {
            SCOPED_TRACE(name.toStdString());
            const auto it = got.find(name);
            // Works both ways: a lost texture must be absent, and one not listed must be present.
            EXPECT_EQ(it == got.end(), c.lost.contains(name));
            if (it != got.end()) {
                EXPECT_EQ(it->second->image, want.image);
                EXPECT_EQ(it->second->raw, want.raw);
            }
        }
        // Catches textures under names the sound file never had. In the cut case 8 - 5 leaves 3:
        // both of Scratches' channels and Rust's base color.
        EXPECT_EQ(got.size(), soundTextures.size() - size_t(c.lost.size()));
        EXPECT_EQ(p.importedImages.size() == 1 && p.importedImages[0].bytes.empty(), c.imageLost);
    }
}

} // namespace
