/*
 * Keeps built-in and user presets in one vector, split at builtinCount, and stores only the part
 * behind the split. The constructor fixes that boundary, so user presets are appended after it.
 * Each save replaces the whole stored value with what is in memory, so stored presets must be
 * loaded before the first save or they are lost.
 */
#include "export/ExportPresetList.h"

#include "export/ExportPresetJson.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <span>

namespace tsln {

namespace {

const QString kUserPresetsKey = QStringLiteral("export/userPresets");
const QString kUnreadableBackupKey = QStringLiteral("export/userPresets.unreadable");

// A stored value that holds something yet reads as no presets: text that is not a JSON array, or a
// hand-edited settings line that the store split into a list at its commas.
bool isUnreadable(const QVariant& stored)
{
    const QString text = stored.toString();
    // A list of several strings converts to an empty string, so the type is checked before
    // concluding that nothing is stored.
    if (text.isEmpty())
        return stored.typeId() == QMetaType::QStringList && !stored.toStringList().isEmpty();
    std::vector<ExportPreset> ignored;
    return !exportPresetsFromText(text, ignored);
}

} // namespace

ExportPresetList::ExportPresetList() : presets(ExportPresets::allBuiltins())
{
    builtinCount = static_cast<int>(presets.size());
}

void ExportPresetList::loadUserPresets()
{
    QString text;
    {
        QSettings settings;
        text = settings.value(kUserPresetsKey).toString();
    }
    // The result can be ignored: unreadable text appends nothing and stays in the store until the
    // next save backs it up.
    exportPresetsFromText(text, presets);
}

bool ExportPresetList::persistUserPresets() const
{
    // Clamped so the iterator stays valid: with 5 presets and a count of 3, indices 3 and 4 are
    // stored; a count of 9 stores none.
    const auto first = presets.begin() + std::clamp<std::ptrdiff_t>(builtinCount, 0, std::ssize(presets));
    const QString text = exportPresetsToText(std::span<const ExportPreset>(first, presets.end()));

    QSettings settings;
    const QVariant previous = settings.value(kUserPresetsKey);
    if (isUnreadable(previous)) {
        settings.setValue(kUnreadableBackupKey, previous);
        qWarning("ExportPresetList: the stored user export presets could not be read; they are kept under %s "
                 "before being replaced",
                 qPrintable(kUnreadableBackupKey));
    }
    settings.setValue(kUserPresetsKey, text);
    // Forces the write now, so that the status below reflects it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning("ExportPresetList: the user export presets could not be written to the settings file %s",
                 qPrintable(settings.fileName()));
        return false;
    }
    return true;
}

bool ExportPresetList::persistIfUser(int presetIndex) const
{
    // An index of -1 also counts as built-in here and writes nothing.
    return presetIndex < builtinCount || persistUserPresets();
}

int ExportPresetList::addUserPreset(const ExportPreset& preset, bool* persisted)
{
    presets.push_back(preset);
    // The preset stays in the list and active even if storing it fails.
    activePresetIndex = static_cast<int>(presets.size()) - 1;
    const bool stored = persistUserPresets();
    if (persisted)
        *persisted = stored;
    return activePresetIndex;
}

} // namespace tsln
