/*
 * Selects every set and sends by real mouse clicks; a failed assertion returns only from the
 * helper, so the calling test runs on unless it checks.
 */
#pragma once

#include "link/ui/TessalinkWindow.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tsln::test {

// Clicks "All" in the live-link window's set list, then Send.
inline void sendEverySet(link::TessalinkWindow& linkWindow)
{
    QToolButton* all = nullptr;
    for (QToolButton* button : linkWindow.findChildren<QToolButton*>()) {
        if (button->text() == "All")
            all = button;
    }
    ASSERT_TRUE(all);
    QTest::mouseClick(all, Qt::LeftButton);
    QPushButton* send = linkWindow.widgets().sendButton;
    // A disabled button ignores clicks, so without this nothing would be sent, unnoticed here.
    ASSERT_TRUE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
}

} // namespace tsln::test
