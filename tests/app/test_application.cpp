// The window icon: the installed theme's when there is one, the built-in copy otherwise.
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"

using namespace kk;

namespace {

// A hicolor theme under dir holding one 48-pixel icon for the program, in one colour.
void WriteTheme(const QTemporaryDir& dir, QColor colour) {
    QDir(dir.path()).mkpath(QStringLiteral("hicolor/48x48/apps"));
    QFile index(dir.filePath(QStringLiteral("hicolor/index.theme")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(colour);
    QVERIFY(icon.save(dir.filePath(QStringLiteral("hicolor/48x48/apps/" KK_APP_ID ".png"))));
}

}  // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void installedThemeIconWins() {
        QTemporaryDir themes;
        WriteTheme(themes, Qt::red);
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QImage shown = TApplication::ApplicationIcon().pixmap(48).toImage();
        QCOMPARE(shown.pixel(24, 24), qRgb(255, 0, 0));
    }

    void builtInIconWithoutTheme() {
        QTemporaryDir empty;
        QIcon::setThemeSearchPaths({empty.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QIcon icon = TApplication::ApplicationIcon();
        QVERIFY(!icon.isNull());
        const QImage builtIn(QStringLiteral(":/kalibrieren/icons/256x256/" KK_APP_ID ".png"));
        QVERIFY(!builtIn.isNull());
        const auto premultiplied = QImage::Format_ARGB32_Premultiplied;
        QCOMPARE(icon.pixmap(256).toImage().convertToFormat(premultiplied), builtIn.convertToFormat(premultiplied));
        for (int size : {16, 32, 48}) QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
    }

    void everyWindowGetsTheIcon() { QVERIFY(!QApplication::windowIcon().isNull()); }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
