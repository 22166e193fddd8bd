#pragma once

#include <QDir>
#include <QImage>

// Writes one icon as a PNG file into `dir`; false after a message when it cannot.
bool saveIcon(const QImage& image, const QDir& dir, const char* name);

// Writes the layers panel's toolbar and row icons into `dir`; false after a message when one
// cannot be written.
bool saveLayerPanelIcons(const QDir& dir);
