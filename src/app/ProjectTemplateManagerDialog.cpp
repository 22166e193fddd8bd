/*
 * Shows built-in and user templates in one list and lets the user edit, add, copy and delete the
 * user ones, while built-in ones can only be viewed and duplicated. Edits go straight into the
 * in-memory user vector and are stored at once, so there is nothing to confirm or cancel and Close
 * merely ends the dialog. Each list row records which vector it came from and its index there, and
 * the handlers find their template through that pair. Adding and deleting therefore rebuild the
 * list, which then reloads the editor from the selected row. A shared flag marks changes the code
 * makes to the editor itself, so that the edit handlers ignore them.
 */
#include "app/ProjectTemplateManagerDialog.h"

#include "app/ProjectTemplateStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tsln {

namespace {

// These two roles together identify a row's template. The index counts within its own vector, so
// the first built-in and the first user template both hold 0 and differ only in the flag.
constexpr int kIsUserRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

// The `#` selectors match the object names set in the constructor, buildUi() and
// managerSectionLabel(); renaming one side alone silently drops the styling.
const char* const kManagerStyleSheet = R"(
QDialog#templateManager { background: #232323; }
QLabel#sectionLabel { color: #6a6a6a; text-transform: uppercase; letter-spacing: 1px; font-weight: 600; font-size: 10px; }
QListWidget#tplList { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; font-size: 11px; border-radius: 2px; }
QListWidget#tplList::item:selected { background: #4a3320; color: #ff9933; }
QLineEdit#nameEdit { background: #1e1e1e; border: 1px solid #353535; color: #d0d0d0; padding: 4px 8px; border-radius: 2px; font-size: 11px; }
QLineEdit#nameEdit:disabled { background: #1a1a1a; border: 1px solid #2a2a2a; color: #565656; }
QCheckBox { color: #c0c0c0; font-size: 11px; }
QCheckBox:disabled { color: #565656; }
QPushButton#smallBtn, QPushButton#footerBtn { background: #2e2e2e; border: 1px solid #353535; color: #d0d0d0; padding: 3px 10px; border-radius: 2px; font-size: 10px; }
QPushButton#smallBtn:hover, QPushButton#footerBtn:hover { background: #383838; }
QPushButton#smallBtn:disabled { color: #565656; border: 1px solid #2a2a2a; }
)";

QLabel* managerSectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("sectionLabel"));
    return label;
}

// Kinds handed in by the caller may lie outside the enum's range. Such a value has no checkbox,
// since the boxes are indexed by kind.
bool isChannelKind(ChannelKind kind)
{
    const int k = static_cast<int>(kind);
    return k >= 0 && k < kChannelKindCount;
}

} // namespace

ProjectTemplateManagerDialog::ProjectTemplateManagerDialog(QWidget* parent, std::vector<ChannelKind> kinds)
    : QDialog(parent), builtinTemplates(builtinProjectTemplates()), userTemplates(loadUserProjectTemplates()),
      currentKinds(std::move(kinds))
{
    setWindowTitle(tr("Project Templates"));
    setModal(true);
    setMinimumSize(560, 360);
    setObjectName(QStringLiteral("templateManager"));
    buildUi();
    // The widgets must exist by now. With user templates present the first of them is selected; -1
    // falls back to the top row, a built-in one.
    refreshList(userTemplates.empty() ? -1 : 0);
}

void ProjectTemplateManagerDialog::buildUi()
{
    setStyleSheet(QLatin1String(kManagerStyleSheet));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(10);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    root->addLayout(body, 1);

    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(managerSectionLabel(tr("Templates"), this));
    templateList = new QListWidget(this);
    templateList->setObjectName(QStringLiteral("tplList"));
    left->addWidget(templateList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto smallButton = [&](const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QStringLiteral("smallBtn"));
        // Push buttons in a dialog are auto-default unless told otherwise, and Return could then
        // trigger one of these. Close is the default button instead.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    newButton = smallButton(tr("New"));
    newFromCurrentButton = smallButton(tr("New from current"));
    duplicateButton = smallButton(tr("Duplicate"));
    deleteButton = smallButton(tr("Delete"));
    buttons->addStretch();
    left->addLayout(buttons);
    body->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(managerSectionLabel(tr("Template"), this));
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(managerSectionLabel(tr("Name"), this));
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameRow->addWidget(nameEdit, 1);
    right->addLayout(nameRow);
    right->addWidget(managerSectionLabel(tr("Channels"), this));
    // A box's position in the array is the numeric value of its kind; loading and collecting both
    // cast between the two, so the boxes must stay in enum order.
    for (int k = 0; k < kChannelKindCount; ++k) {
        channelBoxes[k] = new QCheckBox(QString::fromUtf8(channelKindName(static_cast<ChannelKind>(k))), this);
        right->addWidget(channelBoxes[k]);
        connect(channelBoxes[k], &QCheckBox::toggled, this, &ProjectTemplateManagerDialog::onChannelToggled);
    }
    right->addStretch();
    body->addLayout(right, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("footerBtn"));
    closeButton->setDefault(true);
    footer->addWidget(closeButton);
    root->addLayout(footer);

    // Capturing needs at least one kind in range. An empty list, or one holding only unknown
    // values, leaves the button disabled with a tooltip giving the reason.
    const bool canCapture = std::any_of(currentKinds.begin(), currentKinds.end(), isChannelKind);
    newFromCurrentButton->setEnabled(canCapture);
    if (!canCapture)
        newFromCurrentButton->setToolTip(tr("No open project with channels to capture."));

    connect(templateList, &QListWidget::currentRowChanged, this, &ProjectTemplateManagerDialog::onSelectionChanged);
    connect(newButton, &QPushButton::clicked, this, &ProjectTemplateManagerDialog::onNewBlank);
    connect(newFromCurrentButton, &QPushButton::clicked, this, &ProjectTemplateManagerDialog::onNewFromCurrent);
    connect(duplicateButton, &QPushButton::clicked, this, &ProjectTemplateManagerDialog::onDuplicate);
    connect(deleteButton, &QPushButton::clicked, this, &ProjectTemplateManagerDialog::onDelete);
    // editingFinished comes on Return or loss of focus, so a rename is stored once rather than at
    // every keystroke.
    connect(nameEdit, &QLineEdit::editingFinished, this, &ProjectTemplateManagerDialog::onNameEdited);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void ProjectTemplateManagerDialog::refreshList(int selectUserIndex)
{
    {
        // Clearing and refilling would emit currentRowChanged for rows in passing. With the
        // signals blocked, the editor is loaded once, by the direct call after this scope, even if
        // the row number ends up the same as before.
        const QSignalBlocker blocker(templateList);
        templateList->clear();
        auto addRow = [&](const ProjectTemplate& tpl, bool isUser, int index) {
            QString text = QString::fromStdString(tpl.name);
            if (!isUser)
                text += tr("   (built-in)");
            auto* item = new QListWidgetItem(text, templateList);
            item->setData(kIsUserRole, isUser);
            item->setData(kIndexRole, index);
            if (!isUser)
                item->setForeground(QColor(0x9a, 0x9a, 0x9a));
        };
        for (size_t i = 0; i < builtinTemplates.size(); ++i)
            addRow(builtinTemplates[i], false, static_cast<int>(i));
        for (size_t i = 0; i < userTemplates.size(); ++i)
            addRow(userTemplates[i], true, static_cast<int>(i));

        int row = 0;
        // User rows follow the built-in ones: with 3 built-in templates, user index 1 is row 4. An
        // index out of range selects row 0.
        if (selectUserIndex >= 0 && selectUserIndex < static_cast<int>(userTemplates.size()))
            row = static_cast<int>(builtinTemplates.size()) + selectUserIndex;
        if (templateList->count() > 0)
            templateList->setCurrentRow(row);
    }
    onSelectionChanged();
}

void ProjectTemplateManagerDialog::onSelectionChanged()
{
    const ProjectTemplate* tpl = selectedTemplate();
    // Without a current row the editor is emptied and locked, so no stale template stays on show.
    if (!tpl) {
        loadEditor(ProjectTemplate{}, false);
        deleteButton->setEnabled(false);
        duplicateButton->setEnabled(false);
        return;
    }
    const bool isUser = selectedUserIndex() >= 0;
    loadEditor(*tpl, isUser);
    deleteButton->setEnabled(isUser);
    duplicateButton->setEnabled(true);
}

void ProjectTemplateManagerDialog::loadEditor(const ProjectTemplate& tpl, bool editable)
{
    // setChecked() emits toggled, and onChannelToggled() would then store a mix of the old and new
    // boxes into the selected template, the very one `tpl` may refer to. Disabling a focused name
    // field can likewise end its editing, which onNameEdited() ignores while the flag is set.
    updating = true;
    nameEdit->setText(QString::fromStdString(tpl.name));
    nameEdit->setEnabled(editable);
    for (int k = 0; k < kChannelKindCount; ++k) {
        const auto kind = static_cast<ChannelKind>(k);
        channelBoxes[k]->setChecked(std::find(tpl.kinds.begin(), tpl.kinds.end(), kind) != tpl.kinds.end());
        channelBoxes[k]->setEnabled(editable);
    }
    updating = false;
}

// Returns the kinds in enum order, whatever order the template held them in before, and never an
// empty list.
std::vector<ChannelKind> ProjectTemplateManagerDialog::collectCheckedKinds() const
{
    std::vector<ChannelKind> kinds;
    for (int k = 0; k < kChannelKindCount; ++k) {
        if (channelBoxes[k]->isChecked())
            kinds.push_back(static_cast<ChannelKind>(k));
    }
    if (kinds.empty())
        kinds.push_back(ChannelKind::BaseColor);
    return kinds;
}

// The pointer leads into one of the member vectors, so it must not be used after a template is
// added or erased. Null when no row is current or the stored index is out of range.
const ProjectTemplate* ProjectTemplateManagerDialog::selectedTemplate() const
{
    const QListWidgetItem* item = templateList->currentItem();
    if (!item)
        return nullptr;
    const std::vector<ProjectTemplate>& list = item->data(kIsUserRole).toBool() ? userTemplates : builtinTemplates;
    const int index = item->data(kIndexRole).toInt();
    return index >= 0 && index < static_cast<int>(list.size()) ? &list[index] : nullptr;
}

// Gives -1 for a built-in row as well as for no row, so a result of 0 or more also means that the
// selection is editable. The upper bound is left to the callers that index with it.
int ProjectTemplateManagerDialog::selectedUserIndex() const
{
    const QListWidgetItem* item = templateList->currentItem();
    if (!item || !item->data(kIsUserRole).toBool())
        return -1;
    return item->data(kIndexRole).toInt();
}

void ProjectTemplateManagerDialog::onNameEdited()
{
    const int index = selectedUserIndex();
    if (updating || index < 0 || index >= static_cast<int>(userTemplates.size()))
        return;
    // A name of nothing but spaces counts as empty and gets the placeholder.
    QString name = nameEdit->text().trimmed();
    if (name.isEmpty())
        name = tr("Untitled");
    userTemplates[index].name = name.toStdString();
    // Changing the row's text in place keeps the selection and spares a rebuild, as no index has
    // moved.
    templateList->currentItem()->setText(name);
    saveUserProjectTemplates(userTemplates);
}

void ProjectTemplateManagerDialog::onChannelToggled()
{
    const int index = selectedUserIndex();
    if (updating || index < 0 || index >= static_cast<int>(userTemplates.size()))
        return;
    // A template never loses its last channel.
    const bool anyChecked = std::any_of(channelBoxes.begin(), channelBoxes.end(),
                                        [](const QCheckBox* box) { return box->isChecked(); });
    if (!anyChecked) {
        // Checking the box emits toggled again; the flag stops that nested call, so the template
        // is stored once. Unchecking Roughness as the last channel thus leaves BaseColor alone,
        // and unchecking BaseColor as the last one puts it back.
        updating = true;
        channelBoxes[static_cast<int>(ChannelKind::BaseColor)]->setChecked(true);
        updating = false;
    }
    userTemplates[index].kinds = collectCheckedKinds();
    saveUserProjectTemplates(userTemplates);
}

// Takes the template by value and clears its built-in mark, which a duplicate may have copied from
// its source. The new entry goes last, so its index is the size less one.
void ProjectTemplateManagerDialog::appendAndSelect(ProjectTemplate tpl)
{
    tpl.builtIn = false;
    userTemplates.push_back(std::move(tpl));
    saveUserProjectTemplates(userTemplates);
    refreshList(static_cast<int>(userTemplates.size()) - 1);
}

void ProjectTemplateManagerDialog::onNewBlank()
{
    using K = ChannelKind;
    // The name is not made unique. Several entries may share it, since rows are told apart by
    // index.
    appendAndSelect({tr("New Template").toStdString(), {K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height}});
}

void ProjectTemplateManagerDialog::onNewFromCurrent()
{
    std::vector<ChannelKind> kinds;
    for (ChannelKind kind : currentKinds) {
        // Keeps the first of each kind in the order given: Normal, BaseColor, Normal becomes
        // Normal, BaseColor.
        if (isChannelKind(kind) && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            kinds.push_back(kind);
    }
    if (kinds.empty())
        kinds.push_back(ChannelKind::BaseColor);
    appendAndSelect({tr("From Current Set").toStdString(), std::move(kinds)});
}

void ProjectTemplateManagerDialog::onDuplicate()
{
    const ProjectTemplate* source = selectedTemplate();
    if (!source)
        return;
    // The copy is made before appending because `source` may point into the user vector, which can
    // reallocate as it grows.
    ProjectTemplate copy = *source;
    copy.name += " copy";
    appendAndSelect(std::move(copy));
}

void ProjectTemplateManagerDialog::onDelete()
{
    const int index = selectedUserIndex();
    if (index < 0 || index >= static_cast<int>(userTemplates.size()))
        return;
    // Later templates move down by one, so the indices stored in their rows are stale until
    // refreshList() writes new ones. The selection then returns to the top row.
    userTemplates.erase(userTemplates.begin() + index);
    saveUserProjectTemplates(userTemplates);
    refreshList(-1);
}

} // namespace tsln
