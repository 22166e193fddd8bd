// Hostile numbers typed into every number field of the main window's other windows and docks: the
// bake window (each of its settings pages), Preferences, the live-link window and the texture set
// settings dock. Each field clamps or refuses the text, and what the window stored stays finite
// and in range.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/PreferencesDialog.h"
#include "bake/ui/BakeDialog.h"
#include "link/ui/TessalinkWindow.h"
#include "model/Project.h"
#include "render/BakeSettings.h"
#include "session/DocumentSession.h"
#include "support/ModalAnswers.h"
#include "support/TypedNumbers.h"
#include "viewport/Viewport3D.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace tsln;

namespace {

// Runs one test driven by a table of windows. Each row opens its window and passes it to a
// callback once per page or tab, or once for the dock, and the callback types into the number
// fields it finds. The row's second function then reads back what was stored, so it must run after
// the first has returned. Complaints from both stages gather in one list and are reported without
// stopping, so one bad field doesn't hide the next. All rows share one window and project.
class TypedNumbersGlWidgetTest : public test::MainWindowFixture
{
protected:
    TypedNumbersGlWidgetTest() : MainWindowFixture(20000) {}
};

// Names each stored number that is not finite or lies outside [low, high].
void expectWithin(std::vector<std::string>& faults, const char* what, double value, double low, double high)
{
    // The finite check is needed because NaN compares false against both bounds and would
    // otherwise pass. Both bounds are allowed values: with a range of 1 to 64, 64 passes and 65 is
    // recorded.
    if (!std::isfinite(value) || value < low || value > high)
        faults.push_back(std::string(what) + " stored " + std::to_string(value));
}

TEST_F(TypedNumbersGlWidgetTest, EveryNumberFieldClampsOrRefusesAndStoresOnlyFiniteValues)
{
    // Gives the project a texture set; with none, the dock row's loop over the sets would check
    // nothing.
    paintTwoMaterialCube();
    using Typing = std::function<void(QWidget*)>;
    struct Row
    {
        const char* what;
        // Opens the window, hands each of its pages to `type`, and closes it.
        std::function<void(const Typing& type)> open;
        // One message per bad value; an empty list means nothing stored was found at fault.
        std::function<std::vector<std::string>()> stored;
    };
    const std::vector<Row> rows = {
        {"bake window",
         [&](const Typing& type) {
             windowProbe(window).onOpenBakeDialog();
             BakeDialog* dialog = windowProbe(window).bakeWindow();
             // A failed ASSERT leaves only this lambda. The loop below still reads the row's
             // stored values and goes on to the next row.
             ASSERT_TRUE(dialog && QTest::qWaitForWindowExposed(dialog));
             auto* pages = dialog->findChild<QStackedWidget*>(QStringLiteral("bakeSettingsStack"));
             ASSERT_TRUE(pages);
             for (int page = 0; page < pages->count(); ++page) {
                 pages->setCurrentIndex(page);
                 // The root is the whole dialog on every turn, so a field outside the stack can be
                 // counted more than once. The count only has to be above zero.
                 type(dialog);
             }
             dialog->close();
         },
         [&] {
             const render::BakeSettings& s = view().session().bakeSettings();
             std::vector<std::string> faults;
             expectWithin(faults, "aoRays", s.aoRays, 1, 1 << 16);
             expectWithin(faults, "thicknessRays", s.thicknessRays, 1, 1 << 16);
             expectWithin(faults, "curvatureSmoothness", s.curvatureSmoothness, 0, 1 << 16);
             for (int factor : s.antiAliasing)
                 expectWithin(faults, "antiAliasing", factor, 1, 64);
             return faults;
         }},
        {"preferences",
         [&](const Typing& type) {
             test::ModalAnswers answers(window.get());
             // Registered before the dialog is opened, since the check for an answer follows the
             // opening call with no wait between them.
             answers.expect<PreferencesDialog>([&](PreferencesDialog* dialog) {
                 for (int page = 0; page < dialog->pageStack()->count(); ++page) {
                     dialog->pageStack()->setCurrentIndex(page);
                     type(dialog);
                 }
                 // Accepting ends the dialog as a confirmed edit, so the settings read afterwards
                 // reflect what was typed.
                 dialog->accept();
             });
             windowProbe(window).onEditPreferences();
             EXPECT_TRUE(answers.allAnswered());
         },
         [] {
             std::vector<std::string> faults;
             QSettings settings;
             for (const QString& key : settings.allKeys()) {
                 bool number = false;
                 const double value = settings.value(key).toString().toDouble(&number);
                 // Values that don't parse as a number, such as "true", are skipped. The one wide
                 // range serves every key, so it catches infinities and huge values but not a
                 // breach of a preference's own limits.
                 if (number)
                     expectWithin(faults, key.toUtf8().constData(), value, -1e9, 1e9);
             }
             return faults;
         }},
        {"live-link window",
         [&](const Typing& type) {
             // This row reads nothing back: it is judged only by the faults the typing reports.
             window->onOpenTessalink();
             link::TessalinkWindow* link = window->tessalinkWindow();
             ASSERT_TRUE(link && QTest::qWaitForWindowExposed(link));
             // Every field open: dilation with a coloured padding, each channel's options with its box ticked.
             const_cast<QComboBox*>(link->widgets().paddingCombo)->setCurrentIndex(2);
             // Done before the tabs are walked, so the options are already open when each tab is
             // typed into.
             for (const link::TessalinkWindow::ChannelRow& channel : link->channels())
                 channel.check->setChecked(true);
             QTabWidget* tabs = link->widgets().tabs;
             for (int tab = 0; tab < tabs->count(); ++tab) {
                 tabs->setCurrentIndex(tab);
                 type(link);
             }
             link->close();
         },
         [] { return std::vector<std::string>{}; }},
        {"texture set settings dock",
         [&](const Typing& type) {
             QDockWidget* dock = test::openDock(*window, "Texture Set Settings");
             ASSERT_TRUE(dock);
             QCoreApplication::processEvents();
             type(dock);
         },
         [&] {
             std::vector<std::string> faults;
             // Covers every set in the project, whichever one the dock is showing.
             for (const TextureSet& set : windowProbe(window).currentProject()->textureSets)
                 expectWithin(faults, "heightDepth", set.heightDepth, 0.0, 8.0);
             return faults;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int fields = 0;
        std::vector<std::string> faults;
        row.open([&](QWidget* root) {
            const test::TypedNumbers typed = test::typeHostileNumbers(root);
            fields += typed.fields;
            faults.insert(faults.end(), typed.faults.begin(), typed.faults.end());
        });
        // Without this, a window whose fields were never found would pass with an empty fault
        // list.
        EXPECT_GT(fields, 0) << "no number field was typed into";
        const std::vector<std::string> stored = row.stored();
        faults.insert(faults.end(), stored.begin(), stored.end());
        for (const std::string& fault : faults)
            ADD_FAILURE() << fault;
    }
}

} // namespace
