#pragma once

#include "PopupChooser.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/LayersPanel.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PropertiesPanel.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace tsln::test {

// A painting window whose tests edit the mask and effect entries of "Layer 1" (the second layer of
// the first set) through the layers panel's menus and the Properties dock.
class MaskEntryWindowTest : public PaintingWindowTest
{
protected:
    explicit MaskEntryWindowTest(int drainTimeoutMs) : PaintingWindowTest(drainTimeoutMs) {}

    LayersPanel& layers() { return *windowProbe(window).layersPanelWidget(); }
    PropertiesPanel& properties() { return *windowProbe(window).properties(); }
    Project& project() { return *windowProbe(window).currentProject(); }
    LayerStack& stack() { return project().textureSets[0].layerStack; }
    MaskEntryEditor* editor() { return properties().maskEntryEditor(); }
    int resolution() { return project().textureSets[0].resolution; }
    std::uint32_t layerId() { return stack().layers[1].id; }

    // A white mask on "Layer 1", then the entry at `item` of the mask's add menu ("Add Filter/Blur");
    // the new entry, which the dock then shows.
    MaskEntry* addMaskEntry(const QString& item)
    {
        ClickableRow* row = rowNamed(layers(), QStringLiteral("Layer 1")).row;
        EXPECT_TRUE(row);
        if (!row)
            return nullptr;
        EXPECT_TRUE(rightPressChoosing(row, QStringLiteral("Add White Mask"), QPoint(2, row->height() / 2)));
        EXPECT_TRUE(rightPressChoosing(rowNamed(layers(), QStringLiteral("Layer 1")).mask, item));
        Layer* layer = stack().findLayer(layerId());
        if (!layer || !layer->mask || layer->mask->stack.empty())
            return nullptr;
        dropOldRows();
        return &layer->mask->stack.back();
    }
    // The layer's mask as its entries evaluate it.
    QImage evaluatedMask()
    {
        view().makeCurrent();
        const QImage evaluated = view().session().renderer()->readLayerMaskEvaluated(0, layerId());
        view().doneCurrent();
        return evaluated.convertToFormat(QImage::Format_Grayscale8);
    }
};

} // namespace tsln::test
