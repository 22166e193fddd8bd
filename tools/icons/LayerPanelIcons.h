#pragma once

#include <QDir>

// Writes the layers panel's toolbar and row icons into `dir`; false after a message when one
// cannot be written.
bool saveLayerPanelIcons(const QDir& dir);
