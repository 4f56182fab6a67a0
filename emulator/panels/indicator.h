// A small indicator lamp drawn as a radio button that the user cannot toggle: only the window
// sets its check. Its object name comes from its control id ("c1374").
#pragma once

#include <QRadioButton>
#include <QString>

inline QRadioButton* make_indicator(QWidget* parent, int id, const QString& text) {
    auto* indicator = new QRadioButton(text, parent);
    indicator->setObjectName(QStringLiteral("c%1").arg(id));
    indicator->setAutoExclusive(false);
    indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator->setFocusPolicy(Qt::NoFocus);
    return indicator;
}
