#pragma once

// The table-driven property test of every undo command. Each command family registers rows: a
// fixture (the standard one unless given) and a function that makes the command, performing the
// live change first for record commands. The test pushes the command and checks, frame by frame,
// that undo gives back the state from before and redo the state after, byte for byte, for the
// document and every texture read back through the view; then that reopening a saved project
// after do, undo, redo equals reopening after do, and after do, undo equals the fixture reopened.
// The texture-set invariants are checked after every step.
//
// Adding rows, in a *GlTest.cpp of tests/commands:
//     static const tsln::test::CommandRowRegistrar kLayerRows({
//         {"AddPaintLayer", [](tsln::test::CommandContext& c) { return std::make_unique<...>(...); }},
//     });
#include "support/HeadlessSessionHost.h"

#include "model/Project.h"
#include "model/UndoStack.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tsln::test {

// Layer ids of the standard fixture. Two texture sets of kRes texels on the two-material cube, with
// channels BaseColor (RGBA8) and Roughness, whose layer ids overlap on purpose.
struct StandardFixture
{
    static constexpr int kRes = 16;
    // Set 0, bottom to top.
    static constexpr std::uint32_t kBase = 1;    // fill layer "Base"
    static constexpr std::uint32_t kPainted = 2; // paint layer replayed from texture-space dabs (active)
    static constexpr std::uint32_t kBaked = 3;   // baked paint layer with uploaded pixels, a mask with an
                                                 // uploaded painted base and one paint entry
    static constexpr std::uint32_t kBakedEntry = 1;
    static constexpr std::uint32_t kFolder = 4;  // folder holding kChild
    static constexpr std::uint32_t kChild = 5;   // paint layer with content and mask records
    // Set 1: kBase and kPainted again (kPainted with records).
};

// A texture-space dab of the fixtures' recipes.
StrokeRecord uvDab(int channel, ChannelKind kind, float u, float v, float radiusUv,
                   const std::array<float, 4>& color, std::uint32_t strokeId);
// The same dab painting a layer's mask base (entry 0) or a paint entry.
StrokeRecord uvMaskDab(std::uint32_t entryId, float u, float v, float radiusUv, float value, std::uint32_t strokeId);

// Deterministic images at the fixture resolution.
QImage fixtureRgba(int seed, int res = StandardFixture::kRes);
QImage fixtureGrey(int seed, int res = StandardFixture::kRes);

// Builds the standard project, hands it to the view, uploads the baked pixels, replays the rest
// and settles.
std::unique_ptr<Project> buildStandardFixture(HeadlessSessionHost& view);

// An edit of set 0 by the command C, made from these arguments after the project and the view.
template <typename C, typename... Args>
auto setEdit(Args... args)
{
    return [=](Project& p, HeadlessSessionHost& v) -> std::unique_ptr<Command> {
        return std::make_unique<C>(&p, &v.session(), 0, args...);
    };
}

// The edit of `make` pushed onto the project's undo stack.
template <typename Make>
auto pushed(Make make)
{
    return [make](Project& p, HeadlessSessionHost& v) { p.undoStack.push(make(p, v)); };
}

// The document and every texture of every set, as compared by the property test.
struct DocumentState
{
    QByteArray json; // compact projectToJson without the growing id counters
    std::map<std::string, QByteArray> textures;
    bool operator==(const DocumentState&) const = default;
};
// `withSelectionState`: keep the active layer, edit target, active entries, channel and set.
DocumentState captureDocumentState(Project& project, HeadlessSessionHost& view, bool withSelectionState);
// Expectations naming the first differing texture keys and whether the document differs.
void expectSameState(const DocumentState& actual, const DocumentState& expected, const std::string& context);
void expectProjectInvariants(const Project& project, const std::string& context);

struct CommandContext
{
    Project& project;
    HeadlessSessionHost& view;
};

struct CommandPropertyRow
{
    std::string name; // unique; letters, digits and '_'
    // Makes the command; a record command's live change is made here before returning.
    std::function<std::unique_ptr<Command>(CommandContext&)> make;
    // Empty: buildStandardFixture.
    std::function<std::unique_ptr<Project>(HeadlessSessionHost&)> fixture = nullptr;
    bool restoresSelectionState = false; // undo and redo also put back the active layer and the like
    bool changesState = true;            // the step changes the document or a texture
    bool reopen = true;                  // run the save-and-reopen pass
};

std::vector<CommandPropertyRow>& commandPropertyRows();
// Test logs name a row by its name.
inline void PrintTo(const CommandPropertyRow& row, std::ostream* out)
{
    *out << row.name;
}

struct CommandRowRegistrar
{
    explicit CommandRowRegistrar(std::vector<CommandPropertyRow> rows);
};

} // namespace tsln::test
