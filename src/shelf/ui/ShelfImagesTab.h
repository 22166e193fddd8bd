#pragma once

#include "panels/kit/ProjectObserver.h"
#include "shelf/ImageImport.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tsln {

class ImagesDropArea;
class SelectableTile;
class ShelfPanel;

// The Images tab: the project's imported images, the library's textures not yet in the project,
// and the image import of both this tab and the Alphas tab (thin wrappers over shelf/ImageImport.h).
// It keeps the project images' thumbnails, which the Alphas tab shows too.
class ShelfImagesTab : public QObject, public ProjectObserver
{
public:
    explicit ShelfImagesTab(ShelfPanel& shelf);

    // ProjectObserver: the old project's thumbnails go; the frame rebuilds the page.
    void setProject(Project* project) override;

    std::uint32_t importImageFile(const QString& path, ImportRefusal* why = nullptr,
                                  QString* readerReason = nullptr);
    bool isImageAlreadyImported(const QString& path) const;
    bool importToLibrary(const QString& path, const QString& category);
    // Asks kind and scope once, imports every file, announces, rebuilds and reports refused files.
    void importAssetFiles(const QStringList& files, AssetKind proposedKind);
    void importImageFiles(const QStringList& files) { importAssetFiles(files, AssetKind::Texture); }
    void reportRefusedFiles(const std::vector<RefusedFile>& refused);
    void onImportImage();
    void renameImage(std::uint32_t id);
    void removeImage(std::uint32_t id);
    void saveImageToLibrary(std::uint32_t id);
    void selectImage(const QString& key);
    const QString& selectedImageKey() const { return m_selectedImageKey; }
    QWidget* imagesPage() const;
    // Rebuilds the Images page when what it shows changed since its last rebuild (held while a
    // menu, dialog or drag is open).
    void refreshImagesTab();
    // How many times the Images page was rebuilt (tests and benchmarks).
    int imagesRebuilds() const { return m_imagesRebuilds; }
    // Project-image and library tiles still waiting for their picture.
    int imageThumbnailsPending() const;

    // The project thumbnail of an image, when made; made on the cache's workers otherwise, and then
    // shown by both tabs. A null pixmap is a broken image.
    const QPixmap* projectImageThumbnail(std::uint32_t id) const;
    void requestProjectThumbnail(std::uint32_t id);

    // For the frame: builds the page once, and rebuilds it.
    QWidget* buildImagesTab();
    void rebuildImagesIfChanged();

private:
    // The project and its images, with the library listing (path|size|mtime lines).
    QString imagesSignature(const QStringList& listing) const;
    // An edit of the project's images: documentChanged while the notifier is ready, and the
    // session's unsaved mark.
    void announceImageEdit();

    ShelfPanel& m_shelf;
    ImagesDropArea* m_imagesPage = nullptr;
    QList<QPointer<SelectableTile>> m_imageTiles;
    QString m_selectedImageKey;
    QString m_imagesShown; // what the last rebuild showed (empty before the first); a switch with nothing
                           // changed keeps it
    int m_imagesRebuilds = 0;
    // Project thumbnails by image id, shared with the Alphas tab; a null pixmap is a broken image.
    std::unordered_map<std::uint32_t, QPixmap> m_imageThumbnails;
    std::unordered_set<std::uint32_t> m_imageThumbnailJobs; // ids whose picture is being made
};

} // namespace tsln
