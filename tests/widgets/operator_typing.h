#ifndef KRV_TEST_OPERATOR_TYPING_H
#define KRV_TEST_OPERATOR_TYPING_H

// An operator at the panel: focuses a field, replaces its text and presses Return.

#include <QString>
#include <QTest>
#include <QWidget>

#include "qt_test_support.h"

namespace krvtest {

inline bool focus(QWidget& w)
{
    w.setFocus(Qt::TabFocusReason);
    return wait_until([&] { return w.hasFocus(); });
}

inline void type_and_return(QWidget& w, const QString& text)
{
    QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&w, text);
    QTest::keyClick(&w, Qt::Key_Return);
}

} // namespace krvtest

#endif
