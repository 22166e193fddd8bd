#pragma once

// A small document for the mask, effect and mask-entry command tests: one 16-texel set whose paint
// layer has a white mask with a paint entry and a generator entry, mask and channel records, and a
// notifier log that names every signal the commands send.
#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace tsln::test {

inline StrokeRecord maskTestRecord(bool toMask, uint32_t entryId, int channel, float x)
{
    StrokeRecord record;
    record.toMask = toMask;
    record.maskEntryId = entryId;
    record.channel = channel;
    record.worldPos = {x, 0.0f, 0.0f};
    return record;
}

struct MaskCommandFixture
{
    std::unique_ptr<Project> project = Project::makeDefault();
    uint32_t layerId = 0;    // paint layer with a mask, a paint entry and a generator entry
    uint32_t plainId = 0;    // paint layer without mask or effects
    uint32_t paintEntry = 0;
    uint32_t generatorEntry = 0;
    std::vector<std::string> signalLog;

    MaskCommandFixture()
    {
        project->textureSets.push_back(TextureSet::makeDefault("Mat", 16));
        LayerStack& stack = set().layerStack;
        const int channels = static_cast<int>(set().channels.size());
        plainId = stack.addPaintLayer("plain", channels);
        layerId = stack.addPaintLayer("masked", channels);
        stack.addMask(layerId, false);
        paintEntry = stack.addMaskPaint(layerId);
        generatorEntry = stack.addMaskGenerator(layerId, GeneratorType::Slope);
        // Recipe: channel, mask base, paint entry, mask base, channel.
        layer().strokes = {maskTestRecord(false, 0, 0, 1), maskTestRecord(true, 0, 0, 2),
                           maskTestRecord(true, paintEntry, 0, 3), maskTestRecord(true, 0, 0, 4),
                           maskTestRecord(false, 0, 1, 5)};

        DocumentNotifier* n = project->notifier.get();
        QObject::connect(n, &DocumentNotifier::layerStructureChanged,
                         [this](int s) { log("layerStructure " + std::to_string(s)); });
        QObject::connect(n, &DocumentNotifier::layerDataChanged, [this](int s, uint32_t l, int role) {
            log("layerData " + std::to_string(s) + " " + std::to_string(l) + " " + std::to_string(role));
        });
        QObject::connect(n, &DocumentNotifier::maskStructureChanged, [this](int s, uint32_t l) {
            log("maskStructure " + std::to_string(s) + " " + std::to_string(l));
        });
        QObject::connect(n, &DocumentNotifier::maskEntryDataChanged, [this](int s, uint32_t l, uint32_t e, int role) {
            log("maskEntryData " + std::to_string(s) + " " + std::to_string(l) + " " + std::to_string(e) + " " +
                std::to_string(role));
        });
    }

    TextureSet& set() { return project->textureSets[0]; }
    Layer& layer() { return *set().layerStack.findLayer(layerId); }
    Layer& plain() { return *set().layerStack.findLayer(plainId); }
    void log(std::string line) { signalLog.push_back(std::move(line)); }
};

} // namespace tsln::test
