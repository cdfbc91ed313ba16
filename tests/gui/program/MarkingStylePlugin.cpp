// A style plug-in for the tests that leaves a mark when its library is loaded: the file named by
// QUILLON_TEST_PLUGIN_MARK is created before Qt asks the plug-in for anything.
#include <QCommonStyle>
#include <QStylePlugin>
#include <cstdio>
#include <cstdlib>

namespace {

const bool marked = [] {
    if (const char* path = std::getenv("QUILLON_TEST_PLUGIN_MARK")) {
        if (std::FILE* mark = std::fopen(path, "w")) {
            std::fclose(mark);
        }
    }
    return true;
}();

}  // namespace

class MarkingStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "MarkingStylePlugin.json")

  public:
    QStyle* create(const QString& key) override {
        return key.compare(QStringLiteral("quillonmark"), Qt::CaseInsensitive) == 0
                   ? new QCommonStyle
                   : nullptr;
    }
};

#include "MarkingStylePlugin.moc"
