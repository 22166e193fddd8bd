#pragma once

// Driving a shown 3D view in GL widget tests: synchronous frames and synthesised mouse events, with the
// camera looking straight at the flat fixtures whose UV equals their (x, y).
#include "session/DocumentSession.h"
#include "support/SessionProbe.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tsln::test::events {

// The step of the session's work that its scheduler asked the event loop for (the frames leave
// replays, bakes and composites to such steps), run now; false when none was asked for.
inline bool workStep(Viewport3D& v)
{
    return SessionProbe(v.session()).runPendingStep();
}

// One frame, the step of the work it asked for, then what both posted.
inline void frame(Viewport3D& v)
{
    v.grabFramebuffer();
    workStep(v);
    QCoreApplication::sendPostedEvents();
}

// Shows a side x side view (64 unless told) of the mesh seen head-on and runs its first frame.
inline void openHeadOn(Viewport3D& v, Project* project, std::shared_ptr<const Mesh> mesh, int side = 64)
{
    v.session().setProject(project);
    v.setMesh(std::move(mesh));
    v.resize(side, side);
    v.camera().setYawPitch(0.0f, 0.0f);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    frame(v);
    ASSERT_NE(v.session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
}

// The widget point of the surface point (u, w, 0).
inline QPointF at(Viewport3D& v, float u, float w)
{
    return worldToScreen(&v, QVector3D(u, w, 0.0f));
}

inline void mouse(Viewport3D& v, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent event(type, pos, v.mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(&v, &event);
}

inline void press(Viewport3D& v, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    mouse(v, QEvent::MouseButtonPress, pos, button, button, mods);
}

inline void release(Viewport3D& v, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    mouse(v, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, mods);
}

// Press, `steps` moves along the straight path, release.
inline void drag(Viewport3D& v, QPointF from, QPointF to, int steps = 12, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    press(v, from, button, mods);
    for (int i = 1; i <= steps; ++i)
        mouse(v, QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, button, mods);
    release(v, to, button, mods);
}

} // namespace tsln::test::events
