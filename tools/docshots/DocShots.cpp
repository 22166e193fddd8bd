// Makes the user guide's screenshots with the real main window: a new project from a generated
// mesh, baked mesh maps, a fill layer with a generated mask, painted strokes in the 3D and UV views,
// a smart material on the shelf, and the export and live-link windows. Run it under an X server
// with OpenGL 4.5 (scripts/docshots.sh does):
//   tsln_docshots <folder for the PNG files>
// Settings, library and work files go to a neutral home made for the run, never to the user's own.
#include "app/AppStartup.h"
#include "app/DockManager.h"
#include "app/MainWindow.h"
#include "app/NewProjectDialog.h"
#include "commands/ValueCommands.h"
#include "model/BakedMap.h"
#include "model/Channel.h"
#include "model/Project.h"
#include "panels/LayerMenuSeams.h"
#include "panels/LayersPanel.h"
#include "panels/PanelContext.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "shelf/AssetLibrary.h"
#include "shelf/ui/ShelfPanel.h"
#include "viewport/OrbitCamera.h"
#include "viewport/ScreenRays.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"
#include "viewport/stroke/UvPlacement.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using namespace tsln;

// Drives one real main window through a fixed sequence and grabs its widgets into PNG files on the
// way. main points the environment at the run's home and gives runTessaline a callback that queues
// run on the event loop. The steps in run build on each other: the mesh's two names are looked up
// as texture sets, the bake comes before the Curvature Wear masks, and the worn layer's id is kept
// for the smart material. After steps that give the renderer work, settle draws frames until it is
// idle. A failed step prints its reason through fail and ends the run, while a failed picture only
// clears the flag in Shots.
constexpr float kPi = std::numbers::pi_v<float>;

// ---- The mesh: a rounded box with a ring handle on top, one material each ----------------------

struct ObjWriter
{
    QByteArray text;
    // Runs on across both objects, because OBJ indices count through the whole file and do not
    // restart at an "o" line.
    int count = 0;

    // Each call adds one position, one texture coordinate and one normal, so the three lists grow
    // in step and a single number addresses all of them. The returned index starts at 1, as OBJ
    // requires.
    int vertex(const QVector3D& p, const QVector3D& n, float u, float v)
    {
        text += QByteArray("v ") + QByteArray::number(p.x(), 'g', 7) + ' ' + QByteArray::number(p.y(), 'g', 7) + ' ' +
                QByteArray::number(p.z(), 'g', 7) + '\n';
        text += QByteArray("vt ") + QByteArray::number(u, 'g', 7) + ' ' + QByteArray::number(v, 'g', 7) + '\n';
        text += QByteArray("vn ") + QByteArray::number(n.x(), 'g', 7) + ' ' + QByteArray::number(n.y(), 'g', 7) + ' ' +
                QByteArray::number(n.z(), 'g', 7) + '\n';
        return ++count;
    }
    void triangle(int a, int b, int c)
    {
        // An OBJ corner is position/texture/normal; index 5 becomes "5/5/5".
        const auto corner = [](int i) {
            const QByteArray n = QByteArray::number(i);
            return n + '/' + n + '/' + n;
        };
        text += "f " + corner(a) + ' ' + corner(b) + ' ' + corner(c) + '\n';
    }
    // A grid of (columns + 1) x (rows + 1) vertices from `at(i, j)`, two triangles per cell.
    void grid(int columns, int rows, const std::function<int(int, int)>& at)
    {
        // Filled row by row, with i running fastest, and the lookup below depends on that order.
        // With 40 columns a row holds 41 vertices, so (2, 1) is found at 1 * 41 + 2 = 43.
        std::vector<int> ids;
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i)
                ids.push_back(at(i, j));
        const auto id = [&](int i, int j) { return ids[size_t(j * (columns + 1) + i)]; };
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) {
                // Both triangles turn from the i direction towards the j direction, so the front
                // side is where i cross j points. The callers lay out their vertices so that this
                // is outwards.
                triangle(id(i, j), id(i + 1, j), id(i + 1, j + 1));
                triangle(id(i, j), id(i + 1, j + 1), id(i, j + 1));
            }
    }
};

// A box of half-size 1 with edges rounded by `radius`; each face fills one cell of a 3 x 2 UV grid.
void addRoundedBox(ObjWriter& obj, float radius, int steps)
{
    struct Face
    {
        // For each face right cross up equals normal, which keeps the winding from grid facing
        // outwards. The position in the table also picks the UV cell, so reordering the faces
        // moves them in the texture.
        QVector3D normal, right, up;
    };
    const Face faces[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    // Half-size of a smaller cube inside the box, 0.9 for a radius of 0.1. Each surface point lies
    // exactly one radius away from it, which makes the flat faces and the round edges with one
    // formula.
    const float inner = 1.0f - radius;
    for (int f = 0; f < 6; ++f) {
        const Face& face = faces[f];
        // Column and row of the face's cell: face 4, the top, gives column 1 and row 1, so its
        // corner is at (0.333, 0.5).
        const float cellU = float(f % 3) / 3.0f, cellV = float(f / 3) / 2.0f;
        const float pad = 0.02f;
        obj.grid(steps, steps, [&](int i, int j) {
            const float s = float(i) / float(steps) * 2.0f - 1.0f;
            const float t = float(j) / float(steps) * 2.0f - 1.0f;
            const QVector3D onCube = face.normal + face.right * s + face.up * t;
            // The nearest point of the inner cube. In the middle of a face only the coordinate
            // along the normal is clamped, so the normal stays straight; near an edge two are.
            // With radius 0.1, (1, 0, 1) clamps to (0.9, 0, 0.9), its normal is (0.707, 0, 0.707),
            // and the vertex lands at about (0.971, 0, 0.971).
            const QVector3D core(std::clamp(onCube.x(), -inner, inner), std::clamp(onCube.y(), -inner, inner),
                                 std::clamp(onCube.z(), -inner, inner));
            const QVector3D normal = (onCube - core).normalized();
            // Maps s from -1..1 into the cell less its padding: for face 0, u runs from 0.02 to
            // 0.313 and v from 0.02 to 0.48. Neighbouring faces thus stay 0.04 apart.
            const float u = cellU + pad + (s * 0.5f + 0.5f) * (1.0f / 3.0f - 2.0f * pad);
            const float v = cellV + pad + (t * 0.5f + 0.5f) * (0.5f - 2.0f * pad);
            return obj.vertex(core + normal * radius, normal, u, v);
        });
    }
}

// A ring standing in the XY plane above the box, sunk a little into its top.
void addRing(ObjWriter& obj, const QVector3D& centre, float major, float minor, int around, int across)
{
    // The first and last columns and rows share positions but not texture coordinates: u reaches 1
    // at the seam instead of jumping back to 0 inside a cell. The ring takes the whole UV square,
    // which works because it has its own material.
    obj.grid(around, across, [&](int i, int j) {
        const float a = 2.0f * kPi * float(i) / float(around);
        const float b = 2.0f * kPi * float(j) / float(across);
        const QVector3D spoke(std::cos(a), std::sin(a), 0.0f);
        const QVector3D normal = spoke * std::cos(b) + QVector3D(0, 0, 1) * std::sin(b);
        return obj.vertex(centre + spoke * major + normal * minor, normal, float(i) / float(around),
                          float(j) / float(across));
    });
}

bool writeDocMesh(const QString& folder, QString& objPath)
{
    ObjWriter obj;
    obj.text = "mtllib crate.mtl\no Crate\nusemtl Crate\n";
    // 40 steps over a width of 2 put grid points 0.05 apart before rounding, so the 0.1 radius
    // gets two cells on each side of an edge.
    addRoundedBox(obj, 0.1f, 40);
    obj.text += "o Handle\nusemtl Handle\n";
    // The ring's lowest point is at 1.55 - 0.62 - 0.16 = 0.77, below the box's top at 1.0, so the
    // two meshes overlap and show no gap.
    addRing(obj, QVector3D(0.0f, 1.55f, 0.0f), 0.62f, 0.16f, 64, 16);
    QFile mtl(QDir(folder).filePath(QStringLiteral("crate.mtl")));
    if (!mtl.open(QIODevice::WriteOnly) || mtl.write("newmtl Crate\nKd 0.8 0.8 0.8\nnewmtl Handle\nKd 0.8 0.8 0.8\n") < 0)
        return false;
    objPath = QDir(folder).filePath(QStringLiteral("crate.obj"));
    QFile file(objPath);
    // A short write counts as a failure. Both QFile objects close when they go out of scope, so
    // the files are complete before the caller imports the mesh.
    return file.open(QIODevice::WriteOnly) && file.write(obj.text) == obj.text.size();
}

// ---- Waiting and input -----------------------------------------------------------------------

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0. Events are processed while waiting, so timers, paints and queued calls go on
    // running and may change what `done` looks at.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The condition never holds, so this lasts the full time. Unlike a plain sleep it keeps the event
// loop turning, which layouts and repaints need before a picture.
void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// Makes the 3D view draw at once rather than at its next paint event; the grabbed image itself is
// thrown away. The events posted meanwhile are then delivered before the caller looks at any
// state.
void frame(MainWindow& window)
{
    window.view3d()->grabFramebuffer();
    QCoreApplication::sendPostedEvents();
}

// Frames until the renderer has nothing left to replay, upload or drain.
bool settle(MainWindow& window)
{
    // The limit is a number of frames, not a time. False means either that there is no renderer or
    // that work was still pending after 400 frames.
    for (int i = 0; i < 400; ++i) {
        frame(window);
        QCoreApplication::processEvents();
        const render::Renderer* renderer = window.view3d()->session().renderer();
        if (!renderer)
            return false;
        const render::Renderer::PendingReplays replays = renderer->pendingReplays();
        if (!replays.full && replays.layers.empty() && window.view3d()->session().pendingUploads().empty() &&
            !window.isLoadDraining() && window.view3d()->session().bakeRunOver()) {
            // One more frame, drawn with nothing pending, so the view shows the finished state.
            frame(window);
            return true;
        }
    }
    return false;
}

// `button` is the one that caused the event and `held` the ones down after it: a press has the
// left button in both, a move only in `held`, a release only in `button`. sendEvent is
// synchronous, so the widget has handled the event on return.
void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A left-button stroke through `points`, with moves every few pixels, as a hand would make it.
void dragThrough(QWidget* target, const std::vector<QPointF>& points, const std::function<void()>& betweenMoves)
{
    // `points` must not be empty, as its first and last entries place the press and the release.
    sendMouse(target, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t k = 1; k < points.size(); ++k) {
        const QPointF from = points[k - 1], to = points[k];
        // About one move per 4 pixels: a segment of 100 pixels gets 25. The minimum of 2 keeps
        // very short segments from being skipped.
        const int steps = std::max(2, int(QLineF(from, to).length() / 4.0));
        for (int s = 1; s <= steps; ++s) {
            sendMouse(target, QEvent::MouseMove, from + (to - from) * (double(s) / steps), Qt::NoButton,
                      Qt::LeftButton);
            // The count starts again with each segment, so a segment shorter than 24 pixels, with
            // fewer than six moves, never makes this call.
            if (s % 6 == 0 && betweenMoves)
                betweenMoves();
        }
    }
    sendMouse(target, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
}

QPushButton* buttonWithText(const QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// ---- Pictures --------------------------------------------------------------------------------

struct Shots
{
    QDir folder;
    // Nothing sets this back to true, so one failed picture marks the whole run as failed while
    // the later ones are still taken.
    bool ok = true;

    void save(QWidget* widget, const char* name, int maxWidth)
    {
        // RGB888 drops the alpha channel. Pictures are only ever scaled down, keeping their
        // proportions: 1400x900 with a limit of 700 becomes 700x450.
        QImage picture = widget->grab().toImage().convertToFormat(QImage::Format_RGB888);
        if (picture.width() > maxWidth)
            picture = picture.scaledToWidth(maxWidth, Qt::SmoothTransformation);
        const QString path = folder.filePath(QString::fromLatin1(name));
        QImageWriter writer(path, "png");
        writer.setQuality(0); // the strongest compression
        if (!writer.write(picture)) {
            std::fprintf(stderr, "docshots: could not write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
            ok = false;
            return;
        }
        std::printf("docshots: wrote %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    }
};

// Returns false so that callers can write `return fail(...)` or `settle(window) || fail(...)`.
bool fail(const char* what)
{
    std::fprintf(stderr, "docshots: %s\n", what);
    return false;
}

QDockWidget* showDock(MainWindow& window, const char* title)
{
    QDockWidget* dock = window.docks()->findDock(QString::fromUtf8(title));
    if (!dock)
        return nullptr;
    // The action is a toggle, so triggering it for a dock that is already shown would hide it.
    if (dock->isHidden())
        window.docks()->toggleAction(dock)->trigger();
    window.docks()->setCurrentTab(dock);
    pause(200);
    return dock;
}

int channelIndex(const TextureSet& set, ChannelKind kind)
{
    for (size_t i = 0; i < set.channels.size(); ++i)
        if (set.channels[i].kind == kind)
            return int(i);
    return -1;
}

int setNamed(const Project& project, const char* name)
{
    for (size_t i = 0; i < project.textureSets.size(); ++i)
        if (project.textureSets[i].name == name)
            return int(i);
    return -1;
}

// ---- The steps -------------------------------------------------------------------------------

// File › New Project… through the dialog: the mesh typed into its file dialog, a picture of the
// dialog, then Create.
bool newProject(MainWindow& window, const QString& mesh, Shots& shots)
{
    QSettings().setValue(QStringLiteral("newproject/lastResolution"), 512);
    // onNewProject does not return until its dialog has closed, so a timer answers from inside the
    // dialog's own event loop. Each stage waits for the right modal window: the New Project
    // dialog, the file dialog, then the New Project dialog again. The stage moves on before the
    // action, so a later tick cannot repeat it.
    enum class Stage { Dialog, FileDialog, Picture, Done } stage = Stage::Dialog;
    QTimer responder;
    responder.setInterval(50);
    QObject::connect(&responder, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (stage == Stage::Dialog) {
            if (auto* dialog = qobject_cast<NewProjectDialog*>(modal)) {
                stage = Stage::FileDialog;
                // The click opens another modal loop. Queued as its own event, it runs after this
                // slot has returned, so the timer is free to tick for the file dialog.
                if (QPushButton* select = buttonWithText(dialog, QStringLiteral("Select…")))
                    QTimer::singleShot(0, select, &QPushButton::click);
            }
        } else if (stage == Stage::FileDialog) {
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                stage = Stage::Picture;
                // This is the object name of the name field in Qt's own file dialog; a native
                // dialog would have no such child.
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(mesh);
                // accept is protected in QFileDialog but public in QDialog. The cast makes the
                // call compile, and virtual dispatch still runs the file dialog's version.
                static_cast<QDialog*>(files)->accept();
            }
        } else if (stage == Stage::Picture) {
            if (auto* dialog = qobject_cast<NewProjectDialog*>(modal)) {
                stage = Stage::Done;
                shots.save(dialog, "new-project.png", 700);
                if (auto* create = dialog->findChild<QPushButton*>(QStringLiteral("footerBtnPrimary")))
                    QTimer::singleShot(0, create, &QPushButton::click);
            }
        }
    });
    responder.start();
    window.onNewProject();
    responder.stop();
    if (stage != Stage::Done)
        return fail("the New Project dialog did not go through");
    // The load gets up to a minute of plain event processing first; only then does settle spend
    // its limited number of frames.
    if (!waitFor([&] { return !window.isLoadDraining(); }, 60000) || !settle(window))
        return fail("the new project did not settle");
    if (window.currentProject()->textureSets.empty())
        return fail("the new project has no texture sets");
    return true;
}

bool bakeMeshMaps(MainWindow& window, Shots& shots)
{
    window.onOpenBakeDialog();
    QDialog* bake = nullptr;
    for (QDialog* dialog : window.findChildren<QDialog*>())
        if (dialog->windowTitle() == QStringLiteral("Bake Mesh Maps"))
            bake = dialog;
    if (!bake || !bake->isVisible())
        return fail("the bake window did not open");
    pause(500);
    shots.save(bake, "bake.png", 780);
    bake->close();

    // What the window's Bake does for the checked sets, with two maps and a small size.
    Viewport3D* view = window.view3d();
    // One bit per map, at the position of its BakedMap value.
    const std::uint32_t mask = (1u << unsigned(BakedMap::AO)) | (1u << unsigned(BakedMap::Curvature));
    for (int set = 0; set < int(window.currentProject()->textureSets.size()); ++set) {
        view->session().setBakeResolution(set, 256);
        view->session().requestBake(set, mask);
    }
    QElapsedTimer clock;
    clock.start();
    // All sets are requested before this loop, which then draws frames until the whole run is
    // over. The test follows the frame, so at least one is drawn after the requests.
    for (;;) {
        frame(window);
        QCoreApplication::processEvents();
        if (view->session().bakeRunOver())
            break;
        if (clock.elapsed() > 600000)
            return fail("the bake did not finish within ten minutes");
    }
    return settle(window) || fail("the view did not settle after the bake");
}

// A fill layer of bare metal under a black mask whose Curvature Wear generator shows it on the edges.
bool wornEdges(MainWindow& window, int setIndex)
{
    Project* project = window.currentProject();
    // The layer panel's calls below name no set, so the wanted one must be active before they are
    // made.
    window.onActiveSetChangeRequested(setIndex);
    LayersPanel* layers = window.layersPanelWidget();

    // The base: the set's starting fill layer gets a painted-steel look.
    TextureSet& set = project->textureSets[size_t(setIndex)];
    // Changes one channel of a fill layer through the undo stack, recording the old value with the
    // new. A set without that channel is passed over.
    const auto fillOf = [&](Layer& layer, ChannelKind kind, std::array<float, 4> value) {
        const int channel = channelIndex(set, kind);
        if (channel < 0)
            return;
        project->undoStack.push(std::make_unique<FillBaseColorCommand>(project, window.panels()->commandView(),
                                                                       setIndex, layer.id, channel,
                                                                       layer.channelFills[size_t(channel)], value));
        // Each channel a step of its own, as the fill editor's colour picks are.
        project->undoStack.mergeOpen = false;
    };
    for (Layer& base : set.layerStack.layers)
        if (base.name == "Base" && base.kind == LayerKind::Fill) {
            fillOf(base, ChannelKind::BaseColor, {0.09f, 0.22f, 0.32f, 1.0f});
            fillOf(base, ChannelKind::Roughness, {0.55f, 0.55f, 0.55f, 1.0f});
        }

    layers->onAddFillLayer();
    Layer* metal = set.layerStack.activeLayer();
    if (!metal || metal->kind != LayerKind::Fill)
        return fail("no fill layer was added");
    // The id is kept because the layer stack changes below; the layer is looked up again by it
    // rather than through the old pointer.
    const std::uint32_t metalId = metal->id;
    fillOf(*metal, ChannelKind::BaseColor, {0.78f, 0.76f, 0.72f, 1.0f});
    fillOf(*metal, ChannelKind::Metallic, {1.0f, 1.0f, 1.0f, 1.0f});
    fillOf(*metal, ChannelKind::Roughness, {0.3f, 0.3f, 0.3f, 1.0f});
    layers->onAddBlackMask();

    // The mask block's "+" opens the add menu; the answer picks Add Generator › Curvature Wear.
    LayerMenuSeams& seams = layers->menuSeams();
    const auto previous = seams.execMenu;
    // Stands in for showing the menu, which would otherwise wait for a user. It returns the wanted
    // entry by its exact text, or null if the submenu or the entry is absent. The former function
    // is put back right after the click.
    seams.execMenu = [](QMenu& menu, QPoint) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->menu() && action->text() == QStringLiteral("Add Generator"))
                for (QAction* item : action->menu()->actions())
                    if (item->text() == QStringLiteral("Curvature Wear"))
                        return item;
        return nullptr;
    };
    layers->refresh();
    pause(100); // new rows show from the event loop
    QToolButton* add = nullptr;
    for (QToolButton* button : layers->findChildren<QToolButton*>())
        if (button->toolTip() == QStringLiteral("Add mask entry"))
            add = button;
    if (add)
        add->click();
    seams.execMenu = previous;
    metal = set.layerStack.findLayer(metalId);
    // Success is judged by the mask's contents, not by the click having been made.
    if (!add || !metal || !metal->mask || metal->mask->stack.empty())
        return fail("the Curvature Wear generator was not added");
    window.refreshAllPanels();
    return settle(window) || fail("the view did not settle after the fill layer");
}

// A paint layer with a stroke across the box's front in the 3D view and one in the UV view.
bool paintStrokes(MainWindow& window, int setIndex, Shots& shots)
{
    Project* project = window.currentProject();
    Viewport3D* view = window.view3d();
    window.layersPanelWidget()->onAddPaintLayer();
    TextureSet& set = project->textureSets[size_t(setIndex)];
    set.activeChannelIndex = channelIndex(set, ChannelKind::BaseColor);
    Brush& brush = project->brush;
    brush.color = {0.95f, 0.42f, 0.08f, 1.0f};
    brush.roughness = 0.4f;
    brush.metallic = 0.0f;
    brush.hardness = 0.8f;
    brush.flow = 1.0f;
    brush.opacity = 1.0f;
    window.refreshAllPanels();
    if (!settle(window))
        return fail("the view did not settle before painting");

    std::vector<QPointF> path;
    // Thirteen points on the front face, z = 1, with x from -0.7 to 0.7 and y between about -0.1
    // and 0.4. All lie on the flat part, which ends at 0.9.
    for (int k = 0; k <= 12; ++k) {
        const float x = -0.7f + 1.4f * float(k) / 12.0f;
        path.push_back(worldToScreen(view, QVector3D(x, 0.15f + 0.25f * std::sin(x * 4.0f), 1.0f)));
    }
    // Six percent of the stroke's length on screen, so a 500 pixel stroke gets a 30 pixel brush
    // and looks alike at any view size.
    brush.sizePixels = float(QLineF(path.front(), path.back()).length() * 0.06);
    // The whole drag must add exactly one undo step. None means that nothing was painted, and more
    // than one that the stroke was split.
    const size_t before = project->undoStack.undoCommands.size();
    dragThrough(view, path, [&] { frame(window); });
    if (!settle(window) || project->undoStack.undoCommands.size() != before + 1)
        return fail("the stroke in the 3D view was not painted");

    // The UV view: a zigzag across the cell of the box's top face.
    QDockWidget* uvDock = showDock(window, "UV View");
    if (!uvDock)
        return fail("no UV View dock");
    UvViewport2DCanvas* canvas = window.uvView()->canvas();
    if (!waitFor([&] { return canvas->isGlInitialised(); }, 10000))
        return fail("the UV view has no GL");
    brush.color = {0.98f, 0.85f, 0.15f, 1.0f};
    std::vector<QPointF> uvPath;
    for (int k = 0; k <= 10; ++k) {
        // u stays within the middle column's padded span of 0.353 to 0.647, while v alternates: k
        // = 0 gives (0.39, 0.26) and k = 1 gives (0.412, 0.16).
        const double u = 0.39 + 0.22 * k / 10.0;
        uvPath.push_back(uvToWidget(canvas->placement(), QPointF(u, k % 2 ? 0.16 : 0.26)));
    }
    const size_t beforeUv = project->undoStack.undoCommands.size();
    // The mouse events go to the UV canvas, but the frames between them are still drawn by the 3D
    // view.
    dragThrough(canvas, uvPath, [&] { frame(window); });
    if (!settle(window) || project->undoStack.undoCommands.size() != beforeUv + 1)
        return fail("the stroke in the UV view was not painted");
    canvas->update();
    pause(300);
    shots.save(uvDock, "uv-view.png", 520);
    return true;
}

bool shelfWithSmartMaterial(MainWindow& window, int setIndex, std::uint32_t layerId, Shots& shots)
{
    window.onActiveSetChangeRequested(setIndex);
    const QString folder = AssetLibrary::categoryDir(QString::fromLatin1(AssetLibrary::kSmartMaterials));
    QString error;
    // An empty folder ends the test before anything is saved, and `error` is then still empty.
    if (folder.isEmpty() ||
        !window.view3d()->session().saveSmartMaterial(layerId, QDir(folder).filePath(QStringLiteral("Worn Edges.tsmat")),
                                            QStringLiteral("Worn Edges"), error))
        return fail(qPrintable(QStringLiteral("the smart material was not saved: ") + error));
    QDockWidget* dock = showDock(window, "Shelf");
    if (!dock)
        return fail("no Shelf dock");
    if (auto* tabs = dock->findChild<QTabWidget*>(QStringLiteral("shelfTabs")))
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QStringLiteral("Smart Materials"))
                tabs->setCurrentIndex(i);
    // Comes after the file is saved, so the shelf can take up the new material before its picture.
    window.shelf()->libraryChanged();
    pause(1500);
    shots.save(dock, "shelf.png", 900);
    return true;
}

bool run(MainWindow& window, const QString& workFolder, Shots& shots)
{
    // Waiting here runs the event loop, which gives the 3D view the chance to create its renderer.
    if (!waitFor([&] { return window.view3d()->session().renderer() != nullptr; }, 20000))
        return fail("the 3D view has no OpenGL 4.5 renderer");
    QString mesh;
    if (!writeDocMesh(workFolder, mesh))
        return fail("could not write the mesh");
    if (!newProject(window, mesh, shots))
        return false;
    Project* project = window.currentProject();
    const int crate = setNamed(*project, "Crate");
    const int handle = setNamed(*project, "Handle");
    if (crate < 0 || handle < 0)
        return fail("the mesh's sets are missing");
    if (!bakeMeshMaps(window, shots))
        return false;
    // The crate goes second so that it is the active set afterwards: the Layers picture shows it,
    // and paintStrokes adds its paint layer to it.
    if (!wornEdges(window, handle) || !wornEdges(window, crate))
        return false;
    // Read before paintStrokes adds a layer of its own, which would otherwise be the one saved as
    // the smart material.
    const std::uint32_t wornLayer = project->textureSets[size_t(crate)].layerStack.activeLayer()->id;
    shots.save(window.docks()->findDock(QStringLiteral("Layers")), "layers.png", 420);
    if (!paintStrokes(window, crate, shots))
        return false;
    window.docks()->setCurrentTab(window.docks()->findDock(QStringLiteral("Properties")));
    pause(300);
    shots.save(window.docks()->findDock(QStringLiteral("Properties")), "brush-editor.png", 420);
    if (!shelfWithSmartMaterial(window, crate, wornLayer, shots))
        return false;

    // The whole window, with the docks a first start shows.
    window.docks()->closeDock(window.docks()->findDock(QStringLiteral("UV View")));
    window.docks()->closeDock(window.docks()->findDock(QStringLiteral("Shelf")));
    // Turned only after painting, since the stroke's screen points were worked out with the
    // earlier camera.
    window.view3d()->camera().setYawPitch(0.55f, 0.32f);
    window.view3d()->update();
    pause(300);
    if (!settle(window))
        return fail("the view did not settle");
    shots.save(&window, "window.png", 1100);

    window.onOpenExportDialog();
    for (QDialog* dialog : window.findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Export Textures")) {
            pause(500);
            shots.save(dialog, "export.png", 900);
            dialog->close();
        }
    window.onOpenTessalink();
    pause(500);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == QStringLiteral("Tessalink")) {
            shots.save(top, "tessalink.png", 700);
            top->close();
        }
    return shots.ok;
}

// The pictures show a neutral user's folders, never this machine's: the run's home is /home/user
// when that folder can be made for the run (and it goes again at the end), else a temporary folder.
// The program runs as an AppImage kept in that home would, so its own folder (the build folder
// here) names no file in a picture.
class NeutralHome
{
public:
    NeutralHome()
    {
        const QString neutral = QStringLiteral("/home/user");
        // mkpath also succeeds for a folder that is already there, so the separate test for
        // existence matters: `made` is set only for a folder this run created, and the destructor
        // removes it with all its contents.
        if (!QFileInfo::exists(neutral) && QDir().mkpath(neutral)) {
            root = neutral;
            made = true;
        } else if (temporary.isValid()) {
            root = temporary.path();
            std::fprintf(stderr, "%s exists: the pictures show the temporary home %s\n", qPrintable(neutral),
                         qPrintable(root));
        }
    }
    ~NeutralHome()
    {
        if (made)
            QDir(root).removeRecursively();
    }
    // A copy would remove the same folder a second time, and while the other object still uses it.
    NeutralHome(const NeutralHome&) = delete;
    NeutralHome& operator=(const NeutralHome&) = delete;

    bool valid() const { return !root.isEmpty(); }
    QString path(const char* name = nullptr) const
    {
        return name ? QDir(root).filePath(QString::fromLatin1(name)) : root;
    }

private:
    // Created before the constructor's body runs, even when /home/user is used in the end. It
    // deletes its own folder, so the destructor above leaves that case alone.
    QTemporaryDir temporary;
    QString root;
    bool made = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tsln_docshots <folder for the PNG files>\n");
        return 2;
    }
    // The folder is taken before the home changes, relative to the folder the tool was started in.
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(output);
    // Lives until main returns, so the folder is removed only after the application has ended.
    const NeutralHome home;
    if (!home.valid())
        return 1;
    // Settings, the asset library, the captures and the work files live in that home for this run;
    // nothing of the user's own is read or written.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("APPIMAGE", home.path("Applications/Tessaline.AppImage").toLocal8Bit());
    // These must be set before runTessaline, because Qt reads the XDG variables when it works out
    // where settings, data and caches belong.
    qputenv("XDG_CONFIG_HOME", home.path(".config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path(".local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.path(".cache").toLocal8Bit());
    const QString work = home.path("Work");
    QDir().mkpath(work);
    QDir().mkpath(home.path("Applications"));

    // Starts as a failure, so an application that quits before run has finished is not reported as
    // a success.
    int result = 1;
    // An argument count of 1 passes on only the program's name, so the application does not see
    // the picture folder as an argument of its own.
    const int code = runTessaline(1, argv, [&](MainWindow& window) {
        QSettings().setValue(QStringLiteral("library/path"), home.path("TSL library"));
        // Queued so that run starts from the event loop, after this callback has returned. The
        // captured locals belong to main, which is still inside runTessaline at that point.
        QTimer::singleShot(0, &window, [&] {
            Shots shots{QDir(output)};
            result = run(window, work, shots) ? 0 : 1;
            QCoreApplication::exit(result);
        });
    });
    // A non-zero code from the application wins; otherwise the outcome of run decides.
    return code == 0 ? result : code;
}
