// Another program the user types in, as a terminal or an editor is: a
// window of its own on the window tests' X display (QT_QPA_PLATFORM=xcb),
// placed where it is told, with one line to type in. It says "ready" once
// it shows and "typed <line>" for each line ended with Return.
//
//   typing-peer <x> <y>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: typing-peer <x> <y>\n", stderr);
        return 2;
    }
    QLineEdit line;
    line.setWindowTitle("typing peer");
    line.setGeometry(std::stoi(argv[1]), std::stoi(argv[2]), 320, 60);
    QObject::connect(&line, &QLineEdit::returnPressed, [&line] {
        std::printf("typed %s\n", line.text().toStdString().c_str());
        std::fflush(stdout);
        line.clear();
    });
    line.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
