#include "shell/AppDelegate.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "agent/MenuBarExtra.h"
#include "analytics/Analytics.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "common/MainQueueBridge.h"
#include "common/ScreenshotPlaces.h"
#include "logging/Log.h"
#include "platform/Shell.h"
#include "shell/WindowManager.h"

namespace tolvane {

namespace {

int delegateSignalWrite = -1;

void delegateSignalHandler(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (delegateSignalWrite >= 0) [[maybe_unused]] auto written = ::write(delegateSignalWrite, &byte, 1);
}

bool isEditableText(QObject* object) {
    if (auto* line = qobject_cast<QLineEdit*>(object)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(object)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) return !plain->isReadOnly();
    return false;
}

}  // namespace

AppDelegate::AppDelegate(WindowManager& windows, QObject* parent) : QObject(parent), windows_(windows) {}

AppDelegate::~AppDelegate() {
    if (qApp) qApp->removeEventFilter(this);
    if (signalPipe_[1] >= 0) {
        delegateSignalWrite = -1;
        ::close(signalPipe_[0]);
        ::close(signalPipe_[1]);
    }
}

void AppDelegate::setModel(const std::shared_ptr<AppModel>& model) {
    model_ = model;
    if (followsMenuBarExtra_ || !model) return;
    followsMenuBarExtra_ = true;
    // The General pane switches the setting; the item comes and goes
    // without a restart.
    watch_.on(model->showsMenuBarExtra().changed(), [this] { followMenuBarExtraSetting(); });
    followMenuBarExtraSetting();
}

void AppDelegate::followMenuBarExtraSetting() {
    auto model = model_.lock();
    const bool wanted = model && !terminating_ && model->showsMenuBarExtra().get() && MenuBarExtra::available();
    if (!wanted) {
        delete menuBarExtra_.data();
        return;
    }
    if (menuBarExtra_) return;
    WindowManager* windows = &windows_;
    auto last = std::make_shared<QPointer<QWidget>>();
    MenuBarMenu::Actions actions;
    actions.openWindow = [windows, last](const QString& identifier, const QString& value) {
        *last =
            identifier == deviceWindowScene ? windows->openValue(value) : windows->open(identifier, value);
    };
    actions.activate = [last] {
        if (QWidget* window = last->data()) {
            window->raise();
            window->activateWindow();
        }
    };
    QPointer<AppDelegate> self = this;
    actions.quit = [self] {
        if (self) self->requestQuit();
    };
    actions.screenshotFolder = [] { return screenshotFolder(); };
    actions.screenshotSound = [] { playDesktopShutterSound(); };
    menuBarExtra_ = new MenuBarExtra(model, std::move(actions), this);
}

void AppDelegate::didFinishLaunching() {
    qApp->installEventFilter(this);
    watchSignals();
}

void AppDelegate::watchSignals() {
    if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    delegateSignalWrite = signalPipe_[1];
    struct sigaction action = {};
    action.sa_handler = delegateSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    auto* notifier = new QSocketNotifier(signalPipe_[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char bytes[16];
        while (::read(signalPipe_[0], bytes, sizeof bytes) > 0) {
        }
        requestQuit();
    });
}

AppDelegate::KeyRule AppDelegate::keyRule(const QKeyEvent& event, bool inEditableText) {
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (!(modifiers & Qt::ControlModifier) || !inEditableText) return KeyRule::pass;
    switch (event.key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return KeyRule::toField;
        default:
            break;
    }
    if (modifiers == Qt::ControlModifier && event.key() == Qt::Key_L) return KeyRule::drop;
    return KeyRule::pass;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const auto rule = keyRule(*key, isEditableText(watched));
    if (rule == KeyRule::pass) return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // The field takes the key: no menu shortcut fires for it.
        event->accept();
        return rule == KeyRule::drop;
    }
    // A key press the field keeps (an arrow) goes on to it; Ctrl-L goes nowhere.
    return rule == KeyRule::drop;
}

void AppDelegate::requestQuit() {
    auto model = model_.lock();
    if (!model) {
        windows_.saveOpenWindows();
        finishTermination();
        return;
    }
    if (terminating_) return;
    terminating_ = true;
    windows_.saveOpenWindows();
    QPointer<AppDelegate> self = this;
    model->shutDown([self] {
        if (self) self->finishTermination();
    });
}

void AppDelegate::finishTermination() {
    delete menuBarExtra_.data();
    Analytics::shared()->saveForNextLaunch();
    if (auto model = model_.lock())
        for (const auto& [udid, session] : model->sessions()) session->stop();
    Q_EMIT willTerminate();
    // A build or tool still running would go on without anyone to see it.
    Shell::stopEveryChild();
    Log::flush();
    QCoreApplication::exit(0);
}

}  // namespace tolvane
