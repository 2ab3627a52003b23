// Holds the desktop's clipboard with the text of its argument, as a program
// the user copied from does, until it is ended; says "ready" once it holds
// it. Run on the window tests' X display (QT_QPA_PLATFORM=xcb).
//
//   clipboard-owner "text to paste"
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: clipboard-owner <text>\n", stderr);
        return 2;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(argv[1]));
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
