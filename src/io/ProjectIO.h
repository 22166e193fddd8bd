#pragma once

#include "model/BakedMap.h"
#include "model/BlendMode.h"
#include "model/Channel.h"
#include "model/ChannelLayerState.h"
#include "model/Brush.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/SampleParams.h"
#include "model/StrokeRecord.h"
#include "model/TextureRef.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tsln {

// The JSON form of the document: "document.json" of a project file and the layer subtree of a
// smart material. Writers always produce a value; readers are lenient: a key that is missing or
// of another JSON type reads as its default, an unknown name as its fallback, and nothing but the
// schema version is an error.
namespace ProjectIO {

// --- Enumeration names (exact, case-sensitive) ---
QString channelKindToStr(ChannelKind kind);
ChannelKind channelKindFromStr(const QString& name);
QString channelFormatToStr(ChannelFormat format);
ChannelFormat channelFormatFromStr(const QString& name);
QString blendModeToStr(BlendMode mode);
BlendMode blendModeFromStr(const QString& name);
// Falloff presets 0 Smooth .. 7 InvSquare, held as plain ints by records and brushes.
QString brushFalloffToStr(int32_t falloff);
int32_t brushFalloffFromStr(const QString& name);
QString bakedMapToStr(BakedMap map);
BakedMap bakedMapFromStr(const QString& name);
QString bakedMapStatusToStr(BakedMapStatus status);
BakedMapStatus bakedMapStatusFromStr(const QString& name);

// --- Scalars, vectors and ids ---
// A whole number within the signed 32-bit range, else the default.
int32_t intFromJson(const QJsonValue& value, int32_t fallback);
double realFromJson(const QJsonValue& value, double fallback);
bool boolFromJson(const QJsonValue& value, bool fallback);
QString stringFromJson(const QJsonValue& value);
// Id rule: a number, a string of decimal digits or a boolean converts to 64 bits; anything else
// gives 0; the low 32 bits are kept.
uint32_t idFromJson(const QJsonValue& value);

QJsonArray vec3ToJson(const std::array<float, 3>& v);
QJsonArray vec4ToJson(const std::array<float, 4>& v);
// Leading components from the array as far as it reaches, non-numbers giving 0; a value that is
// not an array keeps the fallback whole.
std::array<float, 3> vec3FromJson(const QJsonValue& value, const std::array<float, 3>& fallback);
std::array<float, 4> vec4FromJson(const QJsonValue& value, const std::array<float, 4>& fallback);
QJsonArray channelFillsToJson(const std::vector<std::array<float, 4>>& fills);
std::vector<std::array<float, 4>> channelFillsFromJson(const QJsonValue& value);

// --- Fill sources and sampling ---
QJsonObject textureRefToJson(const TextureRef& ref);
TextureRef textureRefFromJson(const QJsonObject& object);
QJsonArray channelStatesToJson(const std::vector<ChannelLayerState>& states);
// Overwrites the caller's states in place (one per fill value of the owner), as far as the array
// reaches; extra elements are ignored.
void channelStatesArrayFromJson(const QJsonArray& array, std::vector<ChannelLayerState>& states);
QJsonObject sampleParamsToJson(const SampleParams& params);
SampleParams sampleParamsFromJson(const QJsonObject& object);
QJsonObject preLitToJson(const PreLitDiffuseParams& params);
PreLitDiffuseParams preLitFromJson(const QJsonObject& object);

// --- Stroke records ---
QJsonObject strokeRecordToJson(const StrokeRecord& record);
StrokeRecord strokeRecordFromJson(const QJsonObject& object);

// --- Mask and effect entries ---
QJsonObject maskEntryToJson(const MaskEntry& entry);
MaskEntry maskEntryFromJson(const QJsonObject& object);
// Replaces the entry's parameters by the alternative its kind and type select, built from the
// defaults and the keys of `params` (older keys converted).
void maskEntryParamsFromJson(MaskEntry& entry, const QJsonObject& params);

// --- Layers ---
// One layer with its whole subtree. The reader keeps every id as stored and does not fit fills
// and states to a channel list; callers renumber and fit.
QJsonObject serializeLayer(const Layer& layer);
Layer deserializeLayer(const QJsonObject& object);
// A texture set's layer. With the set's `channels`, a channel stroke's kind is written only where
// it reads back as the stroke's slot; without (null), where strokes are applied by kind, always.
QJsonObject layerToJson(const Layer& layer, const std::vector<Channel>* channels);
Layer layerFromJson(const QJsonObject& object);
EffectStack effectStackFromJson(const QJsonObject& object);
LayerMask maskFromJson(const QJsonObject& object);

// Deepest layer tree a file may hold, counting a layer without children as 1. The JSON reader
// refuses documents nested beyond a fixed depth, each folder level takes two of it and a layer's
// own objects take a few more, so the writers refuse deeper trees rather than save a file that
// can never be opened again; this leaves room to spare beneath the reader's limit.
inline constexpr int kMaxLayerDepth = 256;
// Depth of a layer's tree as written (only folders' children count), 1 without children; counted
// without recursion, so any depth is safe.
int layerDepth(const Layer& layer);

// --- Brush, symmetry and lighting (every key always written) ---
QJsonObject brushToJson(const Brush& brush);
// Replaces the whole brush: nothing of what it held before survives.
void brushFromJson(Brush& brush, const QJsonObject& object);
QJsonObject curveOptionToJson(const CurveOption& option);
void curveOptionFromJson(CurveOption& option, const QJsonObject& object);
QJsonObject symmetryToJson(const SymmetrySettings& symmetry);
void symmetryFromJson(SymmetrySettings& symmetry, const QJsonObject& object);
QJsonObject lightingToJson(const LightingConfig& lighting);
void lightingFromJson(LightingConfig& lighting, const QJsonObject& object);

// --- Project, texture sets and channels ---
inline constexpr int kSchemaVersion = 1;

QJsonObject projectToJson(const Project& project);
// The image ids that layers' texture references, mesh-map slots and recorded strokes' "image/<id>"
// stamps name (a stroke replays with its stamp when the project is opened again).
std::unordered_set<uint32_t> namedImageIds(const Project& project);
// Whether a save keeps `image`: always an ordinary image; a session-only one only while `named`
// (namedImageIds) holds its id.
bool savesImage(const ImageAsset& image, const std::unordered_set<uint32_t>& named);
// Fills a project made fresh for the purpose. Fails only on a missing or newer schema version,
// and then leaves the project unchanged.
bool projectFromJson(Project& project, const QJsonObject& root, QString& error);
QJsonObject textureSetToJson(const TextureSet& set);
void textureSetFromJson(TextureSet& set, const QJsonObject& object);
QJsonObject channelToJson(const Channel& channel);
Channel channelFromJson(const QJsonObject& object);

// Largest side of a stroke's fill island mask that a document may ask for (the largest texture).
inline constexpr int32_t kMaxIslandMaskSide = 8192;

} // namespace ProjectIO

} // namespace tsln
