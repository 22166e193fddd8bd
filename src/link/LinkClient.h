#pragma once

#include <QString>

namespace tsln::link {

// One registered add-on. Its port is its identity and never 0; name, target and engine are the add-on's
// own text (cleaned of control characters and cut short), to be shown as plain text only.
struct LinkClient
{
    quint16 port = 0;
    QString name;
    QString target;
    QString engine;
};

} // namespace tsln::link
