#include "TessalinkFixtures.h"

#include "shelf/AssetLibrary.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLineEdit>

namespace tsln::test {

QString portableRootForTests()
{
    // The initialiser runs once per process, so every caller gets the same folder and APPIMAGE is
    // set a single time. The file it names is not created.
    static QTemporaryDir* root = [] {
        auto* dir = new QTemporaryDir; // lives as long as the process
        qputenv("APPIMAGE", dir->filePath(QStringLiteral("Tessaline.AppImage")).toUtf8());
        return dir;
    }();
    return root->path();
}

// The result depends only on the arguments, so a test can call this again to get the image it
// expects. Noise fills all four channels, alpha included; otherwise red tells set, position and
// generation apart, and green and blue hold the pixel's coordinates modulo 256.
QImage fakeComposite(int set, int position, int width, int height, int generation, bool noise)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    quint32 state = quint32(set * 7919 + position * 131 + generation * 17 + 1);
    for (int y = 0; y < height; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < width; ++x, p += 4) {
            if (noise) {
                for (int c = 0; c < 4; ++c) {
                    state = state * 1664525u + 1013904223u;
                    // Uses the top byte because the low bits of such a generator repeat after very
                    // few steps.
                    p[c] = uchar(state >> 24);
                }
                continue;
            }
            // Set 2, position 1, generation 1 gives 100 + 6 + 3 = 109. Sums above 255 wrap, so
            // large indices can share a shade.
            p[0] = uchar(set * 50 + position * 6 + generation * 3);
            p[1] = uchar(x);
            p[2] = uchar(y);
            p[3] = 255;
        }
    }
    return image;
}

QImage fakeFinalNormal(int set, int size)
{
    QImage image(size, size, QImage::Format_RGBA64);
    for (int y = 0; y < size; ++y) {
        auto* p = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < size; ++x, p += 4) {
            p[0] = quint16(set * 9000 + 777);
            // The low byte is never zero: x = 2 gives 515, which is 2 in the high byte and 3 in
            // the low one. A detour through 8 bits would change the value.
            p[1] = quint16(x * 256 + 3);
            p[2] = quint16(y * 256 + 5);
            p[3] = 65535;
        }
    }
    return image;
}

TextureSet makeSet(const char* name, int resolution, const std::vector<ChannelKind>& kinds)
{
    TextureSet set = TextureSet::makeWithChannels(name, resolution, {ChannelKind::BaseColor});
    // Drops the channel the set was created with, so the set holds exactly the given kinds in the
    // given order, or none for an empty list.
    set.channels.clear();
    for (ChannelKind kind : kinds)
        set.channels.push_back(makeDefaultChannel(kind));
    return set;
}

LinkWindowTest::LinkWindowTest()
    : previousHome(qgetenv("HOME")), manager(nullptr, 0, 1), project(std::make_unique<Project>())
{
    portableRootForTests();
    qputenv("HOME", home.path().toUtf8());
    manager.start();
    // Points at the owning pointer, not at the project, so a test can put another project in its
    // place.
    context.source = &project;
    // Size, generation and noise are read at the time of the call, so changes made by a test show
    // in the next image. An invalid set index throws from at.
    context.channelComposite = [this](int set, int position) {
        const int n = project->textureSets.at(std::size_t(set)).resolution;
        return fakeComposite(set, position, n, n, generation, noise);
    };
    context.finalNormal = [this](int set, int size) {
        normalSizes.push_back(size);
        return fakeFinalNormal(set, size);
    };
}

LinkWindowTest::~LinkWindowTest()
{
    // The window goes first, while the manager, project and context it was built with still exist.
    built.reset();
    qputenv("HOME", previousHome);
}

link::TessalinkWindow& LinkWindowTest::window()
{
    if (built)
        return *built;
    built = std::make_unique<link::TessalinkWindow>(&manager, context);
    link::TessalinkWindow& w = *built;
    // Collects messages in a list, where a real message box would block the test waiting for a
    // click.
    w.showMessage = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        boxes.push_back({icon, title, text});
    };
    // Calls window() again, which is fine only because built is already set and returned at once.
    setFolder(out.path());
    return w;
}

void LinkWindowTest::registerAddon(FakeAddon& addon, const QString& name, const QString& target, const QString& engine)
{
    // Calls the manager's slot directly, so the add-on is known without a register request over
    // the network.
    manager.onRegister(addon.port(), name, target, engine);
}

void LinkWindowTest::setFolder(const QString& path)
{
    const_cast<QLineEdit*>(window().widgets().pathEdit)->setText(path);
}

void LinkWindowTest::chooseSets(const QStringList& names, bool mesh)
{
    link::TessalinkWindow& w = window();
    w.widgets().meshCheck->setChecked(mesh);
    // Rows that are not named get unchecked, so earlier choices do not linger. A name without a
    // row is ignored.
    for (const link::TessalinkWindow::SetRow& row : w.sets())
        row.check->setChecked(names.contains(row.name));
}

QJsonObject LinkWindowTest::bodyOf(const FakeAddon::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QStringList LinkWindowTest::received(const FakeAddon& addon)
{
    QStringList out;
    for (const FakeAddon::Request& request : addon.requests)
        out << QString::fromUtf8(request.path + ' ' + request.body);
    return out;
}

bool LinkWindowTest::waitForRequests(const FakeAddon& addon, int count, int timeoutMs)
{
    // More requests than asked for also end the wait, so a test that needs an exact number has to
    // check it afterwards.
    return spinUntil([&] { return addon.requests.size() >= count; }, timeoutMs);
}

} // namespace tsln::test
