#pragma once

#include "model/ProjectTemplate.h"

#include <QDialog>

#include <array>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tsln {

// Lists the built-in project templates (viewable, duplicable) and the user's own (created, duplicated,
// renamed, given channels, deleted). Works on its own copy of the user templates and writes the whole
// copy to the store after every change, so closing it in any way keeps what was done.
class ProjectTemplateManagerDialog : public QDialog
{
    Q_OBJECT

public:
    // `currentKinds`: the channel kinds of the open project's active texture set, possibly empty.
    explicit ProjectTemplateManagerDialog(QWidget* parent = nullptr, std::vector<ChannelKind> currentKinds = {});

private slots:
    void onSelectionChanged();
    void onNewBlank();
    void onNewFromCurrent();
    void onDuplicate();
    void onDelete();
    void onNameEdited();
    void onChannelToggled();

private:
    void buildUi();
    // Refills the list and makes the user template at `selectUserIndex` current, or the first
    // built-in template when that index is out of range.
    void refreshList(int selectUserIndex);
    void loadEditor(const ProjectTemplate& tpl, bool editable);
    std::vector<ChannelKind> collectCheckedKinds() const;
    const ProjectTemplate* selectedTemplate() const;
    int selectedUserIndex() const;
    void appendAndSelect(ProjectTemplate tpl);

    std::vector<ProjectTemplate> builtinTemplates;
    std::vector<ProjectTemplate> userTemplates;
    std::vector<ChannelKind> currentKinds;

    QListWidget* templateList = nullptr;
    QLineEdit* nameEdit = nullptr;
    std::array<QCheckBox*, kChannelKindCount> channelBoxes{};
    QPushButton* newButton = nullptr;
    QPushButton* newFromCurrentButton = nullptr;
    QPushButton* duplicateButton = nullptr;
    QPushButton* deleteButton = nullptr;
    bool updating = false; // the dialog is filling the editor itself
};

} // namespace tsln
