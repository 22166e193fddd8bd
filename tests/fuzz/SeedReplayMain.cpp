// A plain program around a fuzz target for the normal build: it feeds every seed file of the
// folders and files it is given to the target once, as libFuzzer's -runs=0 does, so that the
// seeds are a regression test without clang. A target that breaks a promise aborts (fuzz::fail);
// a sanitizer build reports memory faults as usual.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

QStringList seedFiles(const QString& path)
{
    if (QFileInfo(path).isFile())
        return {path};
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // A fixed order, so that a failure repeats with the same seeds before it.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo::exists(path)) {
            std::fprintf(stderr, "no such seed file or folder: %s\n", argv[i]);
            return 2;
        }
        files << seedFiles(path);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no seeds given\n");
        return 2;
    }
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read seed %s\n", qPrintable(name));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        // A crash names the seed that caused it: the last one printed.
        std::fprintf(stderr, "seed %s\n", qPrintable(QDir(QDir::currentPath()).relativeFilePath(name)));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("%lld seeds passed\n", static_cast<long long>(files.size()));
    return 0;
}
