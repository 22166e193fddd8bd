#pragma once

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "support/QStringPrinter.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tsln::test {

// One unit quad per name, side by side along x, each its own named sub-mesh of material 0.
std::shared_ptr<Mesh> namedParts(const std::vector<std::string>& names);

// The same parts as an OBJ file, one object per name ("o name"), shifted by `z`.
QByteArray namedPartsObj(const std::vector<std::string>& names, float z = 0.0f);

// A project with one texture set per name, each with a BaseColor channel at `resolution`.
std::unique_ptr<Project> projectWithSets(const std::vector<std::string>& names, int resolution = 16);

// The child of `parent` with this object name; null (and a test failure) when there is none.
template <typename T>
T* child(const QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no child named " << name;
    return found;
}

} // namespace tsln::test
