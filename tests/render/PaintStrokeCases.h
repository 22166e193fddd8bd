#pragma once

// The strokes the paint oracles run: every deposit mode, stamp kinds, smudge and blend, the eraser,
// the selection gate, the Fill tool's island clip, symmetry copies, both deposit paths, 3D and UV
// dabs, fanned-out channels and mask targets, each a named case that prepares the document and
// returns its strokes in painting order.

#include "PaintReplayFixture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

namespace tsln::test {

struct StrokeCase
{
    const char* name;
    // Prepares the document and returns the strokes to paint, in order.
    std::function<std::vector<LiveStroke>(class PaintStrokeCaseTest&)> strokes;
    // Largest difference allowed per stored component between replay and live; 0 = texel for texel.
    float tolerance = 0.0f;
};

inline void PrintTo(const StrokeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PaintStrokeCaseTest : public PaintReplayTest
{
public:
    using PaintReplayTest::dab;
    using PaintReplayTest::line;
    using PaintReplayTest::kEntry;

    // A stroke of `count` dabs on channel `channel`, optionally through the masked deposit.
    static LiveStroke stroke(uint32_t id, int count, float y0, float z0, bool brush, int channel = 0)
    {
        LiveStroke s;
        s.ops = line(id, count, y0, z0, 0.08f, 0.11f);
        for (PaintOperation& op : s.ops) {
            op.doMasking = brush;
            op.channel = channel;
        }
        // Brush-path dabs are drawn one at a time, so frames may split the stroke anywhere; an
        // airbrush stroke is queued in one frame, as replay draws it in one batch.
        s.perFrame = brush ? 2 : s.ops.size();
        return s;
    }

    // A base stroke under the tested ones, so that erasing, smoothing and smudging have content.
    static LiveStroke base(uint32_t id, int channel = 0)
    {
        LiveStroke s = stroke(id, 6, -0.5f, -0.6f, false, channel);
        for (size_t i = 0; i < s.ops.size(); ++i)
            s.ops[i].color = {0.1f + 0.15f * float(i), 0.8f - 0.1f * float(i), 0.4f, 1.0f};
        for (PaintOperation& op : s.ops)
            op.opacity = 1.0f;
        return s;
    }

    // Every dab of `s` smooths (or smudges) through the masked deposit.
    static LiveStroke smoothing(LiveStroke s, int radius, float relative = 0.0f)
    {
        for (PaintOperation& op : s.ops) {
            op.doMasking = true;
            op.smooth = true;
            op.smoothRadius = radius;
            op.smoothRadiusRel = relative;
        }
        return s;
    }

    static LiveStroke smudging(LiveStroke s, bool carry)
    {
        for (PaintOperation& op : s.ops) {
            op.doMasking = true;
            op.smudge = true;
            op.smudgeCarry = carry;
            op.smudgeStrength = 0.8f;
        }
        return s;
    }

    // Dabs placed by UV distance, at points inside the atlas cells.
    static LiveStroke uvStroke(uint32_t id, bool brush)
    {
        LiveStroke s;
        const float points[][2] = {{0.15f, 0.25f}, {0.2f, 0.3f}, {0.5f, 0.25f}, {0.55f, 0.7f}, {0.8f, 0.72f}};
        for (const auto& p : points) {
            PaintOperation op = dab(id, 0.0f, 0.0f);
            op.useUvDistance = 1;
            op.uv = {p[0], p[1]};
            op.radiusUV = 0.09f;
            op.doMasking = brush;
            s.ops.push_back(op);
        }
        s.perFrame = brush ? 2 : s.ops.size();
        return s;
    }

    // One Fill dab: the whole UV square inside its island mask, whatever the brush tip.
    static LiveStroke fillStroke(bool useSelection)
    {
        LiveStroke s;
        PaintOperation op = dab(1, 0.0f, 0.0f);
        op.useUvDistance = 1;
        op.radiusUV = 8.0f;
        op.opacity = 1.0f;
        op.falloff = 5;
        s.ops = {op};
        s.fill = true;
        s.island = region(-0.5f, 50.0f);
        s.useSelection = useSelection;
        return s;
    }

    // A region of the canvas: texels below a slanted line.
    static std::vector<uint8_t> region(float slope, float offset)
    {
        std::vector<uint8_t> bytes(size_t(kRes) * kRes, 0);
        for (int y = 0; y < kRes; ++y)
            for (int x = 0; x < kRes; ++x)
                bytes[size_t(y) * kRes + x] = float(y) < slope * float(x) + offset ? 255 : 0;
        return bytes;
    }

    void select(const std::vector<uint8_t>& bytes)
    {
        textures.ensureSelectionTex(0);
        ASSERT_TRUE(textures.writeSelection(0, bytes, kRes));
        textures.setHasSelection(0, true);
        textures.markSelectionChanged(0);
    }

    // Imports a small two-tone image as image `id`, usable as an "image/<id>" stamp.
    void importStampImage(uint32_t id)
    {
        QImage image(16, 16, QImage::Format_RGBA8888);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixelColor(x, y, QColor(x * 16, 255 - y * 12, (x + y) % 3 * 100, 255));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        ImageAsset asset;
        asset.id = id;
        asset.width = 16;
        asset.height = 16;
        asset.bytes.assign(buffer.data().begin(), buffer.data().end());
        project.importedImages.push_back(asset);
    }

    void setBrushTip(const std::string& tip) { project.brush.stampRef = tip; }
};

inline std::vector<StrokeCase> strokeCases()
{
    using T = PaintStrokeCaseTest;
    return {
        // Within one frame consecutive dabs share a draw just as replay batches a stroke.
        {"Airbrush",
         [](T&) {
             return std::vector<LiveStroke>{T::stroke(1, 7, -0.4f, -0.5f, false)};
         }},
        // Live draws at least one batch per frame, and each rounds the target once; the records
        // mark where each draw began, so replay rounds at the same places.
        {"AirbrushOverFrames",
         [](T&) {
             LiveStroke s = T::stroke(1, 7, -0.4f, -0.5f, false);
             s.perFrame = 3;
             return std::vector<LiveStroke>{s};
         }},
        {"Brush",
         [](T&) {
             LiveStroke s = T::stroke(2, 7, -0.4f, -0.5f, true);
             return std::vector<LiveStroke>{T::base(1), s};
         }},
        // The second brush stroke paints through the first one's snapshot and coverage, kept and
        // taken again tile by tile: what the first stroke left there must not gate the second.
        {"BrushOverBrush",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1), T::stroke(2, 7, -0.4f, -0.5f, true),
                                            T::stroke(3, 6, -0.45f, -0.45f, true)};
         }},
        {"Eraser",
         [](T&) {
             LiveStroke s = T::stroke(2, 5, -0.3f, -0.4f, true);
             for (PaintOperation& op : s.ops)
                 op.erase = true;
             return std::vector<LiveStroke>{T::base(1), s};
         }},
        {"SmoothPreBlurredColour",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1), T::smoothing(T::stroke(2, 5, -0.4f, -0.5f, true), 3)};
         }},
        {"SmoothPreBlurredScalarRelativeRadius",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1, 1),
                                            T::smoothing(T::stroke(2, 5, -0.4f, -0.5f, true, 1), 2, 0.05f)};
         }},
        // Half-float storage is not pre-blurred: the box smooth gathers over the UV coverage.
        {"SmoothBoxFallback",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1, 2), T::smoothing(T::stroke(2, 5, -0.4f, -0.5f, true, 2), 2)};
         }},
        // The second stroke smooths what the first left: no average of the first stroke's
        // snapshot may serve it.
        {"SmoothBoxTwice",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1, 2), T::smoothing(T::stroke(2, 5, -0.4f, -0.5f, true, 2), 2),
                                            T::smoothing(T::stroke(3, 5, -0.4f, -0.5f, true, 2), 2)};
         }},
        // The selection gates the box smooth live; replay gives the recorded clip the same role.
        {"SmoothBoxFallbackUnderSelection",
         [](T& t) {
             t.select(T::region(0.8f, 10.0f));
             LiveStroke b = T::base(1, 2);
             LiveStroke s = T::smoothing(T::stroke(2, 5, -0.4f, -0.5f, true, 2), 2);
             b.useSelection = s.useSelection = true;
             return std::vector<LiveStroke>{b, s};
         }},
        {"SmudgeWithCarry",
         [](T&) { return std::vector<LiveStroke>{T::base(1), T::smudging(T::stroke(2, 5, -0.4f, -0.5f, true), true)}; }},
        {"Blend",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1), T::smudging(T::stroke(2, 5, -0.4f, -0.5f, true), false)};
         }},
        {"SquareStamp",
         [](T& t) {
             t.setBrushTip("procedural/square");
             return std::vector<LiveStroke>{T::stroke(1, 4, -0.4f, -0.5f, false), T::stroke(2, 4, 0.1f, 0.0f, true)};
         }},
        {"AlphaStamp",
         [](T& t) {
             t.setBrushTip("alpha/dirt_01");
             return std::vector<LiveStroke>{T::stroke(1, 4, -0.4f, -0.5f, true)};
         }},
        {"ImageStamp",
         [](T& t) {
             t.importStampImage(7);
             t.setBrushTip("image/7");
             return std::vector<LiveStroke>{T::stroke(1, 4, -0.4f, -0.5f, false)};
         }},
        // Each dab with its mirror on the far side of the cube, which paints through: a screen-space
        // stamp keeps the recorded camera for the copies too.
        {"SymmetryPaintsThrough",
         [](T& t) {
             t.setBrushTip("procedural/square");
             LiveStroke s;
             for (const PaintOperation& op : T::stroke(1, 4, -0.4f, -0.5f, true).ops) {
                 PaintOperation mirror = op;
                 mirror.worldPos[0] = -op.worldPos[0];
                 mirror.prevWorldPos[0] = -op.prevWorldPos[0];
                 mirror.paintThrough = true;
                 s.ops.push_back(op);
                 s.ops.push_back(mirror);
             }
             return std::vector<LiveStroke>{s};
         }},
        {"UvSpaceDabs", [](T&) { return std::vector<LiveStroke>{T::uvStroke(1, false), T::uvStroke(2, true)}; }},
        // A Fill dab covers the whole UV square inside its island mask, whatever the brush tip.
        {"FillWithIslandMask",
         [](T& t) {
             t.setBrushTip("procedural/square");
             return std::vector<LiveStroke>{T::fillStroke(false)};
         }},
        // The clip of a Fill under a selection is the island narrowed to the selection.
        {"FillUnderSelection",
         [](T& t) {
             t.select(T::region(0.9f, 5.0f));
             return std::vector<LiveStroke>{T::fillStroke(true)};
         }},
        {"SmudgeScalarChannel",
         [](T&) {
             return std::vector<LiveStroke>{T::base(1, 1), T::smudging(T::stroke(2, 5, -0.4f, -0.5f, true, 1), true)};
         }},
        {"SelectionClip",
         [](T& t) {
             t.select(T::region(0.6f, 20.0f));
             LiveStroke a = T::stroke(1, 5, -0.4f, -0.5f, false);
             LiveStroke b = T::stroke(2, 5, 0.0f, -0.2f, true);
             a.useSelection = b.useSelection = true;
             return std::vector<LiveStroke>{a, b};
         }},
        // One dab fanned out to base colour and roughness: live alternates targets, replay paints
        // every record of the lower channel first.
        {"FannedOutOverTwoChannels",
         [](T&) {
             LiveStroke s;
             for (const PaintOperation& op : T::stroke(1, 5, -0.4f, -0.5f, true).ops) {
                 PaintOperation second = op;
                 second.channel = 1;
                 second.color = {0.6f, 0.6f, 0.6f, 1.0f};
                 s.ops.push_back(op);
                 s.ops.push_back(second);
             }
             return std::vector<LiveStroke>{s};
         }},
        {"MaskBaseAndEntry",
         [](T&) {
             std::vector<LiveStroke> strokes;
             for (uint32_t entry : {0u, T::kEntry})
                 for (bool brush : {false, true}) {
                     LiveStroke s = T::stroke(uint32_t(strokes.size() + 1), 4, brush ? 0.1f : -0.4f, -0.5f, brush);
                     for (PaintOperation& op : s.ops) {
                         op.toMask = true;
                         op.maskEntryId = entry;
                         op.channel = 0;
                         op.color = {0.1f, 0.1f, 0.1f, 1.0f};
                     }
                     strokes.push_back(s);
                 }
             return strokes;
         }},
    };
}

} // namespace tsln::test
