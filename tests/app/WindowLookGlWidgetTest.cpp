// The main window's look: every workspace at two window sizes, written as pictures to the test
// output for people to look at, and checked for what such pictures showed wrong: a dock's title
// shown twice, tab texts cut off, labels too faint to read, an unreadable link in the About box,
// file dialogs without recognisable icons. Then every dock in every state a person meets first (a
// folder, a mask with entries of each kind, each shelf tab), every window and every dialog, opened
// by its menu entry or button at both window sizes, each control checked: whole icons, whole or
// shortened texts, nothing past its parent's edge unless it scrolls, room in text fields, disabled
// controls that look disabled and selected rows whose parts share the row's colour.
#include "AppTestSupport.h"
#include "MaskEntryWindowFixtures.h"
#include "ProjectSessionFixtures.h"
#include "support/TextContrast.h"

#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/NewProjectDialog.h"
#include "app/PreferencesDialog.h"
#include "app/ProjectTemplateManagerDialog.h"
#include "bake/ui/BakeDialog.h"
#include "export/ui/ExportDialog.h"
#include "link/ui/TessalinkWindow.h"
#include "panels/kit/LayerRowWidgets.h"
#include "shelf/ui/ShelfPanel.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace tsln;

// Helpers grab a widget into a picture and judge it by its pixels and by what the style reports,
// so a control passes only if it was really drawn. The path is the same throughout: a test brings
// up a dock, window or dialog, auditControls lays it out and grabs it once, and each visible
// control goes through the checks that fit its class, with describe naming the culprit. The
// fixture builds a layer stack and walks the docks, shelf tabs and row selections of one
// workspace. Positions are widget coordinates used directly as picture pixels, so a picture must
// be a grab of the widget the positions are mapped to. Pictures are saved before the checks run,
// so a failed check still leaves one to look at.
const QString kPictures = QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app");

using test::contrast;

// The colour covering most of `area` of `picture`.
QColor commonColour(const QImage& picture, const QRect& area)
{
    // Keys carry a forced opaque alpha byte, so the same colour counts once whatever alpha the
    // grabbed picture's format stored for it.
    QHash<QRgb, int> counts;
    // Clipping lets a control reach past the picture. An area wholly outside counts nothing, and
    // the result is then black.
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    // Starting at -1 lets the first colour win at once. On a tie the colour the hash yields first
    // stays, and that order is not fixed.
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
    // The box starts empty and grows by one-pixel rectangles, so an area where nothing stands out
    // gives an empty box. The area is not clipped here, so callers pass one that lies inside the
    // picture.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            // The limit is on the sum of the three channels: a grey 20 steps away in each gives 60
            // and is still background, 21 steps give 63 and count as ink.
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
    // The ink is the pixel whose brightness lies furthest from the background's, so light text on
    // dark and dark text on light both work. Smoothed edge pixels lie between the two and lose to
    // the solid core of a stroke.
    QColor ink = background;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            if (std::abs(c.value() - background.value()) > std::abs(ink.value() - background.value()))
                ink = c;
        }
    }
    // Tries the whole text first, then ever shorter starts. For "UV View" the step n = 3 draws
    // both "UV …" with its space and "UV…" without it. The loop ends at one letter, so an ellipsis
    // alone never passes, and an empty text gives false.
    for (qsizetype n = text.size(); n > 0; --n) {
        const QString start = text.left(n);
        for (const QString& candidate : {n == text.size() ? text : start + QChar(0x2026), start.trimmed() + QChar(0x2026)}) {
            // Glyphs may sit at a fraction of a pixel.
            for (const double offset : {0.0, 0.25, 0.5, 0.75}) {
                // The 16 extra pixels leave 8 on each side of the text, so glyphs that lean past
                // their advance, or move by the offset, are not clipped by the test drawing
                // itself.
                QImage drawn(QFontMetrics(font).horizontalAdvance(candidate) + 16, 40, QImage::Format_RGB32);
                drawn.fill(background);
                {
                    // The inner block ends the painter before the pixels are read, so the drawing
                    // is complete by then.
                    QPainter painter(&drawn);
                    painter.setFont(font);
                    painter.setPen(ink);
                    painter.drawText(QPointF(8.0 + offset, 28.0), candidate);
                }
                // The drawing is cropped by the same function and limit that callers use on the
                // real picture, so the two boxes can be compared pixel by pixel.
                const QRect box = inkBox(drawn, drawn.rect(), background);
                // Sizes must agree exactly. This turns away most wrong candidates cheaply and
                // keeps the pixel loops below within both pictures.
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
                // Allows a mean difference of 48 per pixel over the three channels together, or 16
                // per channel. Ink of 50 by 10 pixels may thus differ by 24000 in total.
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
        // Labels scrolled out of view or covered have an empty visible region: the picture holds
        // none of their pixels to compare with.
        if (!label->isVisible() || label->text().isEmpty() || label->visibleRegion().isEmpty())
            continue;
        const QRect area(label->mapTo(within, QPoint(0, 0)), label->size());
        // The text colour comes from the palette and not from the picture, where smoothing blends
        // thin strokes with what lies behind them. The background is measured, because it may be
        // painted by a parent or a style sheet.
        const QColor text = label->palette().color(label->foregroundRole());
        const QColor behind = commonColour(picture, area);
        EXPECT_GE(contrast(text, behind), 4.5)
            << label->text().toStdString() << " " << text.name().toStdString() << " on " << behind.name().toStdString();
    }
}

// ---- The control audit ---------------------------------------------------------------------

// What a control is, for a failure message: its class, object name and text, and its parents'
// object names up to `top`.
std::string describe(const QWidget* w, const QWidget* top)
{
    // Controls without text of their own fall back on what else identifies them: an icon button on
    // its tooltip, an empty field on its placeholder. The text is cut to 60 characters in the
    // message.
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text().isEmpty() ? button->toolTip() : button->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(w))
        text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    else if (auto* combo = qobject_cast<const QComboBox*>(w))
        text = combo->currentText();
    QString path;
    // Walks from the control outwards and puts each name in front, so the path reads from the
    // outermost parent inwards. Unnamed parents and names starting with "qt_", which Qt gives to
    // its internal widgets, are left out.
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            path = p->objectName() + (path.isEmpty() ? QString() : QStringLiteral("/") + path);
    }
    // mapTo needs `top` to be the control itself or one of its ancestors. The position is
    // therefore the one to look for in the saved picture of `top`.
    return QStringLiteral("%1 \"%2\" (%3) in %4 at %5,%6 %7x%8")
        .arg(QString::fromLatin1(w->metaObject()->className()), text.left(60), w->objectName(), path)
        .arg(w->mapTo(top, QPoint(0, 0)).x())
        .arg(w->mapTo(top, QPoint(0, 0)).y())
        .arg(w->width())
        .arg(w->height())
        .toStdString();
}

// The box of the pixels of `area` further than `threshold` (summed over red, green, blue) from
// `background`, relative to `area`.
QRect inkBoxBeyond(const QImage& picture, const QRect& area, const QColor& background, int threshold)
{
    QRect box;
    // The area is clipped for reading only. The box stays relative to the unclipped area, so its
    // size can be set against the control's own measures.
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            // Callers choose the limit by what they look for: 12 catches dim icons, 60 asks for an
            // arrow that stands out clearly.
            if (d > threshold)
                box |= QRect(x - area.left(), y - area.top(), 1, 1);
        }
    }
    return box;
}

// The colour of `picture` furthest from `background`: the ink of a text or an arrow.
QColor inkColour(const QImage& picture, const QColor& background)
{
    QColor ink = background;
    // Starting below zero makes the first pixel replace the background, so the passed colour comes
    // back only for an empty picture or one that is all background.
    int furthest = -1;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > furthest) {
                furthest = d;
                ink = c;
            }
        }
    }
    return ink;
}

// Sum of the channel differences, from 0 for equal colours to 765 between black and white. #202020
// and #2a2a2a differ by 10 in each channel, which gives 30.
int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The search starts at the parent, so an item view is not inside itself: the view gets audited,
// while the widgets it holds, such as its viewport, are left out.
bool insideItemView(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractItemView*>(p))
            return true;
    }
    return false;
}

// Accepts the single ellipsis character and three dots. A text that ends so by design, such as
// "Manage…", counts as shortened too, and its width is then not checked.
bool shortened(const QString& text)
{
    return text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1String("..."));
}

// A doubled ampersand stands for a drawn one, a single one only marks the shortcut letter. The
// doubled ones are parked as a control character while the single ones go: "&Save && Close"
// becomes "Save & Close".
QString withoutMnemonic(QString text)
{
    return text.replace(QLatin1String("&&"), QLatin1String("\x01")).remove(QLatin1Char('&')).replace(
        QLatin1Char('\x01'), QLatin1Char('&'));
}

// The widest line of `text` in `font`.
int textWidth(const QFont& font, const QString& text)
{
    // Lines are measured one by one, since a line break adds height and no width. An empty text is
    // one empty line of width 0.
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// An icon button shows its whole icon: the drawn ink is as large as the icon's own opaque pixels
// at the button's icon size (up to their faint edge).
void checkWholeIcon(QAbstractButton* button, QWidget* top, const QImage& picture)
{
    // The icon is rendered in the state the button shows, because the disabled or checked picture
    // may cover a different area than the normal one.
    const QIcon::Mode mode = button->isEnabled() ? QIcon::Normal : QIcon::Disabled;
    // A pixel ratio of 1 keeps the icon's pixels on the same scale as the button's size in the
    // picture.
    const QImage icon =
        button->icon().pixmap(button->iconSize(), 1.0, mode, button->isChecked() ? QIcon::On : QIcon::Off).toImage();
    QRect opaque;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            // Only pixels with an alpha above 96 count towards the expected size, as the faint
            // fringe of an icon may not stand out from the button.
            if (qAlpha(icon.pixel(x, y)) > 96)
                opaque |= QRect(x, y, 1, 1);
        }
    }
    // An icon without solid pixels gives no size to expect, so there is nothing to check.
    if (opaque.isEmpty())
        return;
    const QRect area(button->mapTo(top, QPoint(0, 0)), button->size());
    // The button's commonest colour is taken as its background. The low limit of 12 lets a greyed
    // icon on a dark button still count as ink.
    const QRect ink = inkBoxBeyond(picture, area, commonColour(picture, area), 12);
    // Three pixels may be missing each way, so an icon with 16 by 16 solid pixels must show at
    // least 13 by 13. Only too little ink fails: a border or text beside the icon can make the box
    // larger.
    EXPECT_TRUE(ink.width() >= opaque.width() - 3 && ink.height() >= opaque.height() - 3)
        << "icon drawn at " << ink.width() << "x" << ink.height() << " of " << opaque.width() << "x"
        << opaque.height() << ": " << describe(button, top);
}

// The text a control shows is whole, or shortened with an ellipsis.
void checkWholeText(QWidget* w, QWidget* top)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QString text = label->text();
        // A wrapped text is laid out for its label's width: the whole width must be in view.
        if (label->wordWrap() && !text.isEmpty())
            EXPECT_GE(label->visibleRegion().boundingRect().width(), label->width() - 1)
                << "wrapped text cut at its view's edge: " << describe(w, top);
        // These labels have no plain line width to measure: wrapped text breaks to fit, rich text
        // is laid out as a document, and a pixmap takes the text's place. Already shortened text
        // is accepted as it is.
        if (text.isEmpty() || label->wordWrap() || shortened(text) || !label->pixmap().isNull() ||
            label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return;
        // The label's margin lies inside its contents rectangle and is taken off on each side,
        // which leaves the space the text really gets.
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                          -label->margin());
        // Each line break adds a line to the height needed. Two lines in a font 15 pixels high
        // need 28, with the two pixels of slack allowed below.
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        EXPECT_TRUE(room.width() >= textWidth(label->font(), text) &&
                    room.height() >= lines * QFontMetrics(label->font()).height() - 2)
            << "text needs " << textWidth(label->font(), text) << " of " << room.width() << ": " << describe(w, top);
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // An editable combo shows its text in a line edit of its own, so the style's edit field
        // says nothing about that text.
        if (combo->isEditable() || combo->currentText().isEmpty() || shortened(combo->currentText()))
            return;
        // The combo's own function for filling this option is protected, so the fields that affect
        // the layout are set by hand. Leaving one out, such as the frame or icon size, could make
        // the style return a different rectangle.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.currentText = combo->currentText();
        option.currentIcon = combo->itemIcon(combo->currentIndex());
        option.iconSize = combo->iconSize();
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
        // An icon takes its width plus a gap of 4 pixels out of the same field: with a 16 pixel
        // icon the text has 20 pixels less.
        const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
        EXPECT_GE(field.width(), textWidth(combo->font(), combo->currentText()) + icon) << describe(w, top);
        EXPECT_TRUE(arrow.width() >= 8 && combo->rect().contains(arrow)) << "combo arrow " << describe(w, top);
        return;
    }
    // Controls that are neither label, combo nor button leave here unchecked, as do buttons
    // without text, whose icon is checked elsewhere.
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button || button->text().isEmpty() || shortened(button->text()))
        return;
    // The shortcut marker is not drawn as a character, so counting it would ask for more room than
    // the text takes.
    const QString text = withoutMnemonic(button->text());
    // A tool button set to show only its icon may still carry a text for menus or tooltips. That
    // text is not drawn and must not be measured.
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            return;
        // The tool button's own size hint is its text and icon with the style's padding and border.
        EXPECT_GE(tool->width(), tool->sizeHint().width() - 6) << describe(w, top);
        return;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // The style keeps a separate text area for each kind of button. Check boxes and radio buttons
    // lose the width of their indicator, which the push button's area would not take into account.
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(button))
        contents = QStyle::SE_RadioButtonContents;
    const QRect room = button->style()->subElementRect(contents, &option, button);
    // The icon's width is added for push buttons only. For the other two kinds the text alone is
    // held against the contents area.
    const int icon = button->icon().isNull() || contents != QStyle::SE_PushButtonContents ? 0 : button->iconSize().width() + 4;
    EXPECT_GE(room.width(), textWidth(button->font(), text) + icon) << describe(w, top);
}

// A control stays inside its parent. A scroll area's page may be taller than the area when the area
// scrolls that way, never wider: a page cut at its dock's side edge reads as cut, scroll bar or not.
void checkInsideParent(QWidget* w, QWidget* top)
{
    // A widget's geometry is in its parent's coordinates, so it is compared with the parent's own
    // rectangle, which starts at 0,0. Windows are skipped because their geometry is on the screen.
    QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow() || parent->rect().contains(w->geometry()))
        return;
    // Only the page itself, a direct child of the viewport, gets the scrolling exception. Controls
    // deeper in the page are held against their own parents like any others.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
        // QRect's right edge is left + width - 1, so a page of 300 pixels in a viewport of 300
        // ends at 299 and passes, while one of 301 ends at 300 and fails.
        const bool wider = w->geometry().left() < 0 || w->geometry().right() >= parent->width();
        const bool taller = w->geometry().top() < 0 || w->geometry().bottom() >= parent->height();
        // Lists the size and least size of the area and each parent above it, so that a failure
        // shows which level is too narrow for the page.
        QString sizes;
        for (QWidget* p = area; p && p != top->window(); p = p->parentWidget())
            sizes += QStringLiteral(" %1 %2 (least %3/%4);")
                         .arg(QString::fromLatin1(p->metaObject()->className()))
                         .arg(p->width())
                         .arg(p->minimumSizeHint().width())
                         .arg(p->minimumWidth());
        EXPECT_FALSE(wider) << "wider than its scroll area (" << parent->width() << " px): " << describe(w, top)
                            << "; the area and its parents:" << sizes.toStdString();
        // Extra height is fine as long as a scroll bar may appear. With the bar switched off,
        // nothing on screen tells of the hidden part.
        EXPECT_FALSE(taller && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            << "taller than its scroll area, which does not scroll: " << describe(w, top);
        return;
    }
    ADD_FAILURE() << "reaches past its parent " << describe(parent, top) << ": " << describe(w, top);
}

// A control kept out of its parent's layout does not cover one the layout placed.
void checkNotDrawnOver(QWidget* w, QWidget* top)
{
    QWidget* parent = w->parentWidget();
    // indexOf looks at the layout's direct items only. A control placed by a nested layout is
    // therefore treated like one without a layout, and passes as long as it covers none of the
    // directly placed ones.
    if (!parent || !parent->layout() || w->isWindow() || parent->layout()->indexOf(w) >= 0)
        return;
    // Only direct children share the control's coordinates, which is what makes the two geometries
    // comparable.
    for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling != w && sibling->isVisible() && parent->layout()->indexOf(sibling) >= 0)
            EXPECT_FALSE(sibling->geometry().intersects(w->geometry()))
                << "drawn over " << describe(sibling, top) << ": " << describe(w, top);
    }
}

// A text field shows at least 20 characters.
void checkFieldRoom(QLineEdit* edit, QWidget* top)
{
    // The line edit inside a spin box or an editable combo is sized by that control and not held
    // to the 20 characters.
    for (QWidget* p = edit->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p))
            return;
    }
    // Number fields and short codes hold what their validator or length lets in.
    if (edit->validator() || edit->maxLength() < 20 || !edit->hasFrame())
        return;
    const QFontMetrics metrics(edit->font());
    // Measured in digits, with 12 pixels taken off for frame and padding: with digits 7 pixels
    // wide the field must be at least 152 wide.
    EXPECT_GE(edit->width() - 12, 20 * metrics.horizontalAdvance(QLatin1Char('0'))) << describe(edit, top);
}

// A control disabled on its own draws its text in another colour than it does enabled.
void checkDisabledLooksDisabled(QWidget* w, QWidget* top, bool wantsReason)
{
    // A control that is grey only because its parent is disabled is passed over. Enabling it would
    // have no effect while the parent stays disabled, so both grabs below would look alike.
    if (w->isEnabled() || !w->testAttribute(Qt::WA_Disabled) || (w->parentWidget() && !w->parentWidget()->isEnabled()))
        return;
    // Needs a control that draws text: in an empty field or an icon-only button there is no text
    // colour to compare.
    const bool shows = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                       (qobject_cast<QLineEdit*>(w) && !static_cast<QLineEdit*>(w)->text().isEmpty()) ||
                       (qobject_cast<QAbstractButton*>(w) && !static_cast<QAbstractButton*>(w)->text().isEmpty());
    if (!shows)
        return;
    if (wantsReason)
        EXPECT_FALSE(w->toolTip().isEmpty()) << "disabled without a reason: " << describe(w, top);
    // The control is grabbed disabled, enabled for a second grab and disabled again, so it ends in
    // the state it was found in. Its other settings stay untouched, so its text is the same in
    // both.
    const QImage off = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w->setEnabled(true);
    const QImage on = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w->setEnabled(false);
    const QColor offInk = inkColour(off, commonColour(off, off.rect()));
    const QColor onInk = inkColour(on, commonColour(on, on.rect()));
    // The two text colours must differ by more than 40 over the three channels: 13 steps in each
    // give 39 and fail, 14 give 42 and pass.
    EXPECT_GT(colourDistance(offInk, onInk), 40)
        << "disabled text " << offInk.name().toStdString() << ", enabled " << onInk.name().toStdString() << ": "
        << describe(w, top);
}

// The parts of a selected row that have no background of their own show the row's.
void checkSelectedRow(QWidget* row, QWidget* top, const QImage& picture)
{
    const QRect area(row->mapTo(top, QPoint(0, 0)), row->size());
    // Rectangles of the row's visible children, in the coordinates of `top`, so that pixels
    // covered by a child can be left out when the row's own colour is sought.
    QList<QRect> parts;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if (child->isVisible())
            parts.append(QRect(child->mapTo(top, QPoint(0, 0)), child->size()));
    }
    // The row's own colour: the most common one where no part lies, past its left edge line.
    QHash<QRgb, int> counts;
    // Leaves out the row's first and last pixel line as well as its left edge, so that border
    // lines do not enter the count.
    for (int y = area.top() + 1; y < area.bottom(); ++y) {
        for (int x = area.left() + 6; x < area.right(); ++x) {
            const QPoint at(x, y);
            if (picture.rect().contains(at) &&
                std::none_of(parts.cbegin(), parts.cend(), [&](const QRect& r) { return r.contains(at); }))
                ++counts[picture.pixel(at)];
        }
    }
    // A row covered completely by its parts, or lying outside the picture, shows no colour of its
    // own to compare with.
    if (counts.isEmpty())
        return;
    // Starts with whichever colour the hash yields first and moves to a more frequent one, so the
    // start does not affect the result unless two colours tie.
    QRgb rowColour = counts.cbegin().key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(rowColour))
            rowColour = it.key();
    }
    for (QWidget* child : row->findChildren<QWidget*>()) {
        const bool plain = qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) ||
                           qobject_cast<QLineEdit*>(child);
        // Parts with a background of their own: from their own style sheet, or from the theme (the
        // texture sets' eye buttons).
        const bool ownBackground = child->styleSheet().contains(QLatin1String("background")) ||
                                   child->objectName() == QLatin1String("setEye");
        // A part that is clipped is skipped, as the pixels in its rectangle may belong to
        // something else. Labels with a pixmap are skipped too, since their commonest colour is
        // the picture's.
        if (!child->isVisible() || !plain || ownBackground ||
            child->visibleRegion().boundingRect().size() != child->size() ||
            (qobject_cast<QLabel*>(child) && !static_cast<QLabel*>(child)->pixmap().isNull()))
            continue;
        const QRect shown(child->mapTo(top, QPoint(0, 0)), child->size());
        // Text and icons are expected to cover less of a part than its background does, so the
        // commonest colour is what lies behind them.
        const QColor behind = commonColour(picture, shown);
        // A distance of 12 allows about 4 steps per channel, which is less than the step between a
        // selected and a plain row should be.
        EXPECT_LE(colourDistance(behind, QColor::fromRgb(rowColour)), 12)
            << "a part of a selected row on " << behind.name().toStdString() << ", the row on "
            << QColor::fromRgb(rowColour).name().toStdString() << ": " << describe(child, top);
    }
}

// A combo's open list is dark through and through: no light bars above or below its entries.
void checkDarkList(QComboBox* combo, const QString& name)
{
    combo->showPopup();
    // The open list lives in a popup window of its own. Grabbing that window and not just the view
    // takes in the strips above and below the entries.
    QWidget* list = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QTest::qWait(100);
    const QImage picture = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
    combo->hidePopup();
    picture.save(QStringLiteral("%1/%2.png").arg(kPictures, name));
    // A pixel is light when all three channels are above 0xe0. The entries' text is counted like
    // the rest, so pure white letters would fail the check as well.
    int light = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            light += qRed(c) > 0xe0 && qGreen(c) > 0xe0 && qBlue(c) > 0xe0 ? 1 : 0;
        }
    }
    EXPECT_EQ(light, 0) << "light pixels in the list of " << describe(combo, combo->window());
}

// Every shown control of `top`, checked as above; `top` is grabbed and the picture saved as `name`.
void auditControls(QWidget* top, const QString& name, bool disabledWantsReason = false)
{
    SCOPED_TRACE(name.toStdString());
    // Rows rebuilt by the last click are laid out before they are looked at.
    for (int i = 0; i < 3; ++i) {
        // Laying out one widget can post new layout requests for others, so delivery and a short
        // wait are repeated three times. Without this the geometry could still be that of the rows
        // before the last change.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(20);
    }
    // One grab serves all the checks of the first loop, so they judge the same moment and the same
    // picture that is saved.
    const QImage picture = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(QDir().mkpath(kPictures));
    picture.save(QStringLiteral("%1/%2.png").arg(kPictures, name));
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Leaves out separate windows that are merely children, as they are not in this picture,
        // and the contents of item views. Scroll bars and splitter handles are drawn by the style
        // and have no text or icon to check.
        if (!w->isVisible() || w->isWindow() || w->window() != top->window() || insideItemView(w) ||
            qobject_cast<QScrollBar*>(w) || qobject_cast<QSplitterHandle*>(w))
            continue;
        // Controls scrolled out of sight are visible to Qt but have no pixels in the picture, so
        // the checks on drawn ink would fail on them.
        if (w->visibleRegion().isEmpty())
            continue;
        checkInsideParent(w, top);
        checkNotDrawnOver(w, top);
        checkWholeText(w, top);
        // A tool button set to text only keeps its icon without drawing it, so looking for that
        // icon would fail.
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->icon().isNull() &&
                                                             !(qobject_cast<QToolButton*>(w) &&
                                                               static_cast<QToolButton*>(w)->toolButtonStyle() ==
                                                                   Qt::ToolButtonTextOnly))
            checkWholeIcon(button, top, picture);
        // Picks buttons that draw an arrow and no icon: those with an arrow type, and the tool
        // buttons inside a tab bar, which scroll its tabs.
        if (auto* tool = qobject_cast<QToolButton*>(w);
            tool && (tool->arrowType() != Qt::NoArrow || qobject_cast<QTabBar*>(tool->parentWidget()))) {
            // One pixel is taken off on each side so that the button's border does not count as
            // part of the arrow.
            const QRect area = QRect(tool->mapTo(top, QPoint(0, 0)), tool->size()).adjusted(1, 1, -1, -1);
            const QRect ink = inkBoxBeyond(picture, area, commonColour(picture, area), 60);
            EXPECT_TRUE(ink.width() >= 5 && ink.height() >= 5) << "arrow drawn as a dot: " << describe(w, top);
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            checkFieldRoom(edit, top);
        // Selected rows are recognised by these two object names, so a selected row under another
        // name gets the other checks but not the one for its colours.
        if (w->objectName() == QLatin1String("rowSel") || w->objectName() == QLatin1String("entrySel"))
            checkSelectedRow(w, top, picture);
    }
    // Disabled controls are grabbed again one by one; the pictures above are done.
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->isVisible() && !w->isWindow() && !insideItemView(w) && !w->visibleRegion().isEmpty())
            checkDisabledLooksDisabled(w, top, disabledWantsReason);
    }
}

const std::pair<const char*, const char*> kWorkspaces[] = {{"Restore Default", "default"},
                                                          {"Side Columns", "side_columns"},
                                                          {"Right Stack", "right_stack"},
                                                          {"Bottom Shelf", "bottom_shelf"}};
// The smaller size comes first. Callers check that the window really took the size, since the
// docks' least sizes could force it larger.
const QSize kSizes[] = {QSize(1480, 900), QSize(1920, 1080)};

QString sizeName(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Each run of other characters becomes a single underscore, so "UV View" gives "uv_view" and a
// closing ellipsis leaves an underscore at the end.
QString fileName(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_")).toLower();
}

// The entry of the window's menu bar with this text, found through the menus.
QAction* menuEntry(QMainWindow& window, const QString& text)
{
    // The search covers submenus at any depth. The text must match exactly, including a closing
    // ellipsis character, and the first match wins. A miss records a failure and returns null.
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

// Holds what the workspace tests share: finding entries and buttons by their text, building a
// layer stack and walking through docks and selections. Row widgets are looked up again after
// clicks and not kept, because a click can rebuild them.
class WindowLookGlWidgetTest : public test::MaskEntryWindowTest
{
protected:
    WindowLookGlWidgetTest() : MaskEntryWindowTest(20000) {}

    QAction* workspaceEntry(const QString& text) const
    {
        for (QAction* action : windowProbe(window).workspaces().menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no workspace " << text.toStdString();
        return nullptr;
    }

    // The window is resized before the entry is triggered, so the workspace arranges its docks for
    // the new size. The wait runs the event loop so that layouts and repaints are done before
    // anything is grabbed.
    void showWorkspace(const char* entry, const QSize& size)
    {
        window->resize(size);
        workspaceEntry(QString::fromUtf8(entry))->trigger();
        QTest::qWait(150);
    }

    // The tooltip must match in full, shortcut included, so a changed tooltip shows up here as a
    // missing button.
    QToolButton* layersButton(const QString& tip)
    {
        for (QToolButton* button : layers().findChildren<QToolButton*>()) {
            if (button->toolTip() == tip)
                return button;
        }
        ADD_FAILURE() << "no layers button " << tip.toStdString();
        return nullptr;
    }

    // A quad of two sets whose first set holds a fill layer, a folder and "Layer 1" with a mask of
    // entries of each kind the mask's menu adds and an effect.
    void buildLayers()
    {
        ASSERT_TRUE(openQuad({"wood", "metal"}));
        test::openDock(*window, "Layers");
        layersButton(QStringLiteral("Add Fill layer"))->click();
        layersButton(QStringLiteral("New Folder (Ctrl+G)"))->click();
        // The two clicks changed the layer list, so rows from before are dropped first. Otherwise
        // the search by name could meet an outdated widget.
        test::dropOldRows();
        ClickableRow* row = test::rowNamed(layers(), QStringLiteral("Layer 1")).row;
        ASSERT_TRUE(row);
        // The press lands 2 pixels from the row's left edge, so that it meets the row itself and
        // not one of the parts on it. The mask's entries below press the mask instead.
        ASSERT_TRUE(test::rightPressChoosing(row, QStringLiteral("Add White Mask"), QPoint(2, row->height() / 2)));
        // The mask is found again for every entry, since the entry added before may have rebuilt
        // the row and left the earlier pointer invalid.
        for (const char* item : {"Add Generator/Curvature Wear", "Add Generator/Fill", "Color Selection",
                                 "Add Filter/Blur", "Add Paint"}) {
            const test::RowView view = test::rowNamed(layers(), QStringLiteral("Layer 1"));
            ASSERT_TRUE(view.mask) << item;
            ASSERT_TRUE(test::rightPressChoosing(view.mask, QString::fromUtf8(item))) << item;
        }
        // Looked up anew for the same reason: the row pointer from before the loop may no longer
        // be valid.
        row = test::rowNamed(layers(), QStringLiteral("Layer 1")).row;
        ASSERT_TRUE(test::rightPressChoosing(row, QStringLiteral("Add Effect/Levels"), QPoint(2, row->height() / 2)));
        ASSERT_TRUE(settle());
    }

    // The shown entry rows of the block of this object name, top first.
    QList<ClickableRow*> entryRows(const char* block)
    {
        test::dropOldRows();
        QList<ClickableRow*> rows;
        for (QFrame* frame : layers().findChildren<QFrame*>(QString::fromLatin1(block))) {
            for (ClickableRow* row : frame->findChildren<ClickableRow*>()) {
                if (row->isVisible())
                    rows.append(row);
            }
        }
        // findChildren returns rows in the order of the object tree. Sorting by their height on
        // the screen makes the index mean the same row after each rebuild.
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
            return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
        });
        return rows;
    }

    // Every layer row and every entry row in turn selected, with the Layers and Properties docks
    // audited each time.
    void auditEverySelection(const QString& where)
    {
        // Names are collected first and not row pointers, as each click below can rebuild the
        // list. This relies on the shown names being distinct.
        QStringList names;
        for (const test::RowView& view : test::shownRows(layers()))
            names.append(view.text());
        // Guards against a list that came up short, where the loop would pass after checking
        // hardly anything.
        ASSERT_GE(names.size(), 4);
        // Numbers the pictures across both loops. It goes up after the Properties picture, so the
        // two pictures of one selection share a number, starting with 0.
        int step = 0;
        for (const QString& name : names) {
            test::openDock(*window, "Layers");
            ClickableRow* row = test::rowNamed(layers(), name).row;
            ASSERT_TRUE(row) << name.toStdString();
            // A click 3 pixels from the left edge selects the row without pressing a button or
            // field on it.
            QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(3, row->height() / 2));
            test::dropOldRows();
            auditControls(&layers(), QStringLiteral("%1_layers_%2").arg(where).arg(step));
            auditControls(test::openDock(*window, "Properties"), QStringLiteral("%1_properties_%2").arg(where).arg(step++));
        }
        for (const char* block : {"maskSubStack", "effectSubStack"}) {
            test::openDock(*window, "Layers");
            // The layer shows one of its blocks at a time: the effect block only while an effect
            // was the last target.
            const int count = int(entryRows(block).size());
            if (block == std::string("maskSubStack"))
                ASSERT_GE(count, 1) << block;
            for (int i = 0; i < count; ++i) {
                test::openDock(*window, "Layers");
                // The rows are fetched again in each round and must be as many as before, or the
                // index would no longer walk through each of them once.
                const QList<ClickableRow*> rows = entryRows(block);
                ASSERT_EQ(rows.size(), count);
                // The click goes to the top edge of the entry, 3 pixels down, to stay clear of the
                // controls in its middle.
                QTest::mouseClick(rows[i], Qt::LeftButton, Qt::NoModifier, QPoint(rows[i]->width() / 2, 3));
                test::dropOldRows();
                QTest::qWait(30);
                auditControls(&layers(), QStringLiteral("%1_layers_%2").arg(where).arg(step));
                auditControls(test::openDock(*window, "Properties"),
                              QStringLiteral("%1_properties_%2").arg(where).arg(step++));
            }
        }
    }

    // Every dock of one workspace at both sizes: each opened by its Window menu entry and audited,
    // every shelf tab, and the Layers and Properties docks for every selection.
    void auditWorkspace(const char* entry, const char* name)
    {
        // The layers are built once and serve both sizes, so the second round checks the same
        // content in a larger window.
        buildLayers();
        for (const QSize size : kSizes) {
            SCOPED_TRACE(testing::Message() << entry << " at " << sizeName(size).toStdString());
            const QString where = QStringLiteral("look_%1_%2").arg(QString::fromUtf8(name), sizeName(size));
            showWorkspace(entry, size);
            // A dock whose least size does not fit would keep the window from taking this size,
            // and the pictures would then carry a wrong size in their names.
            ASSERT_EQ(window->size(), size);
            auditControls(window.get(), where + QStringLiteral("_window"));
            for (QDockWidget* dock : windowProbe(window).docks()->docks()) {
                const QString title = dock->windowTitle();
                auditControls(test::openDock(*window, title.toUtf8().constData()),
                              QStringLiteral("%1_dock_%2").arg(where, fileName(title)));
                // A main window grows when an opened dock needs more than it can give. Checking
                // after each dock names the one that caused it.
                EXPECT_EQ(window->size(), size) << "the window grew for " << title.toStdString();
            }
            ShelfPanel& shelf = *windowProbe(window).shelf();
            QDockWidget* shelfDock = test::openDock(*window, "Shelf");
            for (int tab = 0; tab < shelf.tabs()->count(); ++tab) {
                QTabBar* bar = shelf.tabs()->tabBar();
                // A tab scrolled out of the bar cannot be clicked, so it is made current directly.
                // Tabs in view get a real click, which also tests that the click reaches them.
                if (!bar->tabRect(tab).intersects(bar->rect()))
                    shelf.tabs()->setCurrentIndex(tab);
                else
                    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(tab).center());
                ASSERT_EQ(shelf.tabs()->currentIndex(), tab);
                auditControls(shelfDock, QStringLiteral("%1_shelf_%2").arg(where, fileName(shelf.tabs()->tabText(tab))));
            }
            auditEverySelection(where);
            EXPECT_EQ(window->size(), size) << "the window grew past its size";
        }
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
            // The picture is of the whole window, so tab and label positions below are mapped to
            // the window before they are used in it.
            const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            picture.save(QStringLiteral("%1/workspace_%2_%3x%4.png").arg(kPictures, QString::fromUtf8(name)).arg(size.width()).arg(size.height()));

            // Each open dock shows its title once: on its tab or on its caption.
            QList<QTabBar*> bars;
            // The tab bars for docks that share a place are direct children of the main window.
            // Looking no deeper leaves out tab bars inside the docks, such as the shelf's.
            for (QTabBar* bar : window->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
                if (bar->isVisible())
                    bars.append(bar);
            }
            for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
                if (dock->isHidden() || dock->isFloating())
                    continue;
                // Counts both places a title can appear. A tabbed dock without a caption gives 1 +
                // 0, a lone dock with one gives 0 + 1. A result of 2 means the title is doubled, 0
                // that it is missing.
                int shown = 0;
                for (QTabBar* bar : bars) {
                    for (int i = 0; i < bar->count(); ++i)
                        shown += bar->tabText(i) == dock->windowTitle() ? 1 : 0;
                }
                QWidget* caption = dock->titleBarWidget();
                // A title bar widget without height shows nothing, so it does not count as a
                // caption.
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
                    // The tab's background is read one pixel in from its corner, clear of the
                    // outermost edge and of the text.
                    const QColor background = picture.pixelColor(tab.topLeft() + QPoint(1, 1));
                    // inkBox answers relative to the tab, so its box is moved back to the tab's
                    // place in the window before the ink is cut out.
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
        // Docks this workspace keeps closed are opened through their own toggle action, so that
        // their labels are checked as well.
        if (dock->isHidden())
            dock->toggleViewAction()->trigger();
        dock->raise();
        QTest::qWait(50);
        expectReadableLabels(dock, dock->grab().toImage().convertToFormat(QImage::Format_RGB32));
        // A dock that opened as a floating window is closed again, so that it does not stay in the
        // way of the next ones.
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
        // The answers are set up before the menu entry is triggered, since a modal box runs its
        // own event loop and trigger returns only once the box has closed.
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            QTest::qWait(100);
            box->grab().save(kPictures + QStringLiteral("/about_box.png"));
            // This is the object name Qt itself gives to the text label of a message box.
            auto* body = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(body, nullptr);
            // Without a link in the text, the colour check below would pass on a palette colour
            // that nobody sees.
            ASSERT_TRUE(body->text().contains(QStringLiteral("<a ")));
            const QImage picture = box->grab().toImage();
            const QColor behind = commonColour(picture, QRect(body->mapTo(box, QPoint(0, 0)), body->size()));
            // Links in rich text are drawn in the palette's link colour and not in the label's
            // text colour, so expectReadableLabels would not notice a faint one.
            EXPECT_GE(contrast(body->palette().color(QPalette::Link), behind), 4.5)
                << body->palette().color(QPalette::Link).name().toStdString() << " on " << behind.name().toStdString();
            box->accept();
        });
        // The About entry is found by its place as the last one of the menu, so an entry added
        // after it would be triggered in its stead.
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
            // The buttons are child widgets only in Qt's own file dialog. A native one of the
            // platform would have none, and the count below would fail.
            for (QToolButton* button : files->findChildren<QToolButton*>()) {
                if (!button->isVisible() || button->icon().isNull())
                    continue;
                ++buttons;
                const QRect area(button->mapTo(files, QPoint(0, 0)), button->size());
                // Two pixels are cut off on each side to leave out the button's frame, while the
                // background is still taken from the whole button.
                const QRect ink = inkBox(picture, area.adjusted(2, 2, -2, -2), commonColour(picture, area));
                EXPECT_GE(ink.width(), 12) << button->objectName().toStdString();
                EXPECT_GE(ink.height(), 12) << button->objectName().toStdString();
            }
            EXPECT_GE(buttons, 6);
            files->reject();
        });
        windowProbe(window).files().onOpenProject();
        EXPECT_TRUE(answers.allAnswered());
    }
}

// Each workspace has a test of its own, so each starts with a fresh window and layer stack, and a
// failure in one does not stop the others.
TEST_F(WindowLookGlWidgetTest, EveryDockOfTheDefaultWorkspaceShowsWholeControls)
{
    auditWorkspace("Restore Default", "default");
}

TEST_F(WindowLookGlWidgetTest, EveryDockOfSideColumnsShowsWholeControls)
{
    auditWorkspace("Side Columns", "side_columns");
}

TEST_F(WindowLookGlWidgetTest, EveryDockOfRightStackShowsWholeControls)
{
    auditWorkspace("Right Stack", "right_stack");
}

TEST_F(WindowLookGlWidgetTest, EveryDockOfBottomShelfShowsWholeControls)
{
    auditWorkspace("Bottom Shelf", "bottom_shelf");
}

TEST_F(WindowLookGlWidgetTest, TheBakeExportAndLiveLinkWindowsShowWholeControls)
{
    ASSERT_TRUE(openQuad({"wood", "metal"}));
    for (const QSize size : kSizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showWorkspace("Restore Default", size);
        const QString where = QStringLiteral("look_%1").arg(sizeName(size));

        // This window does not block: trigger returns while it is open, so it can be clicked and
        // audited from here, unlike the modal dialogs that need prepared answers.
        menuEntry(*window, QStringLiteral("Bake Mesh Maps…"))->trigger();
        BakeDialog* bake = windowProbe(window).bakeWindow();
        ASSERT_TRUE(bake && QTest::qWaitForWindowExposed(bake));
        auto* maps = bake->findChild<QListWidget*>(QStringLiteral("bakeMapList"));
        ASSERT_TRUE(maps);
        for (int row = 0; row < maps->count(); ++row) {
            QTest::mouseClick(maps->viewport(), Qt::LeftButton, Qt::NoModifier,
                              maps->visualItemRect(maps->item(row)).topLeft() + QPoint(30, 4));
            // Makes sure the click chose this row, or the same page would be audited again under
            // another number.
            ASSERT_EQ(maps->currentRow(), row);
            // The last argument asks every control that is disabled on its own, and shows text,
            // for a tooltip. The other windows are audited without that demand.
            auditControls(bake, QStringLiteral("%1_bake_page_%2").arg(where).arg(row), true);
        }
        bake->close();

        menuEntry(*window, QStringLiteral("Export Textures…"))->trigger();
        ExportDialog* exporter = windowProbe(window).exportWindow();
        ASSERT_TRUE(exporter && QTest::qWaitForWindowExposed(exporter));
        QTabWidget* tabs = exporter->widgets().tabs;
        for (int tab = 0; tab < tabs->count(); ++tab) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(tab).center());
            ASSERT_EQ(tabs->currentIndex(), tab);
            auditControls(exporter, QStringLiteral("%1_export_%2").arg(where, fileName(tabs->tabText(tab))));
        }
        // The list is opened on whichever tab was audited last, so the popup comes from the
        // exporter window while it is still shown.
        checkDarkList(exporter->widgets().resolution, where + QStringLiteral("_export_resolution_list"));
        exporter->close();

        menuEntry(*window, QStringLiteral("Tessalink…"))->trigger();
        link::TessalinkWindow* linkWindow = window->tessalinkWindow();
        ASSERT_TRUE(linkWindow && QTest::qWaitForWindowExposed(linkWindow));
        tabs = linkWindow->widgets().tabs;
        for (int tab = 0; tab < tabs->count(); ++tab) {
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(tab).center());
            ASSERT_EQ(tabs->currentIndex(), tab);
            auditControls(linkWindow, QStringLiteral("%1_link_%2").arg(where, fileName(tabs->tabText(tab))));
        }
        linkWindow->close();
    }
}

TEST_F(WindowLookGlWidgetTest, PreferencesNewProjectAndTheTemplateManagerShowWholeControls)
{
    for (const QSize size : kSizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        window->resize(size);
        const QString where = QStringLiteral("look_%1").arg(sizeName(size));
        {
            // Prepared in a block of its own for each dialog, so one set of answers is finished
            // before the next one starts.
            test::ModalAnswers answers(window.get());
            answers.expect<PreferencesDialog>([&](PreferencesDialog* dialog) {
                auditControls(dialog, where + QStringLiteral("_preferences"));
                dialog->reject();
            });
            menuEntry(*window, QStringLiteral("Preferences…"))->trigger();
            EXPECT_TRUE(answers.allAnswered());
        }
        {
            test::ModalAnswers answers(window.get());
            // Lets the second answer reach the first dialog, which stays open beneath the manager.
            // The pointer turns null by itself if that dialog is destroyed.
            QPointer<NewProjectDialog> newProject;
            answers.expect<NewProjectDialog>([&](NewProjectDialog* dialog) {
                newProject = dialog;
                auditControls(dialog, where + QStringLiteral("_new_project"));
                // The manager opens from the dialog's own loop once this answer is over.
                QTimer::singleShot(0, dialog, [dialog] { test::findButton(dialog, QStringLiteral("Manage…"))->click(); });
            });
            answers.expect<ProjectTemplateManagerDialog>([&](ProjectTemplateManagerDialog* dialog) {
                auditControls(dialog, where + QStringLiteral("_template_manager"));
                dialog->reject();
                // The first dialog is closed from a zero timer, after this answer is over and the
                // manager's own loop can end. The lambda refers to the local pointer, which still
                // exists because the menu entry's trigger below returns only when the dialogs have
                // closed.
                QTimer::singleShot(0, newProject.data(), [&] { newProject->reject(); });
            });
            menuEntry(*window, QStringLiteral("New Project…"))->trigger();
            // Both dialogs must have come up: if the manager never opened, its answer would stay
            // unused and this would fail.
            EXPECT_TRUE(answers.allAnswered());
        }
    }
}

} // namespace
