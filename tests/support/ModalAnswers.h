#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class QFileDialog;
class QPushButton;

namespace tsln::test {

// Answers the modal windows a test expects, in order: each handler runs, from inside that window's
// own event loop, once the next active modal window is of the handler's type and was not answered
// yet. Nothing is ever skipped by the code under test. Any other modal window (except `home`, the
// window under test) is closed and its title recorded, so a wrong box fails the test instead of
// hanging it.
class ModalAnswers : public QObject
{
public:
    explicit ModalAnswers(QWidget* home = nullptr);
    ~ModalAnswers() override;

    template <typename W>
    void expect(std::function<void(W*)> handler)
    {
        pending.push_back([handler](QWidget* w) {
            auto* typed = qobject_cast<W*>(w);
            if (!typed)
                return false;
            handler(typed);
            return true;
        });
    }
    bool allAnswered() const { return pending.empty(); }
    int answered() const { return answeredCount; }
    const QStringList& unexpected() const { return unexpectedTitles; }

private:
    void poll();

    QTimer timer;
    std::deque<std::function<bool(QWidget*)>> pending;
    int answeredCount = 0;
    QPointer<QWidget> home;
    QStringList unexpectedTitles;
};

// The push button of `parent` with exactly this text; null (and a test failure) when there is none.
QPushButton* findButton(const QWidget* parent, const QString& text);

// Types `path` into a file dialog's name field and accepts the dialog.
void typeIntoFileDialog(QFileDialog* files, const QString& path);

} // namespace tsln::test
