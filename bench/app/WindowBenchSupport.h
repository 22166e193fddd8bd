#pragma once

// What the window benchmarks share: the sphere they load as OBJ, a project of the default template
// made from it in the main window, the test of whether the document's work is done, and a probe of
// how long a key press waits for the event loop.
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "mesh/Mesh.h"
#include "mesh/MeshLoader.h"
#include "model/Project.h"
#include "model/ProjectTemplate.h"
#include "panels/PanelContext.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "support/MeshFixtures.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsln::bench {

// A UV sphere of `segments` x `rings` quads (300 x 200: about 120k triangles) as OBJ.
inline bool writeSphereObj(const QString& path, int segments = 300, int rings = 200)
{
    const std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, segments, rings);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    for (const Mesh::Vertex& v : mesh->vertices)
        out << "v " << v.position[0] << ' ' << v.position[1] << ' ' << v.position[2] << '\n';
    for (const Mesh::Vertex& v : mesh->vertices)
        out << "vt " << v.uv[0] << ' ' << v.uv[1] << '\n';
    for (const Mesh::Vertex& v : mesh->vertices)
        out << "vn " << v.normal[0] << ' ' << v.normal[1] << ' ' << v.normal[2] << '\n';
    for (size_t i = 0; i + 2 < mesh->indices.size(); i += 3) {
        out << 'f';
        for (int k = 0; k < 3; ++k) {
            const unsigned n = mesh->indices[i + size_t(k)] + 1;
            out << ' ' << n << '/' << n << '/' << n;
        }
        out << '\n';
    }
    return true;
}

// The canvas sizes of a "<name> 1024,4096" argument ("--sizes" unless named), each clamped to
// 16..8192; `fallback` without one.
inline std::vector<int> sizesArgument(int argc, char** argv, std::vector<int> fallback, const char* name = "--sizes")
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) != 0)
            continue;
        fallback.clear();
        for (const QString& s : QString::fromLocal8Bit(argv[i + 1]).split(','))
            fallback.push_back(std::clamp(s.toInt(), 16, 8192));
    }
    return fallback;
}

// The main window of a benchmark, with a temporary folder holding the sphere as OBJ.
struct BenchWindow
{
    QTemporaryDir dir;
    QString meshPath;
    MainWindow window;

    // Writes the sphere and shows the window at 1280 x 900, with the recent files kept out of the
    // user's settings; false when either fails.
    bool show()
    {
        QStandardPaths::setTestModeEnabled(true);
        meshPath = dir.filePath(QStringLiteral("sphere.obj"));
        if (!writeSphereObj(meshPath))
            return false;
        window.resize(1280, 900);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// What the call that makes the window's project spends on the window thread: loading the mesh
// (which the program does on a worker) and handing it and the new project to the window.
struct CreateCallMs
{
    double meshLoad = 0, handOver = 0;
};

// The window's project made again from the mesh file: one texture set per material of `size`
// texels with the default template's channels. Null when the mesh does not load.
inline std::shared_ptr<const Mesh> createWindowProject(MainWindow& window, const QString& meshPath, int size,
                                                       CreateCallMs* spent = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    std::string error;
    std::shared_ptr<const Mesh> mesh = MeshLoader::load(meshPath.toStdString(), error);
    if (!mesh) {
        std::fprintf(stderr, "mesh: %s\n", error.c_str());
        return nullptr;
    }
    if (spent)
        spent->meshLoad = double(clock.nsecsElapsed()) / 1e6;
    windowProbe(window).files().resetProjectState();
    windowProbe(window).setViewportMesh(mesh);
    windowProbe(window).currentProject()->meshPath = meshPath.toStdString();
    windowProbe(window).currentProject()->rebuildTextureSetsFromMesh(*mesh, size, builtinProjectTemplates().front().kinds);
    windowProbe(window).wireProject();
    if (spent)
        spent->handOver = double(clock.nsecsElapsed()) / 1e6 - spent->meshLoad;
    return mesh;
}

// The session's own part of it: the renderer settled with no replay, bake, stroke end or frame
// wanted, no upload or mark waiting. Work run by hand (steps with no time limit) ends here.
inline bool sessionWorkDone(DocumentSession& session)
{
    const render::Renderer* r = session.renderer();
    const auto& marks = test::SessionProbe(session).changeMarks();
    return r && r->resyncSettled() && !r->busy() && !r->strokeEndPending() && !r->moreFramesWanted()
        && session.pendingUploads().empty() && !marks.layersDirty && !marks.composite;
}

// Runs the event loop as the program does until `done` holds, checked every millisecond, or `ms`
// pass; whether it held. (QTest::qWaitFor sleeps 10 ms between turns of the loop, which would add
// a sleep to every step of work run from the loop.)
inline bool runLoopUntil(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// Nothing of the document's work is left: no replay, bake, composite, upload or mark, no load
// draining, and the session's scheduler has no step to run.
inline bool documentWorkDone(const MainWindow& window)
{
    DocumentSession& session = windowProbe(window).view3d()->session();
    const WorkScheduler& scheduler = test::SessionProbe(session).workScheduler();
    return sessionWorkDone(session) && !windowProbe(window).files().isLoadDraining()
        && !window.panels()->projectBusy() && !scheduler.workPending() && !scheduler.longWorkRunning();
}

// One real frame of the 3D view: a repaint asked for, timed until the view has drawn a session frame
// and the window has shown it (the view hands its GL work to the session's context and returns
// before the GPU has done it, so a synchronous repaint alone would time the calls, not the frame).
inline double viewFrameMs(Viewport3D& view, int waitMs)
{
    const std::uint32_t drawn = view.frameCounter();
    QEventLoop loop;
    const QMetaObject::Connection shown = QObject::connect(&view, &QOpenGLWidget::frameSwapped, &loop, [&] {
        if (view.frameCounter() != drawn)
            loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    view.update();
    loop.exec();
    QObject::disconnect(shown);
    if (view.frameCounter() == drawn)
        std::fprintf(stderr, "frame: the view drew no frame\n");
    return double(t.nsecsElapsed()) / 1e6;
}

// The longest of five frames with nothing to do, once the document's work is done: the benchmarks'
// idle frame, the unit their stalls are counted in.
inline double idleFrameMs(MainWindow& window, int waitMs)
{
    (void)QTest::qWaitFor([&] { return documentWorkDone(window); }, waitMs);
    double longest = 0;
    for (int i = 0; i < 5; ++i)
        longest = std::max(longest, viewFrameMs(*windowProbe(window).view3d(), waitMs));
    return longest;
}

// A mouse event sent to the 3D view as a hand's mouse sends it.
inline void sendMouse(Viewport3D& view, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, view.mapToGlobal(at), button, held, modifiers);
    QCoreApplication::sendEvent(&view, &event);
}

// The benchmarks' stroke: from left of the view's centre to right of it and a little down, in
// kMoves moves.
struct BenchStroke
{
    static constexpr int kMoves = 24;
    QPointF from, to;

    explicit BenchStroke(const QWidget& view)
        : from(QPointF(view.rect().center()) - QPointF(view.width() * 0.15, 0)),
          to(QPointF(view.rect().center()) + QPointF(view.width() * 0.15, view.height() * 0.05))
    {
    }
    QPointF move(int i) const { return from + (to - from) * (double(i) / kMoves); }
};

// The benchmarks' stroke sent to the view, moved by `offset`: the press, each move followed by
// `moveWaitMs` of the event loop, the release.
inline void sendStroke(Viewport3D& view, QPointF offset = {}, int moveWaitMs = 30)
{
    const BenchStroke path(view);
    sendMouse(view, QEvent::MouseButtonPress, path.from + offset, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= BenchStroke::kMoves; ++i) {
        sendMouse(view, QEvent::MouseMove, path.move(i) + offset, Qt::NoButton, Qt::LeftButton);
        QTest::qWait(moveWaitMs);
    }
    sendMouse(view, QEvent::MouseButtonRelease, path.to + offset, Qt::LeftButton, Qt::NoButton);
}

// A camera drag on the 3D view for `ms`: Alt and the left button, which orbit wherever the press
// lands, and a move every 16 ms as a hand's mouse sends them on the window thread. The frames the
// view showed meanwhile, a second.
inline double dragFramesPerSecond(Viewport3D& view, int ms)
{
    const QPointF centre(view.width() * 0.5, view.height() * 0.5);
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        sendMouse(view, type, at, button, held, Qt::AltModifier);
    };
    int frames = 0;
    std::uint32_t counted = view.frameCounter();
    const QMetaObject::Connection shown = QObject::connect(&view, &QOpenGLWidget::frameSwapped, &view, [&] {
        if (view.frameCounter() != counted) {
            counted = view.frameCounter();
            ++frames;
        }
    });
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer mover;
    int step = 0;
    QObject::connect(&mover, &QTimer::timeout, &loop, [&] {
        if (clock.elapsed() >= ms) {
            loop.quit();
            return;
        }
        ++step;
        send(QEvent::MouseMove, centre + QPointF(40.0 * std::sin(step * 0.05), 2.0 * (step % 10)), Qt::NoButton,
             Qt::LeftButton);
    });
    mover.start(16);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    send(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    QObject::disconnect(shown);
    return double(frames) / std::max(seconds, 1e-6);
}

// Watches what the 3D view shows after each of its frames: the mean of red, green and blue over a
// small patch at its middle (where the benches' sphere is), read from the view's framebuffer once
// the frame is shown, and when the view first showed the mesh at all (the patch differs from the
// empty view) and first showed it shaded (bright: lit in colours, not black).
class ViewShading final : public QObject
{
public:
    explicit ViewShading(Viewport3D& view) : m_view(view)
    {
        m_connection = QObject::connect(&view, &QOpenGLWidget::frameSwapped, this, [this] { look(); });
    }
    ~ViewShading() override { QObject::disconnect(m_connection); }

    // From now: the times below count from here, and the empty view's patch is read now.
    void start()
    {
        m_clock.start();
        m_meshMs = m_shadedMs = -1;
        m_empty = patchMean();
    }
    double meshMs() const { return m_meshMs; }
    double shadedMs() const { return m_shadedMs; }

    // The view's lit base colour is far brighter than its background; black (and the background)
    // are below this.
    static constexpr double kShaded = 60.0;

private:
    void look()
    {
        if (!m_clock.isValid() || m_shadedMs >= 0)
            return;
        const double mean = patchMean();
        const double at = double(m_clock.nsecsElapsed()) / 1e6;
        if (m_meshMs < 0 && std::abs(mean - m_empty) > 4.0)
            m_meshMs = at;
        if (mean >= kShaded)
            m_shadedMs = at;
    }
    double patchMean()
    {
        m_view.makeCurrent();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext() ? QOpenGLContext::currentContext()->functions() : nullptr;
        if (!gl)
            return 0;
        const int ratio = int(m_view.devicePixelRatio());
        const int w = m_view.width() * ratio, h = m_view.height() * ratio;
        constexpr int kSide = 9;
        std::vector<unsigned char> texels(size_t(kSide) * kSide * 4);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, m_view.defaultFramebufferObject());
        gl->glReadPixels(w / 2 - kSide / 2, h / 2 - kSide / 2, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        m_view.doneCurrent();
        double sum = 0;
        for (size_t i = 0; i < texels.size(); ++i)
            sum += (i % 4) == 3 ? 0.0 : double(texels[i]);
        return sum / double(kSide * kSide * 3);
    }

    Viewport3D& m_view;
    QMetaObject::Connection m_connection;
    QElapsedTimer m_clock;
    double m_empty = 0;
    double m_meshMs = -1;
    double m_shadedMs = -1;
};

// Key presses from another thread, as input comes in while the window thread works: every
// `intervalMs` a press of a key nothing is bound to is posted to `target`, and the time from its
// posting to its delivery on the window thread is kept. The interval is longer than the moment the
// session counts the user as acting, so each press meets the work at its idle pace.
class KeyLatencyProbe final : public QObject
{
public:
    KeyLatencyProbe(QObject* target, int intervalMs) : m_target(target)
    {
        target->installEventFilter(this);
        m_thread = std::thread([this, intervalMs] {
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
                if (m_stop.load())
                    break;
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_posted.push_back(now());
                }
                QCoreApplication::postEvent(m_target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F35, Qt::NoModifier));
            }
        });
    }
    ~KeyLatencyProbe() override
    {
        stop();
        m_target->removeEventFilter(this);
    }

    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        // A press posted as the work ended is taken now: else it would wait for whatever the caller
        // does next without turning the event loop, which is no wait of the work measured.
        if (m_target)
            QCoreApplication::sendPostedEvents(m_target, QEvent::KeyPress);
    }
    double longestMs() const { return m_longestMs; }
    int count() const { return m_delivered; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_target && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F35) {
            double posted = 0;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (size_t(m_delivered) < m_posted.size())
                    posted = m_posted[size_t(m_delivered)];
            }
            ++m_delivered;
            m_longestMs = std::max(m_longestMs, now() - posted);
            return true;
        }
        return false;
    }

private:
    static double now()
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    QObject* m_target;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_posted;
    int m_delivered = 0;
    double m_longestMs = 0;
};

} // namespace tsln::bench
