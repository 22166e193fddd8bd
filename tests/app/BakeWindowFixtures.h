#pragma once

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "bake/ui/BakeDialog.h"
#include "model/Project.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <cstdint>

namespace tsln::test {

// The bake window's footer text.
inline QString bakeStatus(const BakeDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("bakeStatus"))->text();
}

// Ticks exactly the maps of `mask` (bit per BakedMap) in the bake window's map list, by clicks.
inline void bakeOnlyMaps(const BakeDialog& dialog, std::uint32_t mask)
{
    for (int m = 0; m < 7; ++m) {
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("bakeMapEnabled%1").arg(m));
        ASSERT_NE(box, nullptr) << m;
        if (box->isChecked() != bool(mask & (1u << m)))
            box->click();
    }
}

// Ticks the sets of these names only (the importer adds an unused default material), by clicks.
inline void bakeOnlySets(const BakeDialog& dialog, const Project& project, const QStringList& names)
{
    for (int set = 0; set < int(project.textureSets.size()); ++set) {
        auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("bakeSetCheck%1").arg(set));
        ASSERT_NE(box, nullptr) << set;
        const bool wanted = names.contains(QString::fromStdString(project.textureSets[size_t(set)].name));
        if (box->isChecked() != wanted)
            box->click();
    }
}

// Waits until the bake window's footer is idle, the viewport's run is over and its undo step recorded.
inline bool bakeRunOver(MainWindow& window, int ms = 60000)
{
    return QTest::qWaitFor(
        [&] {
            return windowProbe(window).bakeWindow()->footer() == BakeDialog::Footer::Idle && windowProbe(window).view3d()->session().bakeRunOver() &&
                   !windowProbe(window).view3d()->session().bakeUndoRecorder().hasPending();
        },
        ms);
}

} // namespace tsln::test
