// The user's gradient presets file: every preset read has a name and at least two stops, and what
// is read survives a save and a load unchanged.
#include "FuzzSupport.h"

#include "panels/kit/GradientPresetStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    static fuzz::Scratch scratch;
    const QString path = scratch.put(QStringLiteral("gradient_presets.json"), data, size);
    const std::vector<gradientpresets::GradientPreset> presets = gradientpresets::loadUser(path);
    scratch.expectUntouched();
    for (const gradientpresets::GradientPreset& preset : presets) {
        fuzz::check(!preset.name.isEmpty(), "a preset has a name");
        fuzz::check(preset.stops.size() >= 2, "a preset has two stops");
    }
    const QString saved = scratch.path(QStringLiteral("saved/gradient_presets.json"));
    QString error;
    fuzz::check(gradientpresets::saveUser(saved, presets, &error), "the presets save", error);
    fuzz::check(gradientpresets::loadUser(saved) == presets, "saved presets load unchanged");
    return 0;
}
