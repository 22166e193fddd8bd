/*
 * Progress signals replace m_text, and both they and an emptied bar lead to showIfFree, which
 * compares the bar's current message with m_shown to tell its own text from another's.
 */
#include "LongWorkStatus.h"

#include "panels/PanelContext.h"
#include "session/LongWorkNotice.h"

#include <QStatusBar>

namespace tsln {

LongWorkStatus::LongWorkStatus(QStatusBar* bar, PanelContext& context, QObject* parent)
    : QObject(parent), m_bar(bar)
{
    if (!bar)
        return;
    connect(&context, &PanelContext::longWorkProgress, this, &LongWorkStatus::onProgress);
    connect(&context, &PanelContext::longWorkEnded, this, &LongWorkStatus::onEnded);
    // A message that times out leaves the bar to the work.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty())
            showIfFree();
    });
}

void LongWorkStatus::onProgress(int kind, qint64 done, qint64 total)
{
    m_text = longWorkNotice(kind, done, total);
    showIfFree();
}

void LongWorkStatus::onEnded()
{
    // Cleared before the bar is: clearMessage emits messageChanged with an empty text, and
    // showIfFree would put the ended work's message straight back.
    m_text.clear();
    if (m_bar && !m_shown.isEmpty() && m_bar->currentMessage() == m_shown)
        m_bar->clearMessage();
    m_shown.clear();
}

void LongWorkStatus::showIfFree()
{
    if (!m_bar || m_text.isEmpty())
        return;
    const QString current = m_bar->currentMessage();
    // An older progress text equals m_shown and may be replaced; a different message stays, and
    // m_text waits until the bar empties.
    if (!current.isEmpty() && current != m_shown)
        return;
    if (current == m_text)
        return;
    m_shown = m_text;
    m_bar->showMessage(m_text);
}

} // namespace tsln
