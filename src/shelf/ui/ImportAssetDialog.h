#pragma once

#include "shelf/ImageImport.h"

#include <QDialog>

#include <optional>

class QRadioButton;

namespace tsln {

// The one question of an import batch: what the images are used as and where they live. The place
// proposed is the one last accepted in this run of the program (Project before any); the use comes
// from the caller. Imports nothing itself.
class ImportAssetDialog : public QDialog
{
    Q_OBJECT

public:
    // Runs the dialog modally; the checked kind and scope when accepted, nothing when cancelled.
    static std::optional<ImportChoice> ask(QWidget* parent, int fileCount, AssetKind proposedKind);

    ImportAssetDialog(int fileCount, AssetKind proposedKind, QWidget* parent);
    ~ImportAssetDialog() override;

    ImportChoice chosen() const;

private:
    QRadioButton* textureRadio = nullptr;
    QRadioButton* alphaRadio = nullptr;
    QRadioButton* projectRadio = nullptr;
    QRadioButton* sessionRadio = nullptr;
    QRadioButton* libraryRadio = nullptr;
};

} // namespace tsln
