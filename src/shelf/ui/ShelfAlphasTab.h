#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>

class QFrame;

namespace tsln {

class ImagesDropArea;
class ShelfPanel;

// The Alphas tab: the brush-stamp picker over the procedural stamps, the built-in alphas, the
// project's alpha images and the library's "Alphas" folders. The shelf frame rebuilds its page when
// the project is replaced and walks it at every refresh.
class ShelfAlphasTab : public QObject
{
public:
    explicit ShelfAlphasTab(ShelfPanel& shelf);

    // The frame's refresh: moves the outline to a stamp changed elsewhere (a batch import, the brush
    // editor). A replaced project rebuilds the page through the frame.
    void refresh() { refreshAlphasTilesSelection(); }

    QWidget* alphasPage() const;
    // Rebuilds the grid (held while a menu, dialog or drag is open).
    void refreshAlphasTab();
    // Outlines the tile of the brush's stamp.
    void refreshAlphasTilesSelection();
    // The page's drop: the files are imported as alphas.
    void importAlphaFiles(const QStringList& files);
    // What a left press on a stamp tile does: the key becomes the brush stamp; a library file is
    // imported as a project alpha first.
    void pickStamp(const QString& key);
    // A project image's picture arrived: its alpha tile, if any, shows it in grey.
    void showAlphaThumbnail(std::uint32_t id, const QPixmap& picture);
    // Project and library alpha tiles still waiting for their picture, the ones still to be made
    // included.
    int alphaThumbnailsPending() const;
    // Library alpha tiles the last rebuild has yet to make; they arrive in batches from the event loop.
    int alphaTilesQueued() const { return int(m_libraryAlphasToAdd.size()); }
    // Library alpha tiles made per event-loop turn.
    static constexpr int kLibraryAlphaBatch = 64;

    // For the frame: builds the page once, and rebuilds it.
    QWidget* buildAlphasTab();
    void rebuildAlphasTab();

private:
    void queueLibraryAlphaBatch();
    // Makes the next batch of library tiles when rebuild `build` is still the last one.
    void addLibraryAlphaBatch(std::uint64_t build);

    ShelfPanel& m_shelf;
    ImagesDropArea* m_alphasPage = nullptr;
    QList<QPointer<QFrame>> m_stampTiles;
    QString m_appliedStampKey;       // the key the tiles' outlines show
    QString m_alphasShown;           // what the last rebuild showed; a switch with nothing changed keeps it
    bool m_alphasFirstShown = false; // nothing is listed or made before the tab is first shown
    std::uint64_t m_alphasBuild = 0; // counts rebuilds; a batch of an earlier one stops
    QPointer<QWidget> m_alphasGrid;
    int m_alphasNextCell = 0;         // the grid index of the next library tile
    QStringList m_libraryAlphasToAdd; // library files whose tiles are still to be made, in grid order
};

// A grey copy of a picture, alpha kept: the luma 0.2126 R + 0.7152 G + 0.0722 B of the 0..255
// components, rounded half away from zero. A null picture is returned as it is.
QPixmap desaturatedAlphaThumb(const QPixmap& picture);

} // namespace tsln
