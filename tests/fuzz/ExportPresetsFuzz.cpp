// Export presets as the settings store holds them: the JSON reader appends all or nothing, what it
// reads survives a write and read unchanged, and the user preset list loads them behind the
// built-ins, writes them back and keeps a value it could not read under its backup key.
#include "FuzzSupport.h"

#include "export/ExportPresetJson.h"
#include "export/ExportPresetList.h"

#include <QSettings>
#include <QStandardPaths>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    static fuzz::Scratch scratch;
    static const bool sandboxed = [] {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path(QStringLiteral("settings")));
        return true;
    }();
    (void)sandboxed;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));

    std::vector<ExportPreset> read;
    read.push_back(ExportPreset{"kept", "", {}});
    const bool readable = exportPresetsFromText(text, read);
    if (!readable) {
        fuzz::check(read.size() == 1, "an unreadable text appends nothing");
    } else {
        read.erase(read.begin());
        std::vector<ExportPreset> again;
        fuzz::check(exportPresetsFromText(exportPresetsToText(read), again), "written presets read");
        fuzz::check(again == read, "presets survive their own write and read", exportPresetsToText(read));
    }

    // the stored values of the previous input are overwritten
    {
        QSettings settings;
        settings.setValue(QStringLiteral("export/userPresets"), text);
    }
    ExportPresetList list;
    const std::vector<ExportPreset> builtins = list.presets;
    list.loadUserPresets();
    fuzz::check(std::equal(builtins.begin(), builtins.end(), list.presets.begin()), "the built-ins stay first");
    fuzz::check(list.builtinCount == int(builtins.size()), "the built-in count stays");
    const std::vector<ExportPreset> user(list.presets.begin() + list.builtinCount, list.presets.end());
    if (readable)
        fuzz::check(user == read, "the list loads what the reader reads");
    else
        fuzz::check(user.empty(), "an unreadable value loads no preset");
    fuzz::check(list.persistUserPresets(), "the list writes its presets");
    if (!readable && !text.isEmpty()) {
        QSettings settings;
        fuzz::check(settings.value(QStringLiteral("export/userPresets.unreadable")).toString() == text,
                    "an unreadable value is kept under the backup key");
    }
    ExportPresetList reloaded;
    reloaded.loadUserPresets();
    fuzz::check(reloaded.presets == list.presets, "written user presets load again");
    return 0;
}
