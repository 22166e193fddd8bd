// A project file (".tsl") as an open reads it, damage report included: it fails with an error and
// no texture, or opens with textures of the sizes its texture sets give and a damage list in words.
#include "FuzzSupport.h"

#include "io/ProjectDamage.h"
#include "io/ProjectFile.h"
#include "model/Project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    // One scratch object serves every call in the process, so inputs share a folder and a file
    // name; nothing in this function may rely on a fresh one.
    static fuzz::Scratch scratch;
    const QString path = scratch.put(QStringLiteral("input.tsl"), data, size);

    Project project;
    std::vector<ProjectTexture> textures;
    std::vector<ProjectDamage> damage;
    QString error;
    const bool opened = ProjectFile::load(project, textures, path, error,
                                          [&](int done, int total) {
                                              // Zero of zero passes, so a load may report progress
                                              // before it knows of any work; going past the total
                                              // or below zero does not.
                                              fuzz::check(done >= 0 && done <= total, "progress within its total");
                                          },
                                          &damage);
    // Only the texture list is held to be empty after a failure. What the project or the damage
    // list then contains is left unchecked.
    if (!opened) {
        fuzz::check(!error.isEmpty(), "a failed open says why");
        fuzz::check(textures.empty(), "a failed open keeps no texture");
    } else {
        for (const ProjectDamage& item : damage)
            fuzz::check(!item.text.isEmpty(), "every damage item has a sentence");
        for (const ProjectTexture& texture : textures) {
            fuzz::check(texture.setIndex >= 0, "a kept texture names a set");
            // A mesh map that still carries raw bytes is excused from the pixel and size checks
            // below; one without them must have an image like any other texture.
            if (texture.kind == ProjectTexture::Kind::MeshMap && !texture.raw.isEmpty())
                continue;
            fuzz::check(!texture.image.isNull(), "a kept texture has pixels");
            const QString size = QStringLiteral("%1x%2").arg(texture.image.width()).arg(texture.image.height());
            fuzz::check(texture.image.width() == texture.image.height(), "a texture is square", size);
            // An index past the last set is tolerated and only skips the size check. The cast is
            // sound because a negative index has already failed above.
            if (size_t(texture.setIndex) < project.textureSets.size()) {
                const TextureSet& set = project.textureSets[size_t(texture.setIndex)];
                // With a set resolution of 1024 and a bake resolution of 512, a mesh map must be
                // 512 wide and any other texture 1024; a bake resolution of 0 makes both 1024.
                const int side = texture.kind == ProjectTexture::Kind::MeshMap && set.bakeResolution > 0
                                     ? set.bakeResolution
                                     : set.resolution;
                fuzz::check(texture.image.width() == side, "a texture has its set's size", size);
            }
        }
    }
    scratch.expectUntouched();
    return 0;
}
