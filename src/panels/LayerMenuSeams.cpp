/*
 * Supplies the real Qt dialogs behind the layer menu and runs the saving and picking of smart
 * materials through them. Both flows reach the user only through the function objects in
 * LayerMenuSeams, and both get their folder from materialsFolder(), which asks the seams for the
 * library root on each call. Saving runs in a fixed order: name, folder, question about replacing,
 * the caller's save function, report. An unset seam ends a flow or drops a message; it is not
 * called.
 */
#include "panels/LayerMenuSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

namespace tsln {

namespace {

QString tr(const char* text)
{
    // The context is the panel's own, because these free functions have no class to give tr() one.
    return QCoreApplication::translate("LayersPanel", text);
}

// The library's "Smart Materials" folder, made with its parents; empty when there is no root or
// the folder cannot be made.
QString materialsFolder(const LayerMenuSeams& seams)
{
    const QString root = seams.libraryRoot ? seams.libraryRoot() : QString();
    if (root.isEmpty())
        return QString();
    const QString folder = QDir(root).filePath(QStringLiteral("Smart Materials"));
    // mkpath() also succeeds when the folder exists already, so repeated calls are fine.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QString();
    return folder;
}

} // namespace

LayerMenuSeams LayerMenuSeams::qtDefaults()
{
    LayerMenuSeams seams;
    seams.execMenu = [](QMenu& menu, QPoint at) { return menu.exec(at); };
    seams.askText = [](QWidget* parent, const QString& title, const QString& label, const QString& initial,
                       QString& answer) {
        bool ok = false;
        answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
        return ok;
    };
    seams.openFile = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    seams.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        // Anything but an explicit Yes counts as No.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    seams.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    seams.warn = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    return seams;
}

namespace SmartMaterialFlow {

QString fileNameFor(const QString& materialName)
{
    QString name;
    // The 6 is the length of ".tsmat".
    name.reserve(materialName.size() + 6);
    for (const QChar c : materialName) {
        const char16_t u = c.unicode();
        const bool asciiKept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                               u == ' ' || u == '-' || u == '_';
        // Surrogates are not letters on their own, so a character outside the 16-bit range becomes
        // "__".
        const bool otherKept = u > 127 && c.isLetterOrNumber();
        // Separators and dots are replaced too, so the result stays a single path component:
        // "Rock/Moss v1.2" gives "Rock_Moss v1_2.tsmat".
        name.append(asciiKept || otherKept ? c : QChar(u'_'));
    }
    return name + QStringLiteral(".tsmat");
}

void save(QWidget* parent, const LayerMenuSeams& seams, const QString& initialName,
          const std::function<bool(const QString& path, const QString& name, QString& error)>& save)
{
    if (!seams.askText || !save)
        return;
    QString answer;
    if (!seams.askText(parent, tr("Save as Smart Material"), tr("Material name:"), initialName, answer))
        return;
    const QString name = answer.trimmed();
    if (name.isEmpty())
        return;
    const QString title = tr("Smart Material");
    // The folder is made only once a name is accepted, so a cancelled dialog leaves nothing behind
    // in the library.
    const QString folder = materialsFolder(seams);
    if (folder.isEmpty()) {
        if (seams.warn)
            seams.warn(parent, title,
                       tr("Couldn't write to the library folder. Set a writable library path in Preferences "
                          "\u25B8 Library."));
        return;
    }
    // Only the file name is sanitised; the save function still receives the name as typed, less
    // its outer spaces.
    const QString fileName = fileNameFor(name);
    const QString path = QDir(folder).filePath(fileName);
    // Different names can share a file name once sanitised ("Rock/Moss", "Rock:Moss"): a file that is
    // there already is replaced only when the user says so.
    if (QFileInfo::exists(path)) {
        // With no way to ask, the existing file is kept.
        if (!seams.askYesNo ||
            !seams.askYesNo(parent, title,
                            tr("\"%1\" is already in the library's Smart Materials folder. Replace it?")
                                .arg(fileName)))
            return;
    }
    QString error;
    // `save` here is the parameter, which hides this function's own name; it fills `error` for the
    // message below.
    if (save(path, name, error)) {
        if (seams.inform)
            seams.inform(parent, title, tr("Saved \"%1\".").arg(name));
    } else if (seams.warn) {
        seams.warn(parent, title, tr("Could not save: %1").arg(error));
    }
}

QString pickFile(QWidget* parent, const LayerMenuSeams& seams)
{
    if (!seams.openFile)
        return QString();
    // The folder is created before the dialog opens, so it exists even if the user then cancels.
    return seams.openFile(parent, tr("Apply Smart Material"), materialsFolder(seams),
                          tr("Smart materials (*.tsmat);;All files (*)"));
}

} // namespace SmartMaterialFlow

} // namespace tsln
