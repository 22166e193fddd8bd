// "document.json" as the project reader takes it: any bytes read into a project or refused with an
// error, and what was read survives its own write and read again unchanged (the writer and the
// reader agree on every field the reader accepts).
#include "FuzzSupport.h"

#include "io/ProjectIO.h"
#include "model/Project.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytes(data, size));
    Project project;
    QString error;
    if (!ProjectIO::projectFromJson(project, document.object(), error)) {
        fuzz::check(!error.isEmpty(), "a refused document says why");
        return 0;
    }
    const QJsonObject written = ProjectIO::projectToJson(project);
    Project again;
    fuzz::check(ProjectIO::projectFromJson(again, written, error), "a written document reads", error);
    const QJsonObject rewritten = ProjectIO::projectToJson(again);
    if (rewritten != written)
        fuzz::fail("a read document changes in its own write and read",
                   QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact)) + "\n---\n"
                       + QString::fromUtf8(QJsonDocument(rewritten).toJson(QJsonDocument::Compact)));
    return 0;
}
