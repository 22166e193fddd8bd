// The main window's look: every workspace at two window sizes, written as pictures to the test
// output for people to look at, and checked for what such pictures showed wrong: a dock's title
// shown twice, tab texts cut off, labels too faint to read, an unreadable link in the About box,
// file dialogs without recognisable icons.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"

#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tsln;

const QString kPictures = QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app");

// Relative luminance and contrast ratio as the usual accessibility guidelines define them; body
// text wants at least 4.5.
double luminance(const QColor& colour)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour covering most of `area` of `picture`.
QColor commonColour(const QImage& picture, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The box of the pixels of `area` that stand out from `background`, relative to `area`.
QRect inkBox(const QImage& picture, const QRect& area, const QColor& background)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > 60)
                box |= QRect(x - area.left(), y - area.top(), 1, 1);
        }
    }
    return box;
}

// Whether `shown`, the ink of a text on `background`, is `text` drawn whole in `font`, or a start of
// it followed by an ellipsis, glyph for glyph (up to the smoothing of the glyph edges): a text cut
// at its tab's edges matches neither.
bool showsWholeOrShortened(const QImage& shown, const QString& text, const QFont& font, const QColor& background)
{
    QColor ink = background;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (std::abs(c.value() - background.value()) > std::abs(ink.value() - background.value()))
                ink = c;
        }
    }
    for (qsizetype n = text.size(); n > 0; --n) {
        const QString start = text.left(n);
        for (const QString& candidate : {n == text.size() ? text : start + QChar(0x2026), start.trimmed() + QChar(0x2026)}) {
            // Glyphs may sit at a fraction of a pixel.
            for (const double offset : {0.0, 0.25, 0.5, 0.75}) {
                QImage drawn(QFontMetrics(font).horizontalAdvance(candidate) + 16, 40, QImage::Format_RGB32);
                drawn.fill(background);
                {
                    QPainter painter(&drawn);
                    painter.setFont(font);
                    painter.setPen(ink);
                    painter.drawText(QPointF(8.0 + offset, 28.0), candidate);
                }
                const QRect box = inkBox(drawn, drawn.rect(), background);
                if (box.size() != shown.size())
                    continue;
                const QImage mine = drawn.copy(box);
                qint64 difference = 0;
                for (int y = 0; y < shown.height(); ++y) {
                    for (int x = 0; x < shown.width(); ++x) {
                        const QColor a = shown.pixelColor(x, y), b = mine.pixelColor(x, y);
                        difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                      std::abs(a.blue() - b.blue());
                    }
                }
                if (difference <= 48 * qint64(shown.width()) * shown.height())
                    return true;
            }
        }
    }
    return false;
}

// Every shown label of `within` reads clearly against what `picture` (of `within`) shows behind it.
void expectReadableLabels(QWidget* within, const QImage& picture)
{
    for (QLabel* label : within->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->visibleRegion().isEmpty())
            continue;
        const QRect area(label->mapTo(within, QPoint(0, 0)), label->size());
        const QColor text = label->palette().color(label->foregroundRole());
        const QColor behind = commonColour(picture, area);
        EXPECT_GE(contrast(text, behind), 4.5)
            << label->text().toStdString() << " " << text.name().toStdString() << " on " << behind.name().toStdString();
    }
}

class WindowLookGlWidgetTest : public test::MainWindowFixture
{
protected:
    WindowLookGlWidgetTest() : MainWindowFixture(10000) {}

    QAction* workspaceEntry(const QString& text) const
    {
        for (QAction* action : window->workspaceMenuWidget()->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no workspace " << text.toStdString();
        return nullptr;
    }
};

TEST_F(WindowLookGlWidgetTest, EveryWorkspaceShowsEachTitleOnceWholeTabTextsAndReadableLabels)
{
    const QString mesh = path("crate.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj({"wood", "metal"})));
    test::newProjectThroughDialog(*window, mesh);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(QDir().mkpath(kPictures));

    const std::pair<const char*, const char*> workspaces[] = {{"Restore Default", "default"},
                                                              {"Side Columns", "side_columns"},
                                                              {"Right Stack", "right_stack"},
                                                              {"Bottom Shelf", "bottom_shelf"}};
    for (const QSize size : {QSize(1480, 900), QSize(1920, 1080)}) {
        window->resize(size);
        for (const auto& [entry, name] : workspaces) {
            SCOPED_TRACE(testing::Message() << entry << " at " << size.width() << "x" << size.height());
            workspaceEntry(QString::fromUtf8(entry))->trigger();
            QTest::qWait(150);
            ASSERT_EQ(window->size(), size);
            const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            picture.save(QStringLiteral("%1/workspace_%2_%3x%4.png").arg(kPictures, QString::fromUtf8(name)).arg(size.width()).arg(size.height()));

            // Each open dock shows its title once: on its tab or on its caption.
            QList<QTabBar*> bars;
            for (QTabBar* bar : window->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
                if (bar->isVisible())
                    bars.append(bar);
            }
            for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
                if (dock->isHidden() || dock->isFloating())
                    continue;
                int shown = 0;
                for (QTabBar* bar : bars) {
                    for (int i = 0; i < bar->count(); ++i)
                        shown += bar->tabText(i) == dock->windowTitle() ? 1 : 0;
                }
                QWidget* caption = dock->titleBarWidget();
                shown += caption && caption->isVisible() && caption->height() > 0 ? 1 : 0;
                EXPECT_EQ(shown, 1) << dock->windowTitle().toStdString();
            }

            // Tab texts show whole, or shortened with an ellipsis, never cut: the current tab in bold,
            // the others in either weight.
            for (QTabBar* bar : bars) {
                QFont bold = bar->font(), regular = bar->font();
                bold.setBold(true);
                regular.setBold(false);
                for (int i = 0; i < bar->count(); ++i) {
                    const QRect tab(bar->mapTo(window.get(), bar->tabRect(i).topLeft()), bar->tabRect(i).size());
                    const QColor background = picture.pixelColor(tab.topLeft() + QPoint(1, 1));
                    const QImage shown = picture.copy(inkBox(picture, tab, background).translated(tab.topLeft()));
                    const QString text = bar->tabText(i);
                    EXPECT_TRUE(showsWholeOrShortened(shown, text, bold, background) ||
                                (i != bar->currentIndex() && showsWholeOrShortened(shown, text, regular, background)))
                        << text.toStdString();
                }
            }
            expectReadableLabels(window.get(), picture);
        }
    }

    // The content of every dock, each once in front.
    window->resize(1480, 900);
    workspaceEntry(QStringLiteral("Restore Default"))->trigger();
    for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        if (dock->isHidden())
            dock->toggleViewAction()->trigger();
        dock->raise();
        QTest::qWait(50);
        expectReadableLabels(dock, dock->grab().toImage().convertToFormat(QImage::Format_RGB32));
        if (dock->isFloating())
            dock->toggleViewAction()->trigger();
    }
}

TEST_F(WindowLookGlWidgetTest, TheAboutLinkReadsClearlyAndFileDialogsShowWholeIcons)
{
    ASSERT_TRUE(QDir().mkpath(kPictures));
    QMenu* help = window->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
    ASSERT_NE(help, nullptr);
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            QTest::qWait(100);
            box->grab().save(kPictures + QStringLiteral("/about_box.png"));
            auto* body = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(body, nullptr);
            ASSERT_TRUE(body->text().contains(QStringLiteral("<a ")));
            const QImage picture = box->grab().toImage();
            const QColor behind = commonColour(picture, QRect(body->mapTo(box, QPoint(0, 0)), body->size()));
            EXPECT_GE(contrast(body->palette().color(QPalette::Link), behind), 4.5)
                << body->palette().color(QPalette::Link).name().toStdString() << " on " << behind.name().toStdString();
            box->accept();
        });
        help->actions().last()->trigger();
        EXPECT_TRUE(answers.allAnswered());
    }
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QFileDialog>([&](QFileDialog* files) {
            QTest::qWait(100);
            const QImage picture = files->grab().toImage().convertToFormat(QImage::Format_RGB32);
            picture.save(kPictures + QStringLiteral("/open_project_dialog.png"));
            // The buttons beside the folder field: back, forward, up, new folder, list and details.
            int buttons = 0;
            for (QToolButton* button : files->findChildren<QToolButton*>()) {
                if (!button->isVisible() || button->icon().isNull())
                    continue;
                ++buttons;
                const QRect area(button->mapTo(files, QPoint(0, 0)), button->size());
                const QRect ink = inkBox(picture, area.adjusted(2, 2, -2, -2), commonColour(picture, area));
                EXPECT_GE(ink.width(), 12) << button->objectName().toStdString();
                EXPECT_GE(ink.height(), 12) << button->objectName().toStdString();
            }
            EXPECT_GE(buttons, 6);
            files->reject();
        });
        window->onOpenProject();
        EXPECT_TRUE(answers.allAnswered());
    }
}

} // namespace
