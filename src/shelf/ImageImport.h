#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tsln {

class Project;
struct ImageAsset;

// Image files entering the project or the library from the shelf. The files come from the user or
// from other programs, so every read is checked before it starts: only regular files (after
// resolving links), never larger than kMaxImageFileBytes, read for exactly the size found, and
// decoded whole before it is taken, so a file cut short or with damaged pixel data is refused with
// the reader's reason. The bytes are stored as read, never re-encoded.

// What an imported image is used as, and where it lives.
enum class AssetKind : std::uint8_t { Texture = 0, Alpha = 1 };
enum class ImportScope : std::uint8_t { Session = 0, Project = 1, Library = 2 };

struct ImportChoice
{
    AssetKind kind = AssetKind::Texture;
    ImportScope scope = ImportScope::Project;
};

// Larger files are refused before any read: a project file's entry holds less than 2 GiB, and a read
// of several GiB on the GUI thread could end the process with unsaved work.
inline constexpr qint64 kMaxImageFileBytes = qint64(512) << 20;

enum class ImportRefusal : std::uint8_t {
    None,
    NotRegularFile, // a folder, FIFO, device or socket
    TooLarge,       // above kMaxImageFileBytes
    NotAnImage,     // the reader cannot tell its size
    TooManyPixels,  // its RGBA copy would exceed the image allocation limit the renderer honours
    Unreadable,     // missing, unreadable, changed while read, or no memory for it
    Damaged,        // its header reads but its pixels do not decode (cut short, a failed check)
};

// The reason as the refusal report shows it; a Damaged file's line carries the reader's reason.
QString importRefusalText(ImportRefusal refusal, const QString& readerReason = QString());

struct ImageFile
{
    std::vector<std::uint8_t> bytes;
    QSize size; // from the header
    ImportRefusal refusal = ImportRefusal::None;
    QString readerReason; // why the reader could not decode a Damaged file
};

// The checked read of one image file; `decodeWhole` also decodes it, refusing a Damaged file.
ImageFile readImageFile(const QString& path, bool decodeWhole = true);

// The id of the project image that holds the file's bytes, importing the file when none does yet
// (appended, ordinary, not an alpha, named after the file's complete base name); 0 when the file is
// refused (`why` then says why, `readerReason` the reader's words for a Damaged one). Announces
// nothing.
std::uint32_t importImageFile(Project& project, const QString& path, ImportRefusal* why = nullptr,
                              QString* readerReason = nullptr);

// Whether some project image, of either kind, holds exactly the file's current bytes. Reads the file
// only when an image has exactly its length, and then once.
bool isImageAlreadyImported(const Project& project, const QString& path);

// The same test for many files, with the lengths of the project's images gathered once.
class ImportedImageMatcher
{
public:
    explicit ImportedImageMatcher(const Project& project);
    // `size` is the file's length from a listing.
    bool matches(const QString& path, qint64 size) const;

private:
    const Project& m_project;
    std::unordered_set<std::size_t> m_lengths;
};

// Copies the file into `category` of the primary library root. The same bytes already there under
// that name count as taken without a copy; a different file of that name is kept and the copy takes
// the first free "name (2).ext", "name (3).ext", ... False when the file is refused (`why`) or the
// folder cannot be made or written.
bool importToLibrary(const QString& path, const QString& category, ImportRefusal* why = nullptr,
                     QString* storedAs = nullptr, QString* readerReason = nullptr);

struct RefusedFile
{
    QString path;
    ImportRefusal reason = ImportRefusal::None;
    QString readerReason; // for Damaged
};

// What a batch changed, for the caller to announce.
struct ImportBatchResult
{
    int taken = 0;                  // files imported into the project or the library
    bool projectChanged = false;    // some file went into the project: announce and mark unsaved
    bool stampChanged = false;      // the brush stamp became the batch's last alpha
    std::vector<std::uint32_t> ids; // project image ids taken, in file order
    std::vector<RefusedFile> refused;
};

// One batch of files with the user's choice. Session and Project import into the project and set the
// alpha flag to the kind on every image taken (also one already there). Session flags only a newly
// added image as scratch; Project clears the scratch flag, since the user asked for the image to be
// saved. Library copies into the kind's category folder and leaves the project alone. An Alpha batch
// makes its last image taken the brush stamp.
ImportBatchResult importImageBatch(Project& project, const QStringList& files, ImportChoice choice);

// The refusal report: one line per file with its reason, up to ten, then "and N more".
QString refusalReport(const std::vector<RefusedFile>& refused);

// Texture references of kind Image naming `id` over every layer of every set (channel states, mask
// and effect entries, children), plus recorded strokes whose stamp is "image/<id>".
int imageSourceCount(const Project& project, std::uint32_t id);

// The first project image with `id`, or null.
ImageAsset* findImage(Project& project, std::uint32_t id);

} // namespace tsln
