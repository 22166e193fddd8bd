#include "support/ModalAnswers.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVariant>

#include <gtest/gtest.h>

namespace tsln::test {

ModalAnswers::ModalAnswers(QWidget* homeWidget) : home(homeWidget)
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalAnswers::poll);
    timer.start();
}

ModalAnswers::~ModalAnswers() = default;

void ModalAnswers::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == home || modal->property("tslnTestAnswered").toBool())
        return;
    // Answered once active, as a user would: keys and focus changes reach an active window only.
    // Tests run side by side on one X display, and a window of another test process may hold the
    // X keyboard focus for good; the modal window is made Qt's active one, as a click on it would.
    if (!modal->isActiveWindow())
        QApplication::setActiveWindow(modal);
    if (!modal->isActiveWindow())
        return;
    // A progress indicator asks nothing; it goes away when its work is done.
    if (qobject_cast<QProgressDialog*>(modal))
        return;
    // Marked first: a handler may open the next modal window from inside its call.
    modal->setProperty("tslnTestAnswered", true);
    if (!pending.empty()) {
        // Taken off first, so a modal window the handler opens meets the next handler.
        auto handler = std::move(pending.front());
        pending.pop_front();
        if (handler(modal)) {
            ++answeredCount;
            return;
        }
        pending.push_front(std::move(handler));
    }
    unexpectedTitles.append(modal->windowTitle());
    modal->close();
}

QPushButton* findButton(const QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void typeIntoFileDialog(QFileDialog* files, const QString& path)
{
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(path);
    static_cast<QDialog*>(files)->accept();
}

} // namespace tsln::test
