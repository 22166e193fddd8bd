#pragma once

// The application's theme in the look tests of the docks, applied as the main window applies it, and
// what those tests read from the docks' pixels. Only the widget test binary knows the theme's file.
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tsln::test {

// The theme applied to the whole application for the life of the guard.
struct DockThemeApplied
{
    DockThemeApplied()
    {
        QFile file(QStringLiteral(TSLN_THEME_FILE));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    ~DockThemeApplied() { qApp->setStyleSheet(QString()); }
};

// The shown widgets under `root` (itself included) that carry a style sheet of their own, by class
// and object name.
inline std::string widgetsWithOwnSheets(const QWidget& root)
{
    std::string found;
    QList<const QWidget*> all{&root};
    for (const QWidget* w : root.findChildren<QWidget*>())
        all.append(w);
    for (const QWidget* w : all) {
        if (w->isVisibleTo(&root) && !w->styleSheet().isEmpty())
            found += std::string(w->metaObject()->className()) + "#" + w->objectName().toStdString() + " ";
    }
    return found;
}

// Whether a widget's own picture holds a pixel of about `colour`: the ink of a text drawn in it.
inline bool showsInk(QWidget& w, const QColor& colour)
{
    QApplication::processEvents();
    const QImage image = w.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                12)
                return true;
        }
    }
    return false;
}

inline std::string rgbAt(QWidget& w, int x, int y)
{
    QApplication::processEvents();
    return w.grab().toImage().pixelColor(x, y).name().toStdString();
}

} // namespace tsln::test
