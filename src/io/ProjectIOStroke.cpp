// Stroke records: one recorded dab of a layer's recipe.
#include "io/ProjectIO.h"
#include "io/ProjectIOPrimitives.h"

#include <QByteArray>

#include <cmath>
#include <limits>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// "sid" and "me": a whole JSON number, kept as its low 32 bits; anything else 0.
uint32_t wholeLow32(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The finite test rejects infinities and NaN, and the comparison with the floor rejects
    // fractions such as 3.5.
    if (!std::isfinite(d) || d != std::floor(d))
        return 0;
    // The minimum doubles as the failure mark: toInteger returns it for a whole number too large
    // for 64 bits, such as 1e300.
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    if (whole == std::numeric_limits<qint64>::min())
        return 0;
    // Going through an unsigned 64-bit value makes the cut modular: 4294967301 becomes 5, and -1
    // becomes 4294967295.
    return uint32_t(quint64(whole));
}

} // namespace

// --- Stroke records ---

QJsonObject strokeRecordToJson(const StrokeRecord& r)
{
    // A key left out here comes back as the literal fallback in strokeRecordFromJson, such as 1.0
    // for "smus" or 2 for "smr". A changed default therefore has to be changed in both places, or
    // omitted values shift on reloading.
    const StrokeRecord d; // the defaults a reader supplies for missing keys
    QJsonObject o;
    // The slot is written beside the kind, but the reader lets the kind win when both are present,
    // so a dab follows its channel even if the slots have moved.
    o["ch"] = r.channel;
    if (!r.toMask)
        o["ck"] = channelKindToStr(r.channelKind);
    o["m"] = r.toMask;
    o["wp"] = vec3ToJson(r.worldPos);
    o["pwp"] = vec3ToJson(r.prevWorldPos);
    o["hpwp"] = r.hasPrevWorldPos;
    // Flags like this are written only when true, which keeps the many records short; the reader
    // takes a missing one as false.
    if (r.paintThrough)
        o["bv"] = true;
    o["c"] = vec4ToJson(r.color);
    o["r"] = double(r.radius3D);
    o["h"] = double(r.hardness);
    o["o"] = double(r.opacity);
    // There is no key for hasCamera itself: the reader infers it from a complete "vp", so matrix
    // and position are written together or not at all.
    if (r.hasCamera) {
        QJsonArray vp;
        for (float v : r.viewProj)
            vp.append(double(v));
        o["vp"] = vp;
        o["cp"] = vec3ToJson(r.cameraPos);
    }
    if (r.doMasking)
        o["dm"] = true;
    if (r.erase)
        o["er"] = true;
    if (r.smooth)
        o["sm"] = true;
    if (r.smudge)
        o["smu"] = true;
    if (r.smudgeCarry)
        o["smc"] = true;
    if (differs(r.smudgeStrength, d.smudgeStrength))
        o["smus"] = double(r.smudgeStrength);
    if (r.smudgeMixMode != d.smudgeMixMode)
        o["smm"] = r.smudgeMixMode;
    if (r.smoothRadius != d.smoothRadius)
        o["smr"] = r.smoothRadius;
    if (differs(r.smoothRadiusRel, d.smoothRadiusRel))
        o["smru"] = double(r.smoothRadiusRel);
    if (differs(r.smoothStrength, d.smoothStrength))
        o["smst"] = double(r.smoothStrength);
    if (differs(r.rotation, d.rotation))
        o["rot"] = double(r.rotation);
    if (differs(r.dragDirX, d.dragDirX))
        o["ddx"] = double(r.dragDirX);
    if (differs(r.dragDirY, d.dragDirY))
        o["ddy"] = double(r.dragDirY);
    if (r.falloff != d.falloff)
        o["fp"] = brushFalloffToStr(r.falloff);
    if (r.strokeId != 0)
        o["sid"] = qint64(r.strokeId);
    if (r.maskEntryId != 0)
        o["me"] = qint64(r.maskEntryId);
    if (r.stampKind != 0)
        o["sk"] = r.stampKind;
    // The screen-space size: a stamp's footprint, and how far back along the drag a smudge reaches
    // whatever the stamp.
    if (r.stampKind != 0 || r.smudge) {
        // The reader looks at these keys under the same condition, so the two tests must be
        // changed together. Viewport sizes of zero or less are left out and read back as 0.
        o["rpx"] = double(r.radiusPx);
        if (r.viewportPxW > 0)
            o["vpw"] = r.viewportPxW;
        if (r.viewportPxH > 0)
            o["vph"] = r.viewportPxH;
    }
    // Only stamp kind 3 uses the reference, and the reader ignores "sr" for other kinds.
    if (r.stampKind == 3 && !r.stampRef.empty())
        o["sr"] = QString::fromStdString(r.stampRef);
    // Texture-space placement is independent of the stamp: UV-view strokes and fills use the
    // procedural circle and must still come back as texture-space dabs.
    if (r.useUvDistance != 0)
        o["sp"] = r.useUvDistance;
    if (differs(r.uv[0], 0.0f) || differs(r.uv[1], 0.0f))
        o["su"] = vec2ToJson(r.uv);
    if (differs(r.radiusUV, 0.0f))
        o["ruv"] = double(r.radiusUV);
    // A mask without its side could not be checked on loading, so neither key is written unless
    // both are usable.
    if (!r.fillIslandMask.empty() && r.fillIslandMaskSize > 0) {
        const QByteArray bytes(reinterpret_cast<const char*>(r.fillIslandMask.data()), qsizetype(r.fillIslandMask.size()));
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
        o["fis"] = QString::fromLatin1(bytes.toBase64());
        o["fisz"] = r.fillIslandMaskSize;
    }
    if (r.liveBatchStart)
        o["lb"] = true;
    return o;
}

// The result is not final for records with a kind: their slot stays -1 until repairStrokeChannels
// has seen the set's channels. Missing keys take the fallbacks given here.
StrokeRecord strokeRecordFromJson(const QJsonObject& o)
{
    StrokeRecord r;
    r.channel = intFromJson(o.value("ch"), -1);
    if (o.contains("ck")) {
        r.channelKind = channelKindFromStr(stringFromJson(o.value("ck")));
        r.channel = -1; // resolved from the kind once the set's channels are known
    }
    r.toMask = boolFromJson(o.value("m"), false);
    r.worldPos = vec3FromJson(o.value("wp"), {0.0f, 0.0f, 0.0f});
    r.prevWorldPos = vec3FromJson(o.value("pwp"), {0.0f, 0.0f, 0.0f});
    r.hasPrevWorldPos = boolFromJson(o.value("hpwp"), false);
    r.paintThrough = boolFromJson(o.value("bv"), false);
    r.color = vec4FromJson(o.value("c"), {1.0f, 1.0f, 1.0f, 1.0f});
    r.radius3D = float(realFromJson(o.value("r"), 0.0));
    r.hardness = float(realFromJson(o.value("h"), 0.0));
    r.opacity = float(realFromJson(o.value("o"), 1.0));
    const QJsonValue vp = o.value("vp");
    // Anything but exactly 16 elements counts as no camera: hasCamera is not set and "cp" is
    // ignored. Within a full array, an element that is not a number keeps the default matrix's
    // value at that place.
    if (vp.isArray() && vp.toArray().size() == 16) {
        const QJsonArray array = vp.toArray();
        for (int i = 0; i < 16; ++i)
            r.viewProj[size_t(i)] = float(realFromJson(array[i], r.viewProj[size_t(i)]));
        r.cameraPos = vec3FromJson(o.value("cp"), {0.0f, 0.0f, 0.0f});
        r.hasCamera = true;
    }
    r.doMasking = boolFromJson(o.value("dm"), false);
    r.erase = boolFromJson(o.value("er"), false);
    r.smooth = boolFromJson(o.value("sm"), false);
    r.smudge = boolFromJson(o.value("smu"), false);
    r.smudgeCarry = boolFromJson(o.value("smc"), false);
    r.smudgeStrength = float(realFromJson(o.value("smus"), 1.0));
    r.smudgeMixMode = intFromJson(o.value("smm"), 0);
    r.smoothRadius = intFromJson(o.value("smr"), 2);
    r.smoothRadiusRel = float(realFromJson(o.value("smru"), 0.0));
    r.smoothStrength = float(realFromJson(o.value("smst"), 1.0));
    r.rotation = float(realFromJson(o.value("rot"), 0.0));
    r.dragDirX = float(realFromJson(o.value("ddx"), 0.0));
    r.dragDirY = float(realFromJson(o.value("ddy"), 0.0));
    const QJsonValue fp = o.value("fp");
    r.falloff = fp.isString() ? brushFalloffFromStr(fp.toString()) : intFromJson(fp, 0); // older documents: a number
    r.strokeId = wholeLow32(o.value("sid"));
    r.maskEntryId = wholeLow32(o.value("me"));
    r.stampKind = intFromJson(o.value("sk"), 0);
    // Mirrors the writer's condition, so "smu" and "sk" must already have been read at this point.
    if (r.stampKind != 0 || r.smudge) {
        r.radiusPx = float(realFromJson(o.value("rpx"), 0.0));
        r.viewportPxW = intFromJson(o.value("vpw"), 0);
        r.viewportPxH = intFromJson(o.value("vph"), 0);
    }
    if (r.stampKind == 3)
        r.stampRef = stringFromJson(o.value("sr")).toStdString();
    // Read whatever the stamp kind: older documents carry them only beside a non-zero "sk".
    r.useUvDistance = intFromJson(o.value("sp"), 0);
    r.uv = vec2FromJson(o.value("su"), 0.0f, {0.0f, 0.0f});
    r.radiusUV = float(realFromJson(o.value("ruv"), 0.0));
    if (o.contains("fis") && o.contains("fisz")) {
        const int32_t side = intFromJson(o.value("fisz"), 0);
        // Bound the side before it sizes anything, and compare in 64 bits so that no side wraps.
        if (side > 0 && side <= kMaxIslandMaskSide) {
            // fromBase64 skips characters it does not know instead of failing, so damaged text
            // shows up only as a wrong length, which the next test catches.
            const QByteArray mask = QByteArray::fromBase64(stringFromJson(o.value("fis")).toLatin1());
            // The mask is square with one byte per cell: a side of 64 needs exactly 4096 bytes. On
            // a mismatch neither field is touched, and the dab loads without an island mask.
            if (qint64(mask.size()) == qint64(side) * qint64(side)) {
                r.fillIslandMask.assign(mask.begin(), mask.end());
                r.fillIslandMaskSize = side;
            }
        }
    }
    r.liveBatchStart = boolFromJson(o.value("lb"), false);
    return r;
}

} // namespace ProjectIO

} // namespace tsln
