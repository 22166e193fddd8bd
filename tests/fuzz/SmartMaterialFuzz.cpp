// A smart material file (".tsmat"): read whole or refused with an error, its paint blobs decoded
// and placed on layers of its own subtree, and nothing written beside it.
#include "FuzzSupport.h"

#include "io/ProjectIO.h"
#include "io/SmartMaterial.h"


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tsln::fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    static fuzz::Scratch scratch;
    const QString path = scratch.put(QStringLiteral("input.tsmat"), data, size);
    SmartMaterial::Loaded loaded;
    QString error;
    const bool read = SmartMaterial::read(path, loaded, error);
    scratch.expectUntouched();
    if (!read) {
        fuzz::check(!error.isEmpty(), "a refused material says why");
        return 0;
    }
    fuzz::check(loaded.schemaVersion <= SmartMaterial::kSchemaVersion, "a read material has a known schema");
    for (const SmartMaterial::PaintBlob& blob : loaded.paintBlobs)
        fuzz::check(!blob.image.isNull(), "a paint blob has pixels");

    // What was read is written again and reads back the same.
    const QString copy = scratch.path(QStringLiteral("copy.tsmat"));
    if (!SmartMaterial::write(copy, loaded.name, loaded.root, loaded.authoredChannels, loaded.paintBlobs,
                              loaded.thumbnail, error, loaded.images))
        return 0; // a blob that does not encode (an 8-bit PNG reads in a format the encoder refuses)
    SmartMaterial::Loaded again;
    fuzz::check(SmartMaterial::read(copy, again, error), "a written material reads", error);
    fuzz::check(again.name == loaded.name && again.authoredChannels == loaded.authoredChannels,
                "name and channels survive a write and read");
    fuzz::check(ProjectIO::serializeLayer(again.root) == ProjectIO::serializeLayer(loaded.root),
                "the layer subtree survives a write and read");
    fuzz::check(again.paintBlobs.size() == loaded.paintBlobs.size(), "every paint blob survives a write and read");
    for (size_t i = 0; i < again.paintBlobs.size(); ++i)
        fuzz::check(again.paintBlobs[i].layerId == loaded.paintBlobs[i].layerId
                        && again.paintBlobs[i].channelSlot == loaded.paintBlobs[i].channelSlot
                        && again.paintBlobs[i].image == loaded.paintBlobs[i].image,
                    "a paint blob survives a write and read");
    return 0;
}
