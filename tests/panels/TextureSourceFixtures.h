#pragma once

// The three hosts of a texture transform in the Properties dock, offscreen without a viewport: a
// fill layer (the fill layer editor), a texture-sample mask entry and a content-fill effect (the
// mask entry editor), found through the panel's own selection rules.
#include "FillLayerFixtures.h"
#include "LayersPanelFixtures.h"
#include "PanelTestHelpers.h"
#include "support/MouseDrags.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "panels/FillLayerEditor.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/PropertiesPanel.h"
#include "panels/TextureTransformBlock.h"
#include "panels/kit/ParamSlider.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tsln::test {

enum class TransformHost { FillLayer, TextureSample, ContentFill };

inline const char* hostName(TransformHost host)
{
    switch (host) {
    case TransformHost::FillLayer:
        return "fill layer";
    case TransformHost::TextureSample:
        return "texture sample";
    case TransformHost::ContentFill:
        return "content fill";
    }
    return "";
}

inline constexpr TransformHost kTransformHosts[] = {TransformHost::FillLayer, TransformHost::TextureSample,
                                                    TransformHost::ContentFill};

inline std::vector<std::uint8_t> encodedImage(const char* format)
{
    QImage image(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, qRgb(x * 32, y * 32, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return {bytes.begin(), bytes.end()};
}

// Two texture sets "Body" and "Head" over Base Color and Roughness with equal layer and entry
// ids: a fill layer "Fill" and a paint layer "Paint" whose mask holds a texture-sample entry (1)
// and whose effect stack holds a content fill (1) of three slots. Imported images: 7 "Bricks"
// (PNG), 8 "Tiles" (JPEG), 9 "Broken" (bytes that decode as nothing).
struct TextureSourceFixture
{
    Project project;
    PanelContext context;
    PropertiesPanel panel{context};
    std::uint32_t fillId = 0;
    std::uint32_t paintId = 0;
    std::vector<QColor> dialogAnswers; // the colour dialog's answers, in order; then it cancels

    TextureSourceFixture()
    {
        project.textureSets.clear();
        for (const char* name : {"Body", "Head"}) {
            TextureSet set = TextureSet::makeWithChannels(name, 16, {ChannelKind::BaseColor, ChannelKind::Roughness});
            fillId = set.layerStack.addFillLayer("Fill", {0.5f, 0.5f, 0.5f, 1.0f}, 2);
            paintId = set.layerStack.addPaintLayer("Paint", 2);
            set.layerStack.addMask(paintId, false);
            set.layerStack.addMaskGenerator(paintId, GeneratorType::TextureSample);
            set.layerStack.addLayerFillEffect(
                paintId, {{0.2f, 0.4f, 0.6f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}});
            project.textureSets.push_back(std::move(set));
        }
        project.importedImages.push_back(image(7, "Bricks", encodedImage("PNG")));
        project.importedImages.push_back(image(8, "Tiles", encodedImage("JPEG")));
        project.importedImages.push_back(image(9, "Broken", {1, 2, 3, 4, 5, 6, 7, 8}));
        project.activeTextureSetIndex = 0;
        entryEditor()->colorDialog = [this](const QColor&, QWidget*, const QString&) {
            if (dialogAnswers.empty())
                return QColor();
            const QColor answer = dialogAnswers.front();
            dialogAnswers.erase(dialogAnswers.begin());
            return answer;
        };
        panel.resize(360, 900);
        panel.show();
        context.setProject(&project);
    }

    static ImageAsset image(std::uint32_t id, const char* name, std::vector<std::uint8_t> bytes)
    {
        ImageAsset asset;
        asset.id = id;
        asset.name = name;
        asset.bytes = std::move(bytes);
        return asset;
    }

    FillLayerEditor* fillEditor() const { return panel.fillLayerEditor(); }
    MaskEntryEditor* entryEditor() const { return panel.maskEntryEditor(); }
    LayerStack& stack(int set = 0) { return project.textureSets[std::size_t(set)].layerStack; }
    Layer& paintLayer(int set = 0) { return *stack(set).findLayer(paintId); }
    GenTextureSampleParams& texSample(int set = 0)
    {
        return std::get<GenTextureSampleParams>(paintLayer(set).mask->stack.at(0).params);
    }
    ContentFillParams& contentFill(int set = 0)
    {
        return std::get<ContentFillParams>(paintLayer(set).effects->stack.at(0).params);
    }
    SampleParams& sample(TransformHost host, int set = 0)
    {
        switch (host) {
        case TransformHost::FillLayer:
            return stack(set).findLayer(fillId)->sample;
        case TransformHost::TextureSample:
            return texSample(set).sample;
        case TransformHost::ContentFill:
            break;
        }
        return contentFill(set).sample;
    }

    // Selects the host in set `set` and refreshes the dock; the widget its controls are under.
    QWidget* show(TransformHost host, int set = 0)
    {
        project.activeTextureSetIndex = set;
        LayerStack& s = stack(set);
        if (host == TransformHost::FillLayer) {
            s.setActiveLayer(fillId, LayerStack::EditTarget::Content);
        } else if (host == TransformHost::TextureSample) {
            s.setActiveLayer(paintId, LayerStack::EditTarget::MaskEntry);
            paintLayer(set).mask->activeEntryId = 1;
        } else {
            s.setActiveLayer(paintId, LayerStack::EditTarget::LayerEffect);
            paintLayer(set).effects->activeEntryId = 1;
        }
        return refresh(host);
    }
    QWidget* refresh(TransformHost host)
    {
        panel.refresh();
        dropOldRows();
        return host == TransformHost::FillLayer ? static_cast<QWidget*>(fillEditor()) : entryEditor()->body();
    }

    std::size_t steps() const { return project.undoStack.undoCommands.size(); }
    std::string names() const { return undoNames(project.undoStack); }
};

// The control of a transform row under `root`: a labelled row's control, or the control right
// below a label in the block's column.
template <typename W>
W* transformControl(const QWidget* root, const QString& label)
{
    if (W* w = labelledControl<W>(root, label))
        return w;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->text() != label || !l->parentWidget())
            continue;
        auto* column = qobject_cast<QVBoxLayout*>(l->parentWidget()->layout());
        const int at = column ? column->indexOf(l) : -1;
        if (at >= 0 && at + 1 < column->count())
            return qobject_cast<W*>(column->itemAt(at + 1)->widget());
    }
    return nullptr;
}

inline QCheckBox* checkBoxNamed(const QWidget* root, const QString& text)
{
    for (QCheckBox* box : root->findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    return nullptr;
}

// A pick from a combo's list, as its popup makes it.
inline void chooseItem(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    dropOldRows();
}

// A mouse drag along a slider between two fractions of its width; the width is fixed first, so
// that the same fractions give the same values on every page.
inline void dragSliderAcross(ParamSlider* slider, double from, double to)
{
    slider->setFixedWidth(200);
    const double y = slider->height() / 2.0;
    dragAcross(slider, QPointF(200 * from, y), QPointF(200 * to, y));
    dropOldRows();
}

inline std::string describeSample(const SampleParams& s)
{
    std::ostringstream out;
    out << "proj " << int(s.projection) << " scale " << s.scale[0] << "," << s.scale[1] << " offset " << s.offset[0]
        << "," << s.offset[1] << " rot " << s.rotation << " wrap " << int(s.wrap) << " filter " << int(s.filter)
        << " lock " << s.tilingLock << " hard " << s.triHardness;
    return out.str();
}

} // namespace tsln::test
