// Layers with their whole subtree, masks and effect stacks.
#include "io/ProjectIO.h"
#include "io/ProjectIOParams.h"
#include "io/ProjectIOPrimitives.h"
#include "model/Channel.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// Ids of a stack only grow: the next id must lie above every stored one, whatever the file says.
// Nothing lies above the largest id; the stack's ids are then used up (0) and adding refuses,
// rather than counting on towards an id that is in use.
uint32_t repairedNextEntryId(uint32_t stored, const std::vector<MaskEntry>& stack)
{
    uint32_t next = std::max<uint32_t>(stored, 1);
    for (const MaskEntry& e : stack) {
        if (e.id == std::numeric_limits<uint32_t>::max()) {
            qWarning().noquote() << QStringLiteral("[ProjectIO] A mask or effect stack holds entry id %1; no further "
                                                   "entries can be added to it.")
                                        .arg(e.id);
            return 0;
        }
        next = std::max(next, e.id + 1);
    }
    return next;
}

QJsonArray entriesToJson(const std::vector<MaskEntry>& stack)
{
    QJsonArray array;
    for (const MaskEntry& e : stack)
        array.append(maskEntryToJson(e));
    return array;
}

std::vector<MaskEntry> entriesFromJson(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    std::vector<MaskEntry> stack;
    stack.reserve(size_t(array.size()));
    for (const QJsonValue& element : array)
        stack.push_back(maskEntryFromJson(element.toObject()));
    return stack;
}

} // namespace

QJsonObject layerToJson(const Layer& layer, const std::vector<Channel>* channels)
{
    QJsonObject o;
    writeParams(o, layer);
    o[keyOf<&Layer::name>()] = QString::fromStdString(layer.name);
    o["channelFills"] = channelFillsToJson(layer.channelFills);
    o["channelStates"] = channelStatesToJson(layer.channelStates);
    if (!samplingIsIdentity(layer.sample))
        o["sample"] = sampleParamsToJson(layer.sample);
    if (layer.mask) {
        QJsonObject mask;
        mask["initialBlack"] = layer.mask->initialBlack;
        mask["activeEntryId"] = qint64(layer.mask->activeEntryId);
        mask["nextEntryId"] = qint64(layer.mask->nextEntryId);
        mask["stack"] = entriesToJson(layer.mask->stack);
        o["mask"] = mask;
    }
    if (layer.effects) {
        QJsonObject effects;
        effects["activeEntryId"] = qint64(layer.effects->activeEntryId);
        effects["nextEntryId"] = qint64(layer.effects->nextEntryId);
        effects["stack"] = entriesToJson(layer.effects->stack);
        o["effects"] = effects;
    }
    if (layer.prelit)
        o["prelit"] = preLitToJson(*layer.prelit);
    if (!layer.strokes.empty()) {
        QJsonArray strokes;
        for (const StrokeRecord& r : layer.strokes) {
            QJsonObject stroke = strokeRecordToJson(r);
            // The reader resolves a kind to the first channel of that kind: a stroke on a slot beyond
            // the channels (read without a kind) or on a later channel of a repeated kind is written
            // by its slot alone, so that a reopen replays it where this session does.
            if (channels && !r.toMask && channelIndexOfKind(*channels, r.channelKind) != r.channel)
                stroke.remove("ck");
            strokes.append(stroke);
        }
        o["strokes"] = strokes;
    }
    if (layer.isFolder()) {
        if (!layer.children.empty()) {
            QJsonArray children;
            for (const Layer& child : layer.children)
                children.append(layerToJson(child, channels));
            o["children"] = children;
        }
    } else {
        // Only a folder opens and closes.
        o.remove(keyOf<&Layer::expanded>());
    }
    return o;
}

LayerMask maskFromJson(const QJsonObject& o)
{
    LayerMask mask;
    mask.initialBlack = boolFromJson(o.value("initialBlack"), true);
    mask.activeEntryId = idFromJson(o.value("activeEntryId"));
    mask.stack = entriesFromJson(o.value("stack"));
    // A Fill entry at the bottom of a mask is what older documents used for the initial colour.
    if (!mask.stack.empty() && mask.stack.front().kind == MaskEntryKind::Fill) {
        const uint32_t removed = mask.stack.front().id;
        mask.stack.erase(mask.stack.begin());
        if (mask.activeEntryId == removed)
            mask.activeEntryId = mask.stack.empty() ? 0 : mask.stack.front().id;
    }
    mask.nextEntryId = repairedNextEntryId(idFromJson(o.value("nextEntryId")), mask.stack);
    return mask;
}

EffectStack effectStackFromJson(const QJsonObject& o)
{
    EffectStack effects;
    effects.activeEntryId = idFromJson(o.value("activeEntryId"));
    effects.stack = entriesFromJson(o.value("stack"));
    effects.nextEntryId = repairedNextEntryId(idFromJson(o.value("nextEntryId")), effects.stack);
    return effects;
}

Layer layerFromJson(const QJsonObject& o)
{
    Layer layer;
    readParams(o, layer, ParamRules::FillSource);
    layer.name = stringFromJson(o.value(keyOf<&Layer::name>())).toStdString();

    layer.channelFills = channelFillsFromJson(o.value("channelFills"));
    layer.channelStates.assign(layer.channelFills.size(), ChannelLayerState());
    if (o.contains("channelStates")) {
        channelStatesArrayFromJson(o.value("channelStates").toArray(), layer.channelStates);
    } else if (o.contains("channelEnabled")) {
        const QJsonArray enabled = o.value("channelEnabled").toArray();
        for (qsizetype i = 0; i < enabled.size() && i < qsizetype(layer.channelStates.size()); ++i)
            layer.channelStates[size_t(i)].enabled = boolFromJson(enabled[i], true);
    }
    if (o.contains("sample"))
        layer.sample = sampleParamsFromJson(o.value("sample").toObject());
    if (o.contains("mask"))
        layer.mask = maskFromJson(o.value("mask").toObject());
    if (o.contains("effects"))
        layer.effects = effectStackFromJson(o.value("effects").toObject());
    if (o.contains("prelit"))
        layer.prelit = preLitFromJson(o.value("prelit").toObject());
    if (o.contains("strokes")) {
        const QJsonArray strokes = o.value("strokes").toArray();
        layer.strokes.reserve(size_t(strokes.size()));
        for (const QJsonValue& r : strokes)
            layer.strokes.push_back(strokeRecordFromJson(r.toObject()));
    }
    if (layer.isFolder() && o.contains("children")) {
        const QJsonArray children = o.value("children").toArray();
        layer.children.reserve(size_t(children.size()));
        for (const QJsonValue& child : children)
            layer.children.push_back(layerFromJson(child.toObject()));
    }
    if (!layer.isFolder() && layer.blendMode == BlendMode::PassThrough)
        layer.blendMode = BlendMode::Normal;
    return layer;
}

int layerDepth(const Layer& layer)
{
    int deepest = 0;
    std::vector<std::pair<const Layer*, int>> pending{{&layer, 1}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (!current->isFolder())
            continue; // only a folder's children are written
        for (const Layer& child : current->children)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

QJsonObject serializeLayer(const Layer& layer)
{
    return layerToJson(layer, nullptr);
}

Layer deserializeLayer(const QJsonObject& object)
{
    return layerFromJson(object);
}

} // namespace ProjectIO

} // namespace tsln
