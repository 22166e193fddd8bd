// The archive reader is the first code a damaged or hostile file meets: besides the exact layout
// and messages, a deterministic mutation sweep checks it against a slow reference parser.
#include "io/TslArchive.h"

#include "ArchiveFixtures.h"
#include "support/AddressSpaceCap.h"
#include "support/ByteMutations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>

using tsln::TslArchive;
using tsln::test::u32;

namespace {

using tsln::test::AddressSpaceCap;

QByteArray header(quint32 version, quint32 count)
{
    return tsln::test::archiveHeader(version, count);
}

// An entry is a 32-bit name length, the name, a 32-bit data length and the data, with the lengths
// little-endian. Name "a" with payload "first" takes 4 + 1 + 4 + 5 = 14 bytes.
QByteArray entryBytes(const QByteArray& name, const QByteArray& payload)
{
    return tsln::test::archiveEntry(name, payload);
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder
// that is removed again when the object goes.
class TslArchiveTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Loops call this with the same name again and again, so the old contents are truncated first.
    // The file is closed, and with that flushed, before the caller gets the path. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    QString writeBytes(const QByteArray& bytes, const QString& name = QStringLiteral("in.tsl")) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return f.fileName();
    }

    // A file that cannot be opened gives the same empty array as an empty file, so compare the
    // result with contents that are not empty.
    QByteArray readBytes(const QString& p) const
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(TslArchiveTest, WritesTheExactLayoutAndReadsItBack)
{
    TslArchive empty;
    QString error;
    ASSERT_TRUE(empty.writeToFile(path("empty.tsl"), error)) << error.toStdString();
    EXPECT_EQ(readBytes(path("empty.tsl")), header(1, 0));
    TslArchive back;
    // The entry is there to be lost: reading a file without entries must leave none behind.
    back.addEntry("stale", "x");
    ASSERT_TRUE(back.readFromFile(path("empty.tsl"), error));
    EXPECT_TRUE(back.entryNames().isEmpty()) << "a read replaces what the archive held";

    TslArchive a;
    a.addEntry("document.json", "{}");
    a.addEntry("", "no name");
    a.addEntry(QString::fromUtf8("tex/s0/l1/\xc3\xa9.png"), QByteArray());
    a.addEntry("document.json", "{\"a\":1}"); // replaces in place
    EXPECT_EQ(a.entryNames(), (QStringList{"document.json", "", QString::fromUtf8("tex/s0/l1/\xc3\xa9.png")}));
    // The replaced "{}" no longer counts: {"a":1} has 7 bytes, "no name" has 7 and the empty
    // payload adds none.
    EXPECT_EQ(a.totalPayloadBytes(), 7 + 7);
    ASSERT_TRUE(a.writeToFile(path("a.tsl"), error));
    // The expected bytes keep the order of first insertion, with document.json still in front
    // after its replacement. Name lengths count UTF-8 bytes, so the accented letter adds two and
    // the last name is 16 bytes long.
    const QByteArray expected = header(1, 3) + entryBytes("document.json", "{\"a\":1}") + entryBytes("", "no name")
        + entryBytes("tex/s0/l1/\xc3\xa9.png", "");
    EXPECT_EQ(readBytes(path("a.tsl")), expected);

    ASSERT_TRUE(back.readFromFile(path("a.tsl"), error));
    EXPECT_EQ(back.entryNames(), a.entryNames());
    EXPECT_EQ(back.entry("document.json"), QByteArray("{\"a\":1}"));
    EXPECT_EQ(back.entry(""), QByteArray("no name"));
    // Presence is checked apart from the payload, so that the empty result on the next line is
    // known to belong to an entry that exists.
    EXPECT_TRUE(back.hasEntry(QString::fromUtf8("tex/s0/l1/\xc3\xa9.png")));
    EXPECT_TRUE(back.entry(QString::fromUtf8("tex/s0/l1/\xc3\xa9.png")).isEmpty());
    EXPECT_FALSE(back.hasEntry("Document.json")) << "names are case-sensitive";
    EXPECT_EQ(back.indexOf("missing"), -1);
}

TEST_F(TslArchiveTest, KeepsDuplicateNamesFromAFileAndFindsTheFirst)
{
    // Version 0 is accepted, and a strict read stops after the declared two entries without
    // minding the bytes that follow.
    const QString p = writeBytes(header(0, 2) + entryBytes("x", "first") + entryBytes("x", "second") + "trailing");
    TslArchive a;
    QString error;
    ASSERT_TRUE(a.readFromFile(p, error)) << error.toStdString();
    EXPECT_EQ(a.entryNames(), (QStringList{"x", "x"}));
    EXPECT_EQ(a.entry("x"), QByteArray("first"));
    EXPECT_EQ(a.payloadAt(1), QByteArray("second")) << "by position each keeps its own payload";
    // Adding replaces only the first entry of that name; the second keeps its payload and its
    // position.
    a.addEntry("x", "third");
    EXPECT_EQ(a.entryNames().size(), 2);
    EXPECT_EQ(a.entry("x"), QByteArray("third"));
    EXPECT_EQ(a.payloadAt(1), QByteArray("second"));
    // A new name goes behind both duplicates, at position 2, so positions count entries and not
    // distinct names.
    a.addEntry("y", "fourth");
    EXPECT_EQ(a.indexOf("y"), 2);
    EXPECT_EQ(a.nameAt(2), "y");
}

TEST_F(TslArchiveTest, RefusesMalformedFilesWithExactMessages)
{
    const QByteArray name4096(4096, 'n');
    const QByteArray name4097(4097, 'n');
    struct Case
    {
        const char* label;
        QByteArray bytes;
        const char* message; // nullptr: read succeeds
    };
    // The expected messages follow the order of the checks: magic, version, count, then each entry
    // from its name length to its data. Entries are numbered from 0, so a count of 3 over a single
    // entry fails on entry 1. A name of 4096 bytes is the longest one allowed, and a data length
    // of 5 over 4 remaining bytes is refused.
    const Case cases[] = {
        {"empty file", QByteArray(), "Not a Tessaline project (missing TSLN magic)."},
        {"three bytes", "TSL", "Not a Tessaline project (missing TSLN magic)."},
        {"wrong magic", "TSLX" + u32(1) + u32(0), "Not a Tessaline project (missing TSLN magic)."},
        {"magic only", "TSLN", "Truncated header."},
        {"partial version", "TSLN\x01\x00", "Truncated header."},
        {"newer version", header(2, 0), "File was written by a newer version (file v2 > app v1)."},
        {"no count", "TSLN" + u32(1) + "\x00\x00", "Truncated entry-count field."},
        {"version zero", header(0, 0), nullptr},
        {"count beyond entries", header(1, 3) + entryBytes("a", "1"), "Bad name length on entry 1."},
        {"name 4096 bytes", header(1, 1) + entryBytes(name4096, "p"), nullptr},
        {"name 4097 bytes", header(1, 1) + entryBytes(name4097, "p"), "Bad name length on entry 0."},
        {"truncated name", header(1, 1) + u32(10) + "abc", "Truncated name on entry 0."},
        {"no data length", header(1, 1) + u32(1) + "a" + "\x01", "Truncated data length on entry 0."},
        {"data beyond file", header(1, 1) + u32(1) + "a" + u32(5) + "abcd", "Bad data length on entry 0."},
        {"huge data length", header(1, 1) + u32(1) + "a" + u32(0xFFFFFFFFu) + "abcd", "Bad data length on entry 0."},
        {"empty name and payload", header(1, 1) + entryBytes("", ""), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString p = writeBytes(c.bytes);
        TslArchive a;
        // The marker text shows that a successful read does not write to the error at all, not
        // even to clear it.
        QString error = QStringLiteral("untouched");
        const bool ok = a.readFromFile(p, error);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.toStdString(), c.message);
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(error, QStringLiteral("untouched"));
        }
    }

    TslArchive a;
    QString error;
    EXPECT_FALSE(a.readFromFile(path("missing.tsl"), error));
    // Only the beginning is compared, as the system's own reason follows the dash.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for reading: %1 \u2014 ").arg(path("missing.tsl"))))
        << error.toStdString();

    // A folder or a named pipe is refused at once: reading a pipe would wait for a writer forever.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.tsl")));
    // mkfifo() is a system call and takes the path as bytes, so it is converted with the encoding
    // Qt uses for file names.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.tsl")).constData(), 0600), 0);
    for (const char* name : {"folder.tsl", "pipe.tsl"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(a.readFromFile(path(name), error));
        EXPECT_EQ(error, QStringLiteral("Not a regular file: ") + path(name));
    }
}

// A salvaging read keeps every whole entry of a damaged file and says how the file departed from
// its header; the header's own failures stay failures.
TEST_F(TslArchiveTest, ASalvagingReadKeepsEveryWholeEntryAndTellsHowTheFileDeparted)
{
    // The three entries take 14, 15 and 14 bytes; the unread counts below are worked out from
    // these sizes.
    const QByteArray a = entryBytes("a", "first");
    const QByteArray b = entryBytes("b", "second");
    const QByteArray c = entryBytes("c", "third");
    struct Case
    {
        const char* label;
        QByteArray bytes;
        QStringList names;
        quint32 declared;
        qint64 unread;
    };
    // Unread bytes are counted from the start of the first entry that is not whole, not from the
    // field that failed: a last entry cut to 7 bytes leaves 7 unread, though its name could still
    // be read. A damaged name length of 5000 also costs the sound entry behind it, 15 + 14 = 29
    // bytes, since nothing else tells where the next entry starts. A raised count alone leaves 0
    // unread.
    const Case cases[] = {
        {"sound", header(1, 3) + a + b + c, {"a", "b", "c"}, 3, 0},
        {"count lowered", header(1, 1) + a + b + c, {"a", "b", "c"}, 1, 0},
        {"count zero", header(1, 0) + a + b + c, {"a", "b", "c"}, 0, 0},
        {"count raised", header(1, 5) + a + b + c, {"a", "b", "c"}, 5, 0},
        {"data after the last entry", header(1, 3) + a + b + c + "\xff\xff\xff", {"a", "b", "c"}, 3, 3},
        {"cut inside the last entry", header(1, 3) + a + b + c.left(7), {"a", "b"}, 3, 7},
        {"cut inside a name length", header(1, 3) + a + b.left(2), {"a"}, 3, 2},
        {"name length damaged", header(1, 3) + a + u32(5000) + b.mid(4) + c, {"a"}, 3, b.size() + c.size()},
        {"count lowered, cut inside an entry past it", header(1, 1) + a + b + c.left(9), {"a", "b"}, 1, 9},
        {"no entries at all", header(1, 2), {}, 2, 0},
    };
    // Inside this loop c is the case and hides the entry bytes of the same name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString p = writeBytes(c.bytes);
        TslArchive read;
        QString error = QStringLiteral("untouched");
        tsln::TslArchiveDamage damage;
        ASSERT_TRUE(read.readFromFile(p, error, &damage));
        EXPECT_EQ(error, QStringLiteral("untouched"));
        EXPECT_EQ(read.entryNames(), c.names);
        EXPECT_EQ(damage.declaredCount, c.declared);
        EXPECT_EQ(damage.entryCount, c.names.size());
        EXPECT_EQ(damage.unreadBytes, c.unread);
        // A wrong count is damage by itself: with one entry declared and three found, nothing is
        // unread and any() must still be true.
        EXPECT_EQ(damage.any(), std::string(c.label) != "sound");
        if (!c.names.isEmpty()) {
            EXPECT_EQ(read.entry("a"), QByteArray("first"));
        }
        // Strictly, only a sound file or one whose damage lies past its declared entries reads.
        TslArchive strict;
        // A strict read succeeds when at least the declared number of entries is whole. Three
        // found for three declared reads despite trailing bytes, two found for one declared reads
        // too, and three found for five declared fails.
        EXPECT_EQ(strict.readFromFile(p, error), quint32(c.names.size()) >= c.declared);
    }
    // These fail on the magic, the version field, the version number and the count field, in that
    // order. Without a sound header there is no place to start salvaging from.
    for (const QByteArray& bytes :
         {QByteArray("TSL"), QByteArray("TSLN"), header(2, 0), QByteArray("TSLN") + u32(1)}) {
        const QString p = writeBytes(bytes);
        TslArchive read;
        QString error;
        tsln::TslArchiveDamage damage;
        EXPECT_FALSE(read.readFromFile(p, error, &damage));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The refused writes go to a file that already has contents, which are compared only after the
// last of them. A write that is meant to succeed must therefore use another name.
TEST_F(TslArchiveTest, FailedWritesLeaveTheTargetAsItWas)
{
    const QByteArray previous = "previous contents";
    const QString target = writeBytes(previous, "target.tsl");

    TslArchive longName;
    // A valid entry comes first so that the message has to name entry 1, the one at fault.
    longName.addEntry("ok", "x");
    longName.addEntry(QString(4097, QLatin1Char('n')), "x");
    QString error;
    EXPECT_FALSE(longName.writeToFile(target, error));
    EXPECT_EQ(error.toStdString(), "Entry 1 has a name longer than 4096 bytes.");
    // 2049 two-byte characters: short in code units, too long once encoded.
    TslArchive wideName;
    wideName.addEntry(QString(2049, QChar(0x00e9)), "x");
    EXPECT_FALSE(wideName.writeToFile(target, error));
    TslArchive exactName;
    exactName.addEntry(QString(4096, QLatin1Char('n')), "x");
    EXPECT_TRUE(exactName.writeToFile(path("exact.tsl"), error)) << error.toStdString();

    // A 2 GiB payload that is never touched: reserved address space, no memory behind it.
    const size_t hugeSize = size_t(1) << 31;
    // The pages are reserved but not filled. The size, 2 to the power 31, is one more than a
    // signed 32-bit number can hold, and the write has to refuse it from the length alone.
    void* huge = mmap(nullptr, hugeSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(huge, MAP_FAILED);
    {
        // fromRawData() neither copies nor owns the mapped memory, so the archive must be gone
        // before munmap() takes the pages away. The inner scope sees to that.
        TslArchive big;
        big.addEntry("big", QByteArray::fromRawData(static_cast<const char*>(huge), qsizetype(hugeSize)));
        EXPECT_FALSE(big.writeToFile(target, error));
        EXPECT_EQ(error.toStdString(), "Entry 0 holds 2 GiB or more of data.");
    }
    munmap(huge, hugeSize);
    EXPECT_EQ(readBytes(target), previous);
    // Hidden files are listed as well, because a leftover temporary file may have a name that
    // starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"exact.tsl", "target.tsl"}))
        << "no temporary files remain";

    const QString unreachable = path("no/such/folder/out.tsl");
    EXPECT_FALSE(longName.writeToFile(unreachable, error));
    TslArchive fine;
    // An empty archive is valid to write, so this failure can only come from the missing folder.
    // The same path was tried above with an archive whose name is too long as well.
    EXPECT_FALSE(fine.writeToFile(unreachable, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for writing: %1 \u2014 ").arg(unreachable)))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(unreachable));
}

// Reference parser over bytes in memory, written for clarity rather than speed. A salvaging parse
// keeps every whole entry, past the declared count too, and fails only on the header.
struct Parsed
{
    bool ok = false;
    QString message;
    // Names stay raw bytes here; the sweep decodes them when it compares them with the reader's.
    QList<QPair<QByteArray, QByteArray>> entries;
    quint32 declared = 0;
    // Only a salvaging parse sets this. A strict one leaves it at 0 even when bytes follow the
    // last declared entry.
    qint64 unread = 0;
};

// The parser walks one position through the bytes and reports the first check that fails. Its
// messages must stay word for word those of the archive reader, so a change to one of them has to
// be made in both places.
Parsed referenceParse(const QByteArray& b, bool salvage = false)
{
    Parsed r;
    qint64 pos = 0;
    // On failure neither the position nor the output changes, so a value may be used only after
    // this returned true.
    auto take32 = [&](quint32& v) {
        if (pos + 4 > b.size())
            return false;
        v = qFromLittleEndian<quint32>(b.constData() + pos);
        pos += 4;
        return true;
    };
    if (b.size() < 4 || b.left(4) != "TSLN") {
        r.message = "Not a Tessaline project (missing TSLN magic).";
        return r;
    }
    pos = 4;
    quint32 version, count;
    if (!take32(version)) {
        r.message = "Truncated header.";
        return r;
    }
    if (version > 1) {
        r.message = QStringLiteral("File was written by a newer version (file v%1 > app v1).").arg(version);
        return r;
    }
    if (!take32(count)) {
        r.message = "Truncated entry-count field.";
        return r;
    }
    r.declared = count;
    // One entry at pos, or the message of what makes it not whole.
    auto parseEntry = [&](quint32 i) -> QString {
        quint32 nameLen, dataLen;
        // The length is compared only if it could be read. A missing length and one above 4096
        // share a message.
        if (!take32(nameLen) || nameLen > 4096)
            return QStringLiteral("Bad name length on entry %1.").arg(i);
        if (pos + nameLen > b.size())
            return QStringLiteral("Truncated name on entry %1.").arg(i);
        const QByteArray name = b.mid(pos, nameLen);
        pos += nameLen;
        if (!take32(dataLen))
            return QStringLiteral("Truncated data length on entry %1.").arg(i);
        // The sum is made in 64 bits: a length of 0xFFFFFFFF would wrap in 32 bits and could seem
        // to fit.
        if (pos + qint64(dataLen) > b.size())
            return QStringLiteral("Bad data length on entry %1.").arg(i);
        // The entry is added after its last check, so one that is not whole leaves nothing in the
        // list.
        r.entries.append({name, b.mid(pos, dataLen)});
        pos += dataLen;
        return {};
    };
    // A strict parse runs to the declared count, while a salvaging one also goes on as long as
    // bytes remain. Even a count of 0xFFFFFFFF ends soon, because a whole entry takes at least 8
    // bytes and the first one that is not whole ends the loop.
    for (quint32 i = 0; i < count || (salvage && pos < b.size()); ++i) {
        const qint64 start = pos;
        const QString message = parseEntry(i);
        if (message.isEmpty())
            continue;
        if (!salvage) {
            r.message = message;
            return r;
        }
        // The position may have moved into the broken entry, so the rest is measured from where
        // that entry began. If the count was too high and the bytes had simply run out, this gives
        // 0.
        r.unread = b.size() - start;
        break;
    }
    r.ok = true;
    return r;
}

// Sweeps truncations at every offset, length and count fields set to hostile values and seeded
// random byte damage over a valid archive; every outcome must match the reference parser, and
// nothing read may exceed what the file holds.
TEST_F(TslArchiveTest, MutatedArchivesMatchTheReferenceParser)
{
    TslArchive source;
    source.addEntry("document.json", QByteArray("{\"version\": 1, \"textureSets\": []}"));
    // An entry with neither name nor data puts two zero lengths next to each other, which the
    // sweep then changes like the others.
    source.addEntry("", "");
    source.addEntry("tex/s0/l1/ch0.png", QByteArray(40, '\x7f'));
    source.addEntry("images/3.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    QString error;
    ASSERT_TRUE(source.writeToFile(path("valid.tsl"), error));
    const QByteArray valid = readBytes(path("valid.tsl"));

    // Offsets of every 32-bit length field: count, then name and data length of each entry.
    QList<qsizetype> fields{8};
    // Entries start at 12, after magic, version and count. A length field plus its value leads to
    // the next field: the 13-byte name at 12 leads to 12 + 4 + 13 = 29, and the 33 data bytes
    // there lead to 66. Four entries give eight offsets, nine with the count.
    for (qsizetype pos = 12; pos < valid.size();) {
        fields.append(pos);
        pos += 4 + qFromLittleEndian<quint32>(valid.constData() + pos);
        fields.append(pos);
        pos += 4 + qFromLittleEndian<quint32>(valid.constData() + pos);
    }

    QList<QByteArray> mutants;
    // The loop stops one short of the full size, so each of these files lacks at least its last
    // byte.
    for (qsizetype n = 0; n < valid.size(); ++n)
        mutants.append(valid.left(n));
    // The values lie around the name limit of 4096 and at the edges of signed and unsigned 32-bit
    // numbers, where a sum or a cast is most likely to go wrong.
    const quint32 hostile[] = {0, 1, 3, 4095, 4096, 4097, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (qsizetype field : fields) {
        const quint32 original = qFromLittleEndian<quint32>(valid.constData() + field);
        QList<quint32> values(std::begin(hostile), std::end(hostile));
        // One less and one more than the true value shift the entries behind it by a byte. For a
        // length of 0, one less wraps to 0xFFFFFFFF, which is wanted here.
        values << original - 1 << original + 1 << (original ^ 0x80000000u);
        for (quint32 v : values) {
            QByteArray m = valid;
            // Asking for writable data detaches the copy, so valid stays whole and each of these
            // mutants has only one field changed.
            qToLittleEndian(v, m.data() + field);
            mutants.append(m);
        }
    }
    // With a fixed seed, the mutant number in a failure message stands for the same bytes on the
    // next run.
    mutants.append(tsln::test::randomlyDamaged(valid, 0x75a1, 400));

    // The cap makes a large allocation fail: a reader that trusted a length of 0xFFFFFFFF and
    // reserved nearly 4 GiB for it would be noticed, even though the file is tiny.
    const AddressSpaceCap cap(qint64(1) << 30);
    ASSERT_TRUE(cap.active());
    for (int i = 0; i < mutants.size(); ++i) {
        const QByteArray& bytes = mutants[i];
        const QString p = writeBytes(bytes, QStringLiteral("mutant.tsl"));
        // The same file is read both ways, since the two differ in what they accept: a lowered
        // count satisfies a strict read but is damage to a salvaging one.
        for (const bool salvage : {false, true}) {
            SCOPED_TRACE(salvage ? "salvaging" : "strict");
            const Parsed expected = referenceParse(bytes, salvage);
            TslArchive a;
            QString message;
            tsln::TslArchiveDamage damage;
            damage.unreadBytes = -1; // every field is set by the read
            // Passing a damage record is what asks for a salvaging read; a null pointer asks for
            // the strict one.
            const bool ok = a.readFromFile(p, message, salvage ? &damage : nullptr);
            ASSERT_EQ(ok, expected.ok) << "mutant " << i << ": " << message.toStdString();
            if (!ok) {
                ASSERT_EQ(message, expected.message) << "mutant " << i;
                continue;
            }
            ASSERT_TRUE(message.isEmpty()) << "mutant " << i;
            if (salvage) {
                ASSERT_EQ(damage.declaredCount, expected.declared) << "mutant " << i;
                ASSERT_EQ(damage.entryCount, expected.entries.size()) << "mutant " << i;
                ASSERT_EQ(damage.unreadBytes, expected.unread) << "mutant " << i;
            }
            // Payloads are parts of the file, so together they can never be larger than it.
            ASSERT_LE(a.totalPayloadBytes(), bytes.size()) << "mutant " << i;
            const QStringList names = a.entryNames();
            ASSERT_EQ(names.size(), expected.entries.size()) << "mutant " << i;
            ASSERT_EQ(a.entryCount(), names.size()) << "mutant " << i;
            for (int e = 0; e < names.size(); ++e) {
                // Random damage can leave bytes that are not UTF-8. Decoding puts replacement
                // characters in their place, so two names that differ in the file may become equal
                // here. That is why the first match below is looked up among the decoded names.
                ASSERT_EQ(names[e], QString::fromUtf8(expected.entries[e].first)) << "mutant " << i;
                ASSERT_EQ(a.nameAt(e), names[e]) << "mutant " << i;
                ASSERT_EQ(a.payloadAt(e), expected.entries[e].second) << "mutant " << i;
                // The name index against a scan for the first entry of the name.
                const int first = int(names.indexOf(names[e]));
                ASSERT_EQ(a.indexOf(names[e]), first) << "mutant " << i;
                ASSERT_EQ(a.entry(names[e]), expected.entries[first].second) << "mutant " << i;
            }
        }
    }
}

// A well-formed file whose payload the memory left cannot hold fails with a message instead of
// ending the process (and with it the project that is open). The file is sparse: its 512 MiB
// payload takes no disk space, and the address space is capped below it. Allocation failures
// end a process under the address sanitizer whatever the code does, so it runs only without one.
TEST_F(TslArchiveTest, APayloadLargerThanTheMemoryLeftFailsWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process on any failed allocation";
#else
    // 512 MiB is below the 2 GiB limit for data, so the lengths are valid and only the allocation
    // can fail.
    constexpr quint32 kPayload = 512u << 20;
    QByteArray head("TSLN", 4);
    // The three ones are the version, the entry count and the length of the name "a".
    for (quint32 v : {1u, 1u, 1u})
        head.append(reinterpret_cast<const char*>(&v), 4); // little-endian host
    head.append('a');
    head.append(reinterpret_cast<const char*>(&kPayload), 4);
    const QString file = writeBytes(head, "large.tsl");
    // The head is 4 + 12 + 1 + 4 = 21 bytes, and the file grows to exactly 21 plus the payload.
    // One byte less and the read would end at the data length check before it asked for memory.
    ASSERT_TRUE(QFile::resize(file, head.size() + qint64(kPayload)));

    TslArchive archive;
    archive.addEntry("held before", "x");
    QString error;
    // Starting from true, the check below can pass only if the read itself reported failure.
    bool ok = true;
    {
        // The inner scope ends the cap before the results are checked, so that the comparisons and
        // their messages do not run short of memory themselves.
        AddressSpaceCap cap(qint64(128) << 20);
        ASSERT_TRUE(cap.active());
        ok = archive.readFromFile(file, error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("Not enough memory to read %1.").arg(file));
    // The entry held before is gone as well: after this failure the archive is empty and does not
    // fall back to its old contents.
    EXPECT_TRUE(archive.entryNames().isEmpty());
#endif
}

} // namespace
