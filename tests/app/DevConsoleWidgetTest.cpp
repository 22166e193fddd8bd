/*
 * Feeds lines straight into a dev console through log() and reads them back from the text view
 * inside it, so what is checked is the text a user would see.
 */
#include "app/DevConsole.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QPlainTextEdit* textViewOf(tsln::DevConsole& console)
{
    return console.findChild<QPlainTextEdit*>();
}

TEST(DevConsoleWidgetTest, ShowsMarkupLiterallyWithTheLevelTag)
{
    tsln::DevConsole console;
    EXPECT_EQ(console.windowTitle(), QStringLiteral("Dev Console"));
    console.log(QtWarningMsg, QStringLiteral("<b>bold</b> & <i>"));
    console.log(7, QStringLiteral("odd level"));
    const QString text = textViewOf(console)->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("WRN <b>bold</b> & <i>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("??? odd level"))) << text.toStdString();
    EXPECT_TRUE(textViewOf(console)->isReadOnly());

    console.findChild<QToolButton*>()->click();
    EXPECT_TRUE(textViewOf(console)->toPlainText().isEmpty());
}

TEST(DevConsoleWidgetTest, KeepsTheNewestFiveThousandLines)
{
    tsln::DevConsole console;
    for (int i = 0; i < tsln::DevConsole::kMaxLines + 3; ++i)
        console.log(QtDebugMsg, QStringLiteral("line %1").arg(i));
    QPlainTextEdit* view = textViewOf(console);
    EXPECT_EQ(view->document()->blockCount(), tsln::DevConsole::kMaxLines);
    EXPECT_TRUE(view->document()->firstBlock().text().endsWith(QStringLiteral("DBG line 3")));
    EXPECT_TRUE(view->document()->lastBlock().text().endsWith(QStringLiteral("DBG line 5002")));
}

} // namespace
