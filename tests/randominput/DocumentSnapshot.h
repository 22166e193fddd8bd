#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace tsln {
class MainWindow;
}

namespace tsln::randominput {

// What a save of the open document writes, read from the window as it is now: the document's
// records (as the project file's document) and every texture a save stores, read back through the
// 3D view's read-back hooks.
struct DocumentSnapshot
{
    struct Texture
    {
        QString label; // as a save names it to the user
        QString key;   // kind, set, layer, channel, map and mask entry
        QImage image;
        QByteArray raw;
        bool found = false;
        bool maskEntry = false; // a mask's paint entry, which reads neutral grey before its first stroke
    };

    QJsonObject document;
    std::vector<Texture> textures;
};

// False with a reason when the window has no document or no 3D view.
bool captureDocument(MainWindow& window, DocumentSnapshot& snapshot, QString& error);

// The first difference of `reopened` from `memory`, described; empty when they are the same.
QString firstDifference(const DocumentSnapshot& memory, const DocumentSnapshot& reopened);

} // namespace tsln::randominput
