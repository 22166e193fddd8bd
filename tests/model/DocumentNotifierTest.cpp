// The notifier's signals are the contract between every emitter and the shell's one compressor:
// their order, names and argument types are checked through the meta-object.
#include "model/DocumentNotifier.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

using tsln::DocumentNotifier;

TEST(DocumentNotifierTest, ElevenSignalsInDeclarationOrder)
{
    const std::vector<QByteArray> expected = {
        "layerStructureChanged(int)",
        "layerDataChanged(int,uint32_t,int)",
        "maskStructureChanged(int,uint32_t)",
        "maskEntryDataChanged(int,uint32_t,uint32_t,int)",
        "channelStructureChanged(int)",
        "channelDataChanged(int,int,int)",
        "textureSetStructureChanged()",
        "activeSetChanged(int)",
        "bakeStateChanged(int,int)",
        "paintStrokeCommitted(int,uint32_t)",
        "documentChanged()",
    };
    const QMetaObject& meta = DocumentNotifier::staticMetaObject;
    std::vector<QByteArray> signatures;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            signatures.push_back(method.methodSignature());
    }
    ASSERT_EQ(signatures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QByteArray normalised = signatures[i];
        normalised.replace("std::uint32_t", "uint32_t");
        EXPECT_EQ(normalised, expected[i]) << i;
    }
}

TEST(DocumentNotifierTest, ReadyByDefaultAndEmitsWhateverTheFlag)
{
    DocumentNotifier notifier;
    EXPECT_TRUE(notifier.ready);
    EXPECT_EQ(notifier.parent(), nullptr);

    // The flag is for emitters to read; the notifier itself filters nothing.
    notifier.ready = false;
    QSignalSpy spy(&notifier, &DocumentNotifier::layerDataChanged);
    emit notifier.layerDataChanged(1, 42u, 3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).value<std::uint32_t>(), 42u);
}
