#pragma once

#include "LayersPanelFixtures.h"

#include "model/DragPayloads.h"
#include "model/Project.h"
#include "panels/FillLayerEditor.h"
#include "panels/PanelContext.h"
#include "panels/kit/ChannelResourceHeader.h"
#include "panels/kit/ColorSwatch.h"
#include "panels/kit/ParamSlider.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsln::test {

// The controls of one channel block of the fill layer editor's channels page.
struct ChannelBlock
{
    QCheckBox* enable = nullptr;
    ChannelResourceHeader* header = nullptr;
    ParamSlider* slider = nullptr;
    ClickableSwatch* swatch = nullptr;
    QComboBox* colorSpace = nullptr; // bound images
    QCheckBox* flip = nullptr;       // bound images
    QComboBox* component = nullptr;  // bound sources
    QWidget* second = nullptr;       // the row under the header

    // The header's texts: title, then the source name.
    QStringList headerTexts() const
    {
        return {header->findChild<QLabel*>("titleLabel")->text(), header->findChild<QLabel*>("sourceLabel")->text()};
    }
    QLabel* thumbnail() const { return header->findChild<QLabel*>("thumbLabel"); }
    QToolButton* removeButton() const { return header->findChild<QToolButton*>("removeButton"); }
    QStringList componentItems() const
    {
        QStringList items;
        for (int i = 0; component && i < component->count(); ++i)
            items << component->itemText(i);
        return items;
    }
};

// The channel blocks the editor shows, in order: after the "Channels" title, a header row and a
// settings row per channel.
inline std::vector<ChannelBlock> channelBlocks(const FillLayerEditor& editor)
{
    std::vector<ChannelBlock> blocks;
    QLayout* page = editor.layout();
    for (int i = 1; i + 1 < page->count(); i += 2) {
        QWidget* first = page->itemAt(i)->widget();
        QWidget* second = page->itemAt(i + 1)->widget();
        if (!first || !second)
            break;
        ChannelBlock b;
        b.second = second;
        b.enable = first->findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
        b.header = first->findChild<ChannelResourceHeader*>(QString(), Qt::FindDirectChildrenOnly);
        b.slider = second->findChild<ParamSlider*>(QString(), Qt::FindDirectChildrenOnly);
        for (QFrame* frame : second->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (auto* swatch = dynamic_cast<ClickableSwatch*>(frame))
                b.swatch = swatch;
        }
        b.flip = second->findChild<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
        for (QComboBox* combo : second->findChildren<QComboBox*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (combo->findText(QStringLiteral("Auto")) >= 0)
                b.colorSpace = combo;
            else
                b.component = combo;
        }
        blocks.push_back(b);
    }
    return blocks;
}

// The texture-reference payload of a shelf drag: 8 bytes, kind, channel, map, image id.
inline QByteArray textureRefBytes(TextureRef::Kind kind, BakedMap map, std::uint32_t imageId)
{
    QByteArray bytes(8, '\0');
    bytes[0] = char(kind);
    if (kind == TextureRef::Kind::Bake)
        bytes[2] = char(map);
    else
        for (int i = 0; i < 4; ++i)
            bytes[3 + i] = char((imageId >> (8 * i)) & 0xFF);
    return bytes;
}

// A drop of that payload on a header (or any drop target), as the window system delivers it.
inline void dropOn(QWidget* target, const QByteArray& payload)
{
    QMimeData mime;
    mime.setData(QString::fromLatin1(kTextureRefMime), payload);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    dropOldRows();
}

// A project of two texture sets over the same channels (Base Color, Roughness, Normal), each with
// "Base" (fill, id 1), "Layer 1" (paint, id 2) and "Fill" (fill, id 3) on top; the editor sits in
// a shown scroll area, as in the dock, and the context has no viewport.
struct FillEditorFixture
{
    Project project;
    PanelContext context;
    QScrollArea area;
    FillLayerEditor* editor = new FillLayerEditor(context);
    std::vector<QColor> dialogAnswers; // what the colour dialog answers, in order; then cancels
    std::vector<QString> dialogTitles;

    explicit FillEditorFixture(std::vector<ChannelKind> kinds = {ChannelKind::BaseColor, ChannelKind::Roughness,
                                                                  ChannelKind::Normal})
    {
        project.textureSets.clear();
        for (const char* name : {"Body", "Head"}) {
            TextureSet set = TextureSet::makeWithChannels(name, 16, kinds);
            set.layerStack.addFillLayer("Fill", {0.5f, 0.25f, 1.0f, 1.0f}, int(set.channels.size()));
            project.textureSets.push_back(std::move(set));
        }
        project.activeTextureSetIndex = 0;
        editor->colorDialog = [this](const QColor&, QWidget*, const QString& title) {
            dialogTitles.push_back(title);
            if (dialogAnswers.empty())
                return QColor();
            const QColor answer = dialogAnswers.front();
            dialogAnswers.erase(dialogAnswers.begin());
            return answer;
        };
        area.setWidgetResizable(true);
        area.setWidget(editor);
        area.resize(320, 480);
        area.show();
        context.setProject(&project);
    }

    Layer& layer(std::uint32_t id = 3, int set = 0) { return *project.textureSets[size_t(set)].layerStack.findLayer(id); }
    void target(std::uint32_t id = 3, int set = 0)
    {
        editor->setTarget(set, id);
        dropOldRows();
    }
    std::vector<ChannelBlock> blocks() const { return channelBlocks(*editor); }
    std::size_t steps() const { return project.undoStack.undoCommands.size(); }
    void undo()
    {
        project.undoStack.undo();
        editor->rebuild();
        dropOldRows();
    }
    void redo()
    {
        project.undoStack.redo();
        editor->rebuild();
        dropOldRows();
    }
    // A left click on a swatch, and the colour dialog the click opens from the event loop.
    void clickSwatch(ClickableSwatch* swatch)
    {
        QTest::mouseClick(swatch, Qt::LeftButton);
        QCoreApplication::processEvents();
        dropOldRows();
    }
};

} // namespace tsln::test
