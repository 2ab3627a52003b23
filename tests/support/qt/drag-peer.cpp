// The other end of a drag and drop with the app, as a file manager is: a
// window of its own on the window tests' X display (QT_QPA_PLATFORM=xcb),
// placed where it is told, that says "ready" once it shows.
//
//   drag-peer source <x> <y> <file>    a press and a move in the window drags
//                                      the file out (text/uri-list); says
//                                      "accepted" once the place below
//                                      takes it, "dragged" when it ends
//   drag-peer target <x> <y> <folder>  files and folders dropped on the
//                                      window are copied into the folder;
//                                      says "over" at each move of a drag
//                                      it takes, "dropped <name>" for each
//                                      file dropped
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class DragSourceWindow : public QWidget {
  public:
    explicit DragSourceWindow(fs::path file) : file_(std::move(file)) { setWindowTitle("drag source"); }

  protected:
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file_.string()))});
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction) say("accepted");
        });
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        say(done == Qt::IgnoreAction ? "dragged nowhere" : "dragged");
    }

  private:
    fs::path file_;
    QPoint pressed_;
};

class DropTargetWindow : public QWidget {
  public:
    explicit DropTargetWindow(fs::path folder) : folder_(std::move(folder)) {
        setWindowTitle("drop target");
        setAcceptDrops(true);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->acceptProposedAction();
        say("over");
    }
    void dropEvent(QDropEvent* event) override {
        event->acceptProposedAction();
        for (const QUrl& url : event->mimeData()->urls()) {
            if (!url.isLocalFile()) continue;
            const fs::path from = url.toLocalFile().toStdString();
            std::error_code error;
            fs::copy(from, folder_ / from.filename(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
            say((error ? "failed " : "dropped ") + from.filename().string());
        }
    }

  private:
    fs::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fputs("usage: drag-peer source|target <x> <y> <path>\n", stderr);
        return 2;
    }
    const std::string role = argv[1];
    QWidget* window = nullptr;
    if (role == "source")
        window = new DragSourceWindow(argv[4]);
    else if (role == "target")
        window = new DropTargetWindow(argv[4]);
    else
        return 2;
    window->setGeometry(std::stoi(argv[2]), std::stoi(argv[3]), 240, 240);
    window->show();
    say("ready");
    return app.exec();
}
