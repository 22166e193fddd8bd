/*
 * Reads image files, checks them and stores their bytes in a project or a library folder. Both
 * routes go through readImageFile, which gives back either the file's bytes or a refusal without
 * bytes; a project keeps the encoded file, not decoded pixels. importImageBatch picks the route
 * for its files by scope, collects the refusals that refusalReport turns into text, and sets the
 * brush's stamp once the loop is over. A project's images are told apart by content, so equal
 * bytes under another path get the id already there.
 */
#include "ImageImport.h"

#include "AssetLibrary.h"
#include "LibraryFiles.h"

#include "io/PngDecoder.h"
#include "io/UserImageReader.h"
#include "model/Layer.h"
#include "model/StampRef.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsln {

namespace {

// Translations are looked up by context and text, so this context must match the one the
// catalogues use, or the texts stay untranslated.
QString tr(const char* text)
{
    return QCoreApplication::translate("tsln::ShelfPanel", text);
}

// Owns one descriptor, so that every early return after the open closes it. A copy would close the
// same number twice, perhaps after it was given to another file, hence the deleted copies.
class FdCloser
{
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

// The size test comes first and keeps memcmp within both buffers; with size 0 it is skipped, as
// data() of an empty vector may be null.
bool sameBytes(const std::vector<std::uint8_t>& a, const std::uint8_t* b, std::size_t size)
{
    return a.size() == size && (size == 0 || std::memcmp(a.data(), b, size) == 0);
}

// Wraps the vector's memory without copying it, so the vector must outlive the result and must not
// be resized meanwhile.
QByteArray rawBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Reads the whole regular file behind `fd`, exactly `size` bytes; false when it holds fewer now.
bool readExactly(int fd, std::uint8_t* out, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        // pread takes its own offset, so it does not matter where the header reader left the
        // descriptor's position. A call may give fewer bytes than asked for; the loop goes on from
        // `done`.
        const ssize_t got = ::pread(fd, out + done, size_t(size - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file before `size` bytes came, which means it shrank after fstat.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Why the bytes do not decode to a whole image, in the reader's words; empty when they do. The
// whole image is decoded, as the renderer will decode it, and a PNG also has every chunk and its
// zlib check verified, since Qt's reader lets a failed check after the last row pass.
QString decodeFailure(const QByteArray& bytes)
{
    UserImageReader reader(bytes);
    const bool png = reader.format() == "png";
    if (reader.read().isNull())
        return reader.errorString();
    if (png && !PngDecoder::intact(bytes))
        return tr("its PNG data fails its checks");
    return {};
}

} // namespace

QString importRefusalText(ImportRefusal refusal, const QString& readerReason)
{
    switch (refusal) {
    case ImportRefusal::None:
        return {};
    case ImportRefusal::NotRegularFile:
        return tr("not a regular file");
    case ImportRefusal::TooLarge:
        // The shift turns bytes into MiB: 1048576 gives 1.
        return tr("larger than %1 MiB").arg(kMaxImageFileBytes >> 20);
    case ImportRefusal::NotAnImage:
        return tr("not an image that can be read");
    case ImportRefusal::TooManyPixels:
        return tr("more pixels than can be shown");
    case ImportRefusal::Unreadable:
        return tr("could not be read");
    case ImportRefusal::Damaged:
        return tr("damaged: %1").arg(readerReason.isEmpty() ? tr("its pixels do not decode") : readerReason);
    }
    return {};
}

// Goes from cheap checks to costly ones: file kind and length, then the image header, then all the
// bytes, then a full decode if `decodeWhole` asks for it. A file refused early is never loaded
// into memory.
ImageFile readImageFile(const QString& path, bool decodeWhole)
{
    ImageFile out;
    // Drops the bytes but leaves `readerReason`, which a Damaged refusal needs for its text.
    const auto refuse = [&out](ImportRefusal why) {
        out.bytes = {};
        out.refusal = why;
        return out;
    };
    if (path.isEmpty())
        return refuse(ImportRefusal::Unreadable);
    const QByteArray native = QFile::encodeName(path);
    // stat() resolves links; a FIFO or device would block the reader for good, so only regular files
    // are opened, and without waiting, then checked again on what was opened.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return refuse(ImportRefusal::Unreadable);
    if (!S_ISREG(info.st_mode))
        return refuse(ImportRefusal::NotRegularFile);
    if (info.st_size > kMaxImageFileBytes)
        return refuse(ImportRefusal::TooLarge);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(ImportRefusal::Unreadable);
    FdCloser closer(fd);
    // The path may have come to name another file between stat and open. This overwrites `info`,
    // so the kind and size used from here on belong to the opened file.
    if (::fstat(fd, &info) != 0)
        return refuse(ImportRefusal::Unreadable);
    if (!S_ISREG(info.st_mode))
        return refuse(ImportRefusal::NotRegularFile);
    if (info.st_size > kMaxImageFileBytes)
        return refuse(ImportRefusal::TooLarge);
    const qint64 size = info.st_size;
    if (size == 0)
        return refuse(ImportRefusal::NotAnImage);

    {
        // The header only, with the format taken from the content, as the renderer will take it
        // from the stored bytes.
        QFile device;
        // The device only borrows the descriptor: `closer` closes it, and readExactly still needs
        // it after this block.
        if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return refuse(ImportRefusal::Unreadable);
        UserImageReader reader(&device);
        out.size = reader.size();
        if (!out.size.isValid())
            return refuse(ImportRefusal::NotAnImage);
        // render::ImageLibrary shows an image whose RGBA copy exceeds this limit as nothing.
        const qint64 limitBytes = qint64(QImageReader::allocationLimit()) << 20;
        // Four bytes a pixel, widened to 64 bits before multiplying. With a limit of 256 MiB, 8192
        // x 8192 needs exactly that and passes, while 8193 x 8192 is refused. A limit of 0 means
        // none.
        if (limitBytes > 0 && qint64(out.size.width()) * out.size.height() * 4 > limitBytes)
            return refuse(ImportRefusal::TooManyPixels);
    }

    // Running out of memory for one large file refuses that file instead of ending the program;
    // the decode below is guarded in the same way.
    try {
        out.bytes.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return refuse(ImportRefusal::Unreadable);
    }
    if (!readExactly(fd, out.bytes.data(), size))
        return refuse(ImportRefusal::Unreadable);
    if (decodeWhole) {
        try {
            out.readerReason = decodeFailure(rawBytes(out.bytes));
        } catch (const std::bad_alloc&) {
            return refuse(ImportRefusal::Unreadable);
        }
        if (!out.readerReason.isEmpty())
            return refuse(ImportRefusal::Damaged);
    }
    return out;
}

// The pointer leads into the project's own list, so use it before images are added or removed.
// Null when no image has the id.
ImageAsset* findImage(Project& project, std::uint32_t id)
{
    for (ImageAsset& image : project.importedImages) {
        if (image.id == id)
            return &image;
    }
    return nullptr;
}

// Gives the image's id, or 0 when nothing was imported. `why` is reset on entry, but
// `readerReason` is written only when readImageFile refuses.
std::uint32_t importImageFile(Project& project, const QString& path, ImportRefusal* why, QString* readerReason)
{
    if (why)
        *why = ImportRefusal::None;
    ImageFile file = readImageFile(path);
    if (file.refusal != ImportRefusal::None) {
        if (why)
            *why = file.refusal;
        if (readerReason)
            *readerReason = file.readerReason;
        return 0;
    }
    // Equal bytes give the existing image's id: its name stays as it was and no new id is used up.
    for (const ImageAsset& image : project.importedImages) {
        if (sameBytes(image.bytes, file.bytes.data(), file.bytes.size()))
            return image.id;
    }
    if (project.nextImageId == 0) {
        // Every id has been handed out; 0 names no image.
        if (why)
            *why = ImportRefusal::Unreadable;
        return 0;
    }
    ImageAsset image;
    image.id = project.nextImageId++;
    // Only the last suffix is cut: "rock.v2.png" becomes "rock.v2".
    image.name = QFileInfo(path).completeBaseName().toStdString();
    image.width = file.size.width();
    image.height = file.size.height();
    image.bytes = std::move(file.bytes);
    project.importedImages.push_back(std::move(image));
    return project.importedImages.back().id;
}

// Collects the byte lengths of the project's images once, so that checking many files against them
// can skip reading those whose length fits none.
ImportedImageMatcher::ImportedImageMatcher(const Project& project) : m_project(project)
{
    for (const ImageAsset& image : project.importedImages)
        m_lengths.insert(image.bytes.size());
}

bool ImportedImageMatcher::matches(const QString& path, qint64 size) const
{
    // `size` is only a filter from the caller; the bytes read below decide. A missing file, for
    // which QFileInfo gives size 0, ends here.
    if (size <= 0 || !m_lengths.count(std::size_t(size)))
        return false;
    // Only the bytes are compared: nothing is decoded.
    const ImageFile file = readImageFile(path, false);
    if (file.refusal != ImportRefusal::None)
        return false;
    for (const ImageAsset& image : m_project.importedImages) {
        if (sameBytes(image.bytes, file.bytes.data(), file.bytes.size()))
            return true;
    }
    return false;
}

// Builds the set of lengths for this one question; for many paths, keep one ImportedImageMatcher
// instead.
bool isImageAlreadyImported(const Project& project, const QString& path)
{
    return ImportedImageMatcher(project).matches(path, QFileInfo(path).size());
}

// False with `why` still None means the file was good but the folder or the copy failed;
// importImageBatch relies on telling these apart.
bool importToLibrary(const QString& path, const QString& category, ImportRefusal* why, QString* storedAs,
                     QString* readerReason)
{
    if (why)
        *why = ImportRefusal::None;
    const ImageFile file = readImageFile(path);
    if (file.refusal != ImportRefusal::None) {
        if (why)
            *why = file.refusal;
        if (readerReason)
            *readerReason = file.readerReason;
        return false;
    }
    const QString folder = QDir(AssetLibrary::primaryRoot()).filePath(category);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return false;
    QString error;
    // Writes the bytes that were just checked rather than copying from the path again, where the
    // file may have changed. The stored name is handed back through `storedAs`, as it is chosen by
    // the call.
    const QString stored = storeInFolderWithoutReplacing(folder, QFileInfo(path).fileName(), rawBytes(file.bytes), error);
    if (stored.isEmpty()) {
        qWarning().noquote() << "ShelfPanel: could not copy" << path << "into the library:" << error;
        return false;
    }
    if (storedAs)
        *storedAs = stored;
    return true;
}

// A refused file does not stop the batch. Library scope leaves the project untouched and fills no
// ids; in the other scopes a file given twice counts twice and its id is listed twice.
ImportBatchResult importImageBatch(Project& project, const QStringList& files, ImportChoice choice)
{
    ImportBatchResult result;
    const bool alpha = choice.kind == AssetKind::Alpha;
    const QString category = QString::fromLatin1(alpha ? AssetLibrary::kAlphas : AssetLibrary::kTextures);
    std::uint32_t lastAlpha = 0;
    for (const QString& path : files) {
        ImportRefusal why = ImportRefusal::None;
        QString readerReason;
        if (choice.scope == ImportScope::Library) {
            // A failed store sets no reason, so it is reported as Unreadable instead of None,
            // whose text is empty.
            if (importToLibrary(path, category, &why, nullptr, &readerReason))
                ++result.taken;
            else
                result.refused.push_back(
                    {path, why == ImportRefusal::None ? ImportRefusal::Unreadable : why, readerReason});
            continue;
        }
        // importImageFile returns an id for new and known images alike; only a list that has grown
        // since shows that this one is new.
        const std::size_t before = project.importedImages.size();
        const std::uint32_t id = importImageFile(project, path, &why, &readerReason);
        ImageAsset* image = id ? findImage(project, id) : nullptr;
        if (!image) {
            result.refused.push_back({path, why, readerReason});
            continue;
        }
        // Set for known images too, so importing the same bytes as another kind changes the
        // existing image.
        image->alpha = alpha;
        if (choice.scope == ImportScope::Session && project.importedImages.size() > before)
            image->sessionOnly = true; // an image already there is never downgraded
        else if (choice.scope == ImportScope::Project)
            image->sessionOnly = false;
        if (alpha)
            lastAlpha = id;
        result.projectChanged = true;
        result.ids.push_back(id);
        ++result.taken;
    }
    // The last alpha taken becomes the brush's stamp: ids 4 and then 7 give "image/7". If all were
    // refused, the brush keeps its stamp.
    if (alpha && lastAlpha != 0) {
        project.brush.stampRef = "image/" + std::to_string(lastAlpha);
        result.stampChanged = true;
    }
    return result;
}

// One line per file, at most ten, then a count of the rest: 12 refusals give ten lines and "and 2
// more".
QString refusalReport(const std::vector<RefusedFile>& refused)
{
    constexpr std::size_t kListed = 10;
    QStringList lines;
    // Both values go into one arg() call, which replaces them together, so a file name containing
    // "%2" is not filled in by the second.
    for (std::size_t i = 0; i < refused.size() && i < kListed; ++i)
        lines.append(tr("%1: %2").arg(QFileInfo(refused[i].path).fileName(),
                                      importRefusalText(refused[i].reason, refused[i].readerReason)));
    if (refused.size() > kListed)
        lines.append(tr("and %1 more").arg(refused.size() - kListed));
    return lines.join(QLatin1Char('\n'));
}

// Counts uses, not layers: a layer with two references to the image and three strokes stamped with
// it adds 5.
int imageSourceCount(const Project& project, std::uint32_t id)
{
    int count = 0;
    for (const TextureSet& set : project.textureSets) {
        for (const Layer& layer : set.layerStack.layers) {
            forEachTextureRef(layer, [&](const TextureRef& ref) {
                count += ref.kind == TextureRef::Kind::Image && ref.imageAssetId == id ? 1 : 0;
            });
            forEachStrokeRecord(layer, [&](const StrokeRecord& record) {
                count += imageTipId(record.stampRef) == id ? 1 : 0;
            });
        }
    }
    return count;
}

} // namespace tsln
