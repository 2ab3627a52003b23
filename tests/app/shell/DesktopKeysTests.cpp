// No key of the app is one the desktop keeps for itself: every key bound in
// every window of the real app (its menus, toolbars and views, and the
// Device menu's keys for every kind of device) is checked against the
// desktops' own defaults, read from the files the desktops install (GNOME's
// in gsettings-desktop-schemas' window-manager keys, the settings daemon's
// media keys, and Debian's overrides of them; Xfce's in its keyboard
// shortcuts channel, the window manager's keys and the commands it
// starts), and none needs the Super key. A key the desktop takes never
// reaches the app: Ctrl+Alt with an arrow switches workspaces, Alt+F4
// closes the window, Ctrl+Alt+F opens Xfce's file manager.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QAction>
#include <QtGui/QShortcut>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "app/hierarchy/ModelSnapshots.h"
#include "detail/DeviceDetailView.h"
#include "shell/DeviceControlItems.h"
#include "shell/DeviceWindow.h"
#include "viewcapture/ViewCaptureStore.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr const char* schemaFolder = "/usr/share/glib-2.0/schemas";
// The schemas whose keys the desktop binds, and the keys in them that
// hold something other than keys.
const std::set<QString> bindingSchemas{"org.gnome.desktop.wm.keybindings",
                                       "org.gnome.settings-daemon.plugins.media-keys",
                                       "org.gnome.settings-daemon.plugins.media-keys.deprecated"};
const std::set<QString> notBindings{"custom-keybindings"};
// Xfce's default keys, as its settings daemon and window manager grab them.
constexpr const char* xfceShortcuts = "/etc/xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml";
// The window manager's keys that act only inside its own moves, resizes
// and window cycling, grabbed while those last.
const std::set<QString> xfwmModeKeys{"cancel_key", "left_key", "right_key", "up_key", "down_key"};

// One of the desktop's keys: where it comes from, as written there.
struct DesktopKey {
    QString where;  // "schema key"
    QString accelerator;
};

// The strings of a settings value as GVariant text writes them:
// 'XF86Mail', ['<Super>Up', '<Alt>F10'], [].
std::vector<QString> quotedStrings(const QString& value) {
    std::vector<QString> strings;
    static const QRegularExpression quoted(QStringLiteral(R"re('([^']*)'|"([^"]*)")re"));
    for (auto match = quoted.globalMatch(value); match.hasNext();) {
        const auto found = match.next();
        strings.push_back(found.captured(1).isNull() ? found.captured(2) : found.captured(1));
    }
    return strings;
}

// A desktop accelerator ("<Control><Alt>Left", "<Super>l", "<Primary>q")
// as a key combination. None for a key no keyboard of the app's users
// types with a binding of the app (the multimedia keys, XF86…) and for an
// empty one; `unknown` names a key this reader doesn't know.
std::optional<QKeyCombination> combination(const QString& accelerator, QString* unknown = nullptr) {
    static const QRegularExpression form(QStringLiteral(R"(^((?:<[A-Za-z0-9_]+>)*)(.*)$)"));
    const auto parts = form.match(accelerator);
    const QString key = parts.captured(2);
    // HomePage is XF86HomePage by another name.
    if (key.isEmpty() || key.startsWith(QStringLiteral("XF86")) || key == QStringLiteral("HomePage"))
        return std::nullopt;
    Qt::KeyboardModifiers modifiers;
    static const QRegularExpression modifier(QStringLiteral("<([A-Za-z0-9_]+)>"));
    for (auto match = modifier.globalMatch(parts.captured(1)); match.hasNext();) {
        const QString name = match.next().captured(1).toLower();
        if (name == "control" || name == "ctrl" || name == "primary")
            modifiers |= Qt::ControlModifier;
        else if (name == "shift")
            modifiers |= Qt::ShiftModifier;
        else if (name == "alt" || name == "mod1")
            modifiers |= Qt::AltModifier;
        else if (name == "super" || name == "meta" || name == "hyper" || name == "mod4")
            modifiers |= Qt::MetaModifier;
        else if (unknown)
            *unknown = accelerator;
    }
    static const std::map<QString, Qt::Key> named{
        {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},
        {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},
        {"Page_Up", Qt::Key_PageUp},
        {"Page_Down", Qt::Key_PageDown},
        {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},
        {"Tab", Qt::Key_Tab},
        {"space", Qt::Key_Space},
        {"Escape", Qt::Key_Escape},
        {"Delete", Qt::Key_Delete},
        {"BackSpace", Qt::Key_Backspace},
        {"Return", Qt::Key_Return},
        {"Insert", Qt::Key_Insert},
        {"Print", Qt::Key_Print},
        {"Pause", Qt::Key_Pause},
        {"Menu", Qt::Key_Menu},
        {"equal", Qt::Key_Equal},
        {"minus", Qt::Key_Minus},
        {"plus", Qt::Key_Plus},
        {"comma", Qt::Key_Comma},
        {"period", Qt::Key_Period},
        {"slash", Qt::Key_Slash},
        {"backslash", Qt::Key_Backslash},
        {"bracketleft", Qt::Key_BracketLeft},
        {"bracketright", Qt::Key_BracketRight},
        {"apostrophe", Qt::Key_Apostrophe},
        {"semicolon", Qt::Key_Semicolon},
        {"grave", Qt::Key_QuoteLeft},
        // The key above Tab, whatever it types: ` on a US keyboard.
        {"Above_Tab", Qt::Key_QuoteLeft},
    };
    if (key.size() == 1 && key[0].isLetterOrNumber() && key[0].unicode() < 128)
        return QKeyCombination(modifiers, Qt::Key(key[0].toUpper().unicode()));
    // The keypad's keys: its digits, and its arrows and paging keys (with
    // Num Lock off).
    static const std::map<QString, Qt::Key> keypad{
        {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right},    {"Up", Qt::Key_Up},   {"Down", Qt::Key_Down},
        {"Home", Qt::Key_Home}, {"End", Qt::Key_End},        {"Next", Qt::Key_PageDown},
        {"Page_Up", Qt::Key_PageUp}, {"Page_Down", Qt::Key_PageDown}, {"Prior", Qt::Key_PageUp},
    };
    if (key.startsWith(QStringLiteral("KP_"))) {
        const QString rest = key.mid(3);
        if (rest.size() == 1 && rest[0].isDigit())
            return QKeyCombination(modifiers | Qt::KeypadModifier, Qt::Key(rest[0].unicode()));
        if (const auto at = keypad.find(rest); at != keypad.end())
            return QKeyCombination(modifiers | Qt::KeypadModifier, at->second);
    }
    static const QRegularExpression function(QStringLiteral(R"(^F([0-9]{1,2})$)"));
    if (const auto f = function.match(key); f.hasMatch())
        return QKeyCombination(modifiers, Qt::Key(Qt::Key_F1 + f.captured(1).toInt() - 1));
    if (const auto at = named.find(key); at != named.end()) return QKeyCombination(modifiers, at->second);
    if (unknown) *unknown = accelerator;
    return std::nullopt;
}

// The default keys of the binding schemas in one schema file.
void readSchemaFile(const QString& path, std::vector<DesktopKey>& keys) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QXmlStreamReader xml(&file);
    QString schema, key, type;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("schema")) {
            schema = xml.attributes().value(QLatin1String("id")).toString();
        } else if (xml.name() == QLatin1String("key")) {
            key = xml.attributes().value(QLatin1String("name")).toString();
            type = xml.attributes().value(QLatin1String("type")).toString();
        } else if (xml.name() == QLatin1String("default") && bindingSchemas.count(schema) &&
                   !notBindings.count(key) && (type == "s" || type == "as")) {
            for (const auto& accelerator : quotedStrings(xml.readElementText()))
                keys.push_back({schema + " " + key, accelerator});
        }
    }
}

// The keys a distribution's override file sets for the binding schemas:
// a key file of [schema] groups and "key = value" lines.
void readOverrideFile(const QString& path, std::vector<DesktopKey>& keys) {
    std::ifstream in(path.toStdString());
    std::string line;
    QString group;
    while (std::getline(in, line)) {
        const QString text = QString::fromStdString(line).trimmed();
        if (text.startsWith('[') && text.endsWith(']')) {
            group = text.mid(1, text.size() - 2);
            continue;
        }
        const auto equals = text.indexOf('=');
        if (!bindingSchemas.count(group) || text.startsWith('#') || equals < 0) continue;
        const QString key = text.left(equals).trimmed();
        if (notBindings.count(key)) continue;
        for (const auto& accelerator : quotedStrings(text.mid(equals + 1)))
            keys.push_back({group + " " + key + " (" + QFileInfo(path).fileName() + ")", accelerator});
    }
}

// Xfce's default keys: its keyboard shortcuts channel, whose "commands"
// and "xfwm4" groups each hold a "default" group of properties named by
// their keys ("<Primary><Alt>f", valued "thunar").
void readXfceShortcuts(const QString& path, std::vector<DesktopKey>& keys) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QXmlStreamReader xml(&file);
    std::vector<QString> names;  // the properties open at this point, outermost first
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("property")) names.pop_back();
        if (!xml.isStartElement() || xml.name() != QLatin1String("property")) continue;
        const auto attributes = xml.attributes();
        names.push_back(attributes.value(QLatin1String("name")).toString());
        if (names.size() != 3 || names[1] != QLatin1String("default") ||
            attributes.value(QLatin1String("type")) != QLatin1String("string"))
            continue;
        const QString action = attributes.value(QLatin1String("value")).toString();
        if (names[0] == QLatin1String("xfwm4") && xfwmModeKeys.count(action)) continue;
        keys.push_back({"Xfce " + names[0] + " " + action, names[2]});
    }
}

std::vector<DesktopKey> desktopKeys() {
    std::vector<DesktopKey> keys;
    readXfceShortcuts(QString::fromLatin1(xfceShortcuts), keys);
    for (const auto& entry : std::filesystem::directory_iterator(schemaFolder)) {
        const QString path = QString::fromStdString(entry.path().string());
        if (path.endsWith(".gschema.xml")) readSchemaFile(path, keys);
        if (path.endsWith(".gschema.override")) readOverrideFile(path, keys);
    }
    return keys;
}

// Notes the keys of an action and, for a menu's action, of its items.
void noteAction(QAction* action, const QString& where, std::map<int, std::set<QString>>& bound) {
    for (const QKeySequence& key : action->shortcuts())
        for (int i = 0; i < key.count(); ++i)
            bound[key[i].toCombined()].insert(where + ": " + action->text().remove('&'));
    const QString title = action->text().remove('&');
    if (QMenu* menu = action->menu())
        for (QAction* item : menu->actions())
            noteAction(item, title.isEmpty() ? where : where + " › " + title, bound);
}

// Every key bound in the windows on screen now: their actions (menus and
// their items, toolbars, the window's own), their shortcuts.
void noteWindowKeys(std::map<int, std::set<QString>>& bound) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        const QString where = window->objectName().isEmpty()
                                  ? QString::fromLatin1(window->metaObject()->className())
                                  : window->objectName();
        std::vector<QWidget*> widgets{window};
        for (QWidget* child : window->findChildren<QWidget*>()) widgets.push_back(child);
        for (QWidget* widget : widgets)
            for (QAction* action : widget->actions()) noteAction(action, where, bound);
        for (QShortcut* shortcut : window->findChildren<QShortcut*>())
            for (const QKeySequence& key : shortcut->keys())
                for (int i = 0; i < key.count(); ++i)
                    bound[key[i].toCombined()].insert(where + ": a shortcut");
    }
}

using DesktopKeysFixture = ShellFixture;

}  // namespace

TEST(DesktopKeys, TheReaderTakesTheDesktopsAcceleratorsAsKeys) {
    struct Case {
        const char* accelerator;
        std::optional<QKeyCombination> key;
    };
    const Case cases[] = {
        {"<Control><Alt>Left", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Left)},
        {"<Primary><Alt>t", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T)},
        {"<Super>l", QKeyCombination(Qt::MetaModifier, Qt::Key_L)},
        {"<Shift><Super>Page_Down", QKeyCombination(Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_PageDown)},
        {"<Alt>F10", QKeyCombination(Qt::AltModifier, Qt::Key_F10)},
        {"<Alt>Above_Tab", QKeyCombination(Qt::AltModifier, Qt::Key_QuoteLeft)},
        {"<Alt><Super>equal", QKeyCombination(Qt::AltModifier | Qt::MetaModifier, Qt::Key_Equal)},
        {"<Primary><Alt>KP_3",
         QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier, Qt::Key_3)},
        {"<Super>KP_Next", QKeyCombination(Qt::MetaModifier | Qt::KeypadModifier, Qt::Key_PageDown)},
        {"HomePage", std::nullopt},
        {"XF86AudioMute", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        QString unknown;
        EXPECT_EQ(combination(QString::fromLatin1(c.accelerator), &unknown), c.key) << c.accelerator;
        EXPECT_TRUE(unknown.isEmpty()) << c.accelerator;
    }
    EXPECT_EQ(quotedStrings("['<Super>Page_Up', '<Super><Alt>Left']"),
              (std::vector<QString>{"<Super>Page_Up", "<Super><Alt>Left"}));
    EXPECT_EQ(quotedStrings("'<Control><Alt>Delete'"), std::vector<QString>{"<Control><Alt>Delete"});
    EXPECT_TRUE(quotedStrings("[]").empty());
}

TEST_F(DesktopKeysFixture, NoKeyOfAnyWindowIsTheDesktopsOrNeedsTheSuperKey) {
    // The desktop's keys, every name read.
    const auto desktop = desktopKeys();
    ASSERT_GT(desktop.size(), 50u) << "the desktop's schemas aren't under " << schemaFolder
                                   << " (scripts/setup installs gsettings-desktop-schemas and "
                                      "gnome-settings-daemon-common)";
    std::map<int, QString> taken;
    for (const auto& key : desktop) {
        QString unknown;
        if (const auto combined = combination(key.accelerator, &unknown))
            taken.emplace(combined->toCombined(), key.where);
        EXPECT_TRUE(unknown.isEmpty())
            << "a key this test can't read: " << unknown.toStdString() << " in " << key.where.toStdString();
    }
    // The workspaces' keys are among them, and Xfce's file manager's: the
    // readers read what matters.
    ASSERT_TRUE(taken.count(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Up).toCombined()));
    ASSERT_TRUE(taken.count(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F).toCombined()))
        << "Xfce's keys aren't in " << xfceShortcuts << " (scripts/setup installs libxfce4ui-common)";

    // Every window of the app open, each showing what binds keys in it.
    model->engineFactory = [](const DeviceRecord& device) {
        return std::make_shared<ScriptedEngine>(device);
    };
    model->registry()->store(readyPhone("PHONE-K", "Key Phone"));
    model->select(std::string("PHONE-K"));
    ASSERT_TRUE(windows().open("main"));
    model->registry()->store(readyPhone("PHONE-D", "Own Window Phone"));
    auto* device = qobject_cast<DeviceWindow*>(windows().openValue("PHONE-D"));
    ASSERT_TRUE(device);
    model->startMirroring("PHONE-K");
    model->startMirroring("PHONE-D");
    ASSERT_TRUE(
        runEventsUntil([&] { return qobject_cast<DeviceDetailView*>(device->contentView()) != nullptr; }));
    auto snapshot = modelShopSnapshot();
    const auto id = snapshot.id;
    model->viewInspector()->insert(std::move(snapshot), std::string("PHONE-D"));
    ASSERT_TRUE(windows().open("viewHierarchy", QString::fromStdString(id.string())));
    for (const char* single : {"settings", "about"}) ASSERT_TRUE(windows().open(single)) << single;
    ASSERT_TRUE(windows().open("document", "EULA"));
    ASSERT_TRUE(windows().open("webViews", "PHONE-D"));
    runEvents();

    std::map<int, std::set<QString>> bound;
    noteWindowKeys(bound);
    // The Device menu's keys for every kind of device, shown or not now.
    for (const auto kind :
         {&DeviceControlFlags::android, &DeviceControlFlags::tv, &DeviceControlFlags::vision,
          &DeviceControlFlags::watch, &DeviceControlFlags::emulator, &DeviceControlFlags::androidTV,
          &DeviceControlFlags::focused}) {
        DeviceControlFlags flags;
        flags.focused = true;
        flags.offersSlowAnimations = true;
        flags.*kind = true;
        if (kind == &DeviceControlFlags::emulator || kind == &DeviceControlFlags::androidTV)
            flags.android = true;
        for (const auto& item : DeviceControlItems::items(flags))
            for (int i = 0; i < item.key.count(); ++i)
                bound[item.key[i].toCombined()].insert("Device menu: " + QString::fromStdString(item.title));
    }
    ASSERT_GT(bound.size(), 40u) << "the windows' keys weren't found";

    std::string clashes;
    for (const auto& [combined, owners] : bound) {
        const auto key = QKeyCombination::fromCombined(combined);
        QStringList names(owners.begin(), owners.end());
        const QString text = QKeySequence(key).toString() + " (" + names.join("; ") + ")";
        if (key.keyboardModifiers().testFlag(Qt::MetaModifier))
            clashes += "needs the Super key: " + text.toStdString() + "\n";
        if (const auto at = taken.find(combined); at != taken.end())
            clashes += "the desktop's " + at->second.toStdString() + ": " + text.toStdString() + "\n";
    }
    EXPECT_TRUE(clashes.empty()) << clashes;
}
