/*
 * Shows the host the device's screen as an accessibility tree and turns its presses into taps.
 * elementsOf flattens the screen's JSON description into a list, and screenTree gives each entry
 * an object ID, writes the dump and keeps the points that can be tapped.
 * AccessibilityService::serve handles the host's calls on its own thread, while a watcher thread,
 * started once the host asks for trees, sends a new one when the screen or its orientation
 * changes. Both threads send on one socket and share the message counter, the tap points and two
 * flags, so the watcher is joined before serve returns.
 */
#include "appledevice/AccessibilityService.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "appledevice/AppInterface.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceHold.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DtxSocket.h"
#include "appledevice/TreeDumpWriter.h"
#include "appledevice/TunnelServices.h"
#include "foundation/AccessibilityVocabulary.h"
#include "foundation/Geometry.h"
#include "foundation/ThreadStart.h"
#include "screens/InterfaceTurns.h"
#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::appledevice {

namespace {

namespace dtx = quellink::dtx;
using Writer = TreeDumpWriter;

// What one host message may make the service read: calls with a few
// archived arguments.
constexpr std::size_t maxHostMessage = 1024 * 1024;
// The application element's fixed ID. objectIdOf hands out numbers above it, so no screen element
// can be taken for the application.
constexpr std::uint64_t applicationId = 1;

// Attribute numbers of the dump's element records.
constexpr std::int64_t activationPoint = 1;
constexpr std::int64_t frameAttribute = 21;
constexpr std::int64_t identifierAttribute = 25;
constexpr std::int64_t labelAttribute = 33;
constexpr std::int64_t valueAttribute = 53;
constexpr std::int64_t elementTypeAttribute = 61;
constexpr std::int64_t traitsAttribute = 77;
constexpr std::int64_t childrenAttribute = 9;
constexpr std::int64_t focusedAttribute = 28;

// The element type named by a screens file role ("button", "staticText")
// or by the role the screen describes its elements with ("AXButton",
// "AXCheckBox" for a switch, "AXScrollArea" for a list).
std::int64_t elementType(std::string role) {
    // With the prefix gone, "AXButton" and "button" are looked up as the same word. A bare "AX" is
    // left as it stands.
    if (role.size() > 2 && role.rfind("AX", 0) == 0) role.erase(0, 2);
    if (role == "list" || role == "ScrollArea") return 26;  // Table
    if (role == "CheckBox") return 40;                      // Switch
    // The result is the name's place in the table, so reordering elementTypeNames would change
    // what the host is told. Case is ignored, since a role may begin with a small letter.
    for (std::size_t i = 0; i < accessibility::elementTypeNames.size(); ++i) {
        const auto name = accessibility::elementTypeNames[i];
        if (name.size() == role.size() &&
            std::equal(name.begin(), name.end(), role.begin(), [](char a, char b) {
                // tolower takes values of unsigned char; a char above 127 can be negative and has
                // to be cast first.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return static_cast<std::int64_t>(i);
    }
    return 1;  // Other
}

// An element's type: the number the screen gives, else the one its role names.
std::int64_t typeOf(const nlohmann::json& element) {
    // A number outside the name table is passed over as if it were absent: with type -1 and role
    // "AXCheckBox" the role decides and the result is 40.
    if (auto type = element.find("type"); type != element.end() && type->is_number_integer()) {
        const auto number = type->get<std::int64_t>();
        if (number >= 0 && number < std::int64_t(accessibility::elementTypeNames.size())) return number;
    }
    auto role = element.find("role");
    return elementType(role != element.end() && role->is_string() ? role->get<std::string>() : std::string());
}

// A type with no case here, such as the 44 that elementsOf gives home screen icons, goes out with
// no trait bits.
std::uint64_t traitsOf(std::int64_t type) {
    switch (type) {
        case 9: return 1;         // Button
        case 48: return 1 << 6;   // Static Text
        case 49: return 1 << 18;  // text entry
        case 43: return 1 << 2;   // Image
        default: return 0;
    }
}

// A stable object ID for an element: the same element keeps it across dumps.
std::uint64_t objectIdOf(const std::string& key, const std::map<std::uint64_t, std::pair<double, double>>& taken) {
    // The number comes from the key's bytes alone, mixed in one at a time by xor and multiply, so
    // an equal key starts from the same number in the next dump. The product wraps modulo 2^64, as
    // unsigned arithmetic does.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Clearing the top bit keeps the ID positive when it is read as a signed number. A taken ID
    // moves up to the next free one: two equal keys that hash to h get h and, if that is free, h +
    // 1, in list order.
    hash &= 0x7FFF'FFFF'FFFF'FFFFull;
    while (hash <= applicationId || taken.count(hash)) ++hash;
    return hash;
}

// An element before it has an ID. elementsOf fills it by position in braces, so the order of the
// fields matters. `key` isn't written to the dump; it feeds objectIdOf, and changing how a key is
// built changes the element's ID.
struct Element {
    std::string key;
    std::string label;
    std::string identifier;
    std::string value;
    std::int64_t type = 1;
    std::optional<std::array<double, 4>> frame;
    bool focused = false;  // an Apple TV's focus is on it
    // The element it lies in (its index); none: the application's own.
    std::optional<std::size_t> parent = std::nullopt;
};

// Reads [[x, y], [width, height]] into one flat array: [[10, 20], [100, 40]] becomes {10, 20, 100,
// 40}. Anything of another shape counts as having no frame, which leaves the element in the tree
// but not pressable.
std::optional<std::array<double, 4>> frameOf(const nlohmann::json& frame) {
    if (!frame.is_array() || frame.size() != 2 || !frame[0].is_array() || !frame[1].is_array() || frame[0].size() != 2 ||
        frame[1].size() != 2)
        return std::nullopt;
    for (const auto& pair : frame)
        for (const auto& number : pair)
            if (!number.is_number()) return std::nullopt;
    return std::array<double, 4>{frame[0][0].get<double>(), frame[0][1].get<double>(), frame[1][0].get<double>(),
                                 frame[1][1].get<double>()};
}

// A missing text and one of another type both read as empty, and screenTree leaves empty texts out
// of the dump.
std::string textOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The list is in dump order. `parent` is an index into this same list, so an element must not be
// moved or removed once another one refers to it. `title` becomes the application element's label.
std::vector<Element> elementsOf(const nlohmann::json& screen, std::string& title) {
    std::vector<Element> elements;
    // A system alert hides what is under it: the function returns with the alert's own parts, so
    // the app or home screen below is neither listed nor pressable.
    if (auto alert = screen.find("alert"); alert != screen.end() && alert->is_object()) {
        title = textOf(*alert, "title");
        elements.push_back({"alert.title", title, {}, {}, 48, std::nullopt});
        if (auto message = textOf(*alert, "message"); !message.empty())
            elements.push_back({"alert.message", message, {}, {}, 48, std::nullopt});
        for (const auto& button : alert->value("buttons", nlohmann::json::array()))
            elements.push_back({"alert.button." + textOf(button, "label"), textOf(button, "label"), {}, {}, 9,
                                frameOf(button.value("frame", nlohmann::json()))});
        return elements;
    }
    const std::string kind = textOf(screen, "screen");
    if (kind == "home") {
        title = "Home screen";
        // Only icons listed with frames can be pressed. A description that has just the icons'
        // names still gives a tree, without points to tap.
        if (auto frames = screen.find("iconFrames"); frames != screen.end() && frames->is_array()) {
            for (const auto& icon : *frames)
                elements.push_back({"icon." + textOf(icon, "bundle") + "." + textOf(icon, "label"), textOf(icon, "label"),
                                    textOf(icon, "bundle"), {}, 44, frameOf(icon.value("frame", nlohmann::json())),
                                    icon.value("focused", false)});
        } else {
            for (const auto& label : screen.value("icons", nlohmann::json::array()))
                if (label.is_string()) elements.push_back({"icon." + label.get<std::string>(), label, {}, {}, 44, std::nullopt});
        }
    } else if (kind == "app") {
        // The application element is labelled with the app's name, as
        // iOS labels it, whichever of its screens shows.
        title = textOf(screen, "name");
        if (title.empty()) title = textOf(screen, "app");
        for (const auto& element : screen.value("elements", nlohmann::json::array())) {
            if (!element.is_object()) continue;
            const std::string id = textOf(element, "id");
            // The app's name is part of the key, so the same element id in two apps starts from
            // different keys.
            elements.push_back({"app." + textOf(screen, "app") + "." + id, textOf(element, "label"), id,
                                textOf(element, "value"), typeOf(element),
                                frameOf(element.value("frame", nlohmann::json())), element.value("focused", false)});
        }
        for (const auto& key : screen.value("keys", nlohmann::json::array())) {
            if (!key.is_object()) continue;
            elements.push_back({"keyboard." + textOf(key, "key"), textOf(key, "label"), textOf(key, "id"), {},
                                typeOf(key), frameOf(key.value("frame", nlohmann::json()))});
        }
        if (auto appAlert = screen.find("appAlert"); appAlert != screen.end() && appAlert->is_object()) {
            // The alert itself, then its title and buttons in it, where they stand.
            const std::size_t alert = elements.size();
            // `alert` was taken as the list's size just before this push, so it is this element's
            // index; the title and buttons pushed next name it as their parent.
            elements.push_back({"appAlert", textOf(*appAlert, "title"), {}, {}, 7,
                                frameOf(appAlert->value("frame", nlohmann::json()))});
            elements.push_back({"appAlert.title", textOf(*appAlert, "title"), {}, {}, 48, std::nullopt, false, alert});
            const auto frames = appAlert->value("buttonFrames", nlohmann::json::array());
            // Counts the buttons that are skipped for not being strings too, so each button keeps
            // the frame at its own position. A button beyond the last frame gets none.
            std::size_t index = 0;
            for (const auto& button : appAlert->value("buttons", nlohmann::json::array())) {
                const auto frame = index < frames.size() ? frameOf(frames[index]) : std::nullopt;
                ++index;
                if (button.is_string())
                    elements.push_back(
                        {"appAlert.button." + button.get<std::string>(), button, {}, {}, 9, frame, false, alert});
            }
        }
    } else if (kind == "panel") {
        // A system panel covers the screen: its elements and nothing under it.
        title = textOf(screen, "panel");
        for (const auto& element : screen.value("elements", nlohmann::json::array())) {
            if (!element.is_object()) continue;
            elements.push_back({"panel." + textOf(element, "key"), textOf(element, "label"), textOf(element, "id"),
                                textOf(element, "value"), typeOf(element),
                                frameOf(element.value("frame", nlohmann::json()))});
        }
    } else {
        title = "Screen asleep";
    }
    return elements;
}

}  // namespace

ScreenTree screenTree(const std::string& describeJson, std::int64_t pid, std::int64_t orientation, int turns) {
    // Parsing with exceptions off turns bad text into a discarded value. That is no object, so the
    // tree then holds the application element alone, with an empty label.
    const auto screen = nlohmann::json::parse(describeJson, nullptr, false);
    double width = 0, height = 0;
    if (auto size = screen.find("size"); size != screen.end() && size->is_array() && size->size() == 2 &&
                                          (*size)[0].is_number() && (*size)[1].is_number()) {
        width = (*size)[0].get<double>();
        height = (*size)[1].get<double>();
    }
    std::string title;
    const auto elements = screen.is_object() ? elementsOf(screen, title) : std::vector<Element>{};
    // The screen describes itself in its upright panel's points; iOS gives
    // frames in screen coordinates, which follow the interface's
    // orientation, so a turned interface's frames are those of the screen
    // as it shows. A press still taps the upright panel.
    const Size panel{width, height};
    const Size shown = screens::interfaceSize(panel, turns);
    // Turns count modulo 4, so 0 and 4 both leave a frame as it is. So does an unknown panel size,
    // because a frame can't be turned without the panel's edges.
    auto shownFrame = [&](const std::array<double, 4>& f) {
        const Rect upright(f[0], f[1], f[2], f[3]);
        return turns % 4 && width > 0 && height > 0 ? screens::interfaceRect(upright, panel, turns) : upright;
    };

    ScreenTree tree;
    // IDs are given in a pass of their own, because an element's children entry names elements
    // that stand later in the list. ids[i] belongs to elements[i].
    std::vector<std::uint64_t> ids;
    for (const auto& element : elements) {
        const auto id = objectIdOf(element.key, tree.centres);
        ids.push_back(id);
        // The tap point stays in the upright panel's points: {10, 20, 100, 40} gives (10 + 50, 20
        // + 20) = (60, 40). An element without a frame holds (-1, -1) for now, so that its ID
        // counts as taken while the others are given.
        tree.centres[id] = element.frame ? std::make_pair((*element.frame)[0] + (*element.frame)[2] / 2,
                                                          (*element.frame)[1] + (*element.frame)[3] / 2)
                                         : std::make_pair(-1.0, -1.0);
    }
    // The ids of the elements that lie in element `parent` (none: the application).
    auto childrenOf = [&](std::optional<std::size_t> parent) {
        // Two empty optionals compare equal, so asking with none picks the elements that have no
        // parent.
        std::vector<std::uint64_t> children;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].parent == parent) children.push_back(ids[i]);
        return children;
    };
    Writer dump;
    dump.markFull();
    dump.orientation(orientation);
    dump.application(applicationId, pid);
    dump.element(applicationId, {{PropertyList(labelAttribute), Writer::plain(PropertyList(title))},
                                 {PropertyList(elementTypeAttribute), Writer::plain(PropertyList(2))},
                                 {PropertyList(frameAttribute), Writer::frame(0, 0, shown.width, shown.height)},
                                 {PropertyList(childrenAttribute), Writer::children(childrenOf(std::nullopt))}});
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        // Type and traits are written for each element; the attributes below are added only when
        // there is something to put in them.
        std::vector<Writer::Attribute> attributes{
            {PropertyList(elementTypeAttribute), Writer::plain(PropertyList(element.type))},
            {PropertyList(traitsAttribute), Writer::plain(PropertyList(traitsOf(element.type)))}};
        if (!element.label.empty()) attributes.push_back({PropertyList(labelAttribute), Writer::plain(PropertyList(element.label))});
        if (!element.identifier.empty())
            attributes.push_back({PropertyList(identifierAttribute), Writer::plain(PropertyList(element.identifier))});
        if (!element.value.empty()) attributes.push_back({PropertyList(valueAttribute), Writer::plain(PropertyList(element.value))});
        if (element.focused) attributes.push_back({PropertyList(focusedAttribute), Writer::plain(PropertyList(true))});
        if (const auto children = childrenOf(i); !children.empty())
            attributes.push_back({PropertyList(childrenAttribute), Writer::children(children)});
        if (element.frame) {
            // The dump gets the frame and activation point as the turned screen shows them, while
            // tree.centres keeps the upright ones for the tap. On a turned interface the two
            // points can differ.
            const Rect f = shownFrame(*element.frame);
            attributes.push_back({PropertyList(frameAttribute),
                                  Writer::frame(f.minX(), f.minY(), f.size.width, f.size.height)});
            attributes.push_back({PropertyList(activationPoint), Writer::point(f.midX(), f.midY())});
        } else {
            // With no frame there is nowhere to tap. Dropping the ID makes a press on it find no
            // centre, which serve answers with false.
            tree.centres.erase(ids[i]);
        }
        dump.element(ids[i], std::move(attributes));
    }
    tree.dump = dump.finish();
    return tree;
}

namespace {

// The tree of what the device's screen shows now; its frames turn as the
// screen's edges do, with the device.
ScreenTree shownTree(DeviceState& device, DeviceScreen& screen, std::int64_t pid) {
    return screenTree(screen.describeJson(), pid, device.part<AppInterface>().orientationCode(),
                      interfaceTurns(device.coreDeviceSettings().orientation()));
}

dtx::ByteString callBytes(std::uint32_t identifier, const std::string& selector, std::vector<dtx::AuxValue> arguments,
                          bool expectsReply) {
    // Type 2 marks a call, the number serve also tests for on messages it receives. A call without
    // arguments carries no aux part at all.
    dtx::Message message;
    message.messageHeader.identifier = identifier;
    message.messageHeader.expectsReply = expectsReply;
    message.payloadHeader.msgType = 2;
    if (!arguments.empty()) message.aux = dtx::Aux{std::move(arguments), {}};
    message.data = PropertyList(selector);
    return message.serialize();
}

dtx::ByteString replyTo(const dtx::Message& call, std::optional<PropertyList> value) {
    // The reply repeats the call's channel, identifier and conversation index, which tie it to
    // that call. Without a value its payload is empty.
    std::vector<std::uint8_t> payload = value ? dtx::archive(*value) : std::vector<std::uint8_t>();
    return dtx::Message::buildRawReply(call.messageHeader.channel, call.messageHeader.identifier,
                                       call.messageHeader.conversationIndex, payload);
}

// The archived press-request argument's (pid, object ID).
std::optional<std::uint64_t> pressedObject(const dtx::Message& call) {
    // The request is wrapped twice: the argument unpacks to a data object, whose bytes unpack to
    // the dictionary that holds "translation" and, inside that, "objectID".
    if (!call.aux || call.aux->values.empty() || call.aux->values.front().kind() != dtx::AuxValue::Kind::Array)
        return std::nullopt;
    // Bytes that can't be unpacked count as a press on nothing. Let through, the exception would
    // reach serve's outer handler and end the connection.
    try {
        const auto data = dtx::unarchive(call.aux->values.front().bytes());
        if (!data.data()) return std::nullopt;
        const auto request = dtx::unarchive(*data.data());
        const auto* fields = request.dictionary();
        const auto* translation = fields ? fields->find("translation") : nullptr;
        const auto* object = translation && translation->dictionary() ? translation->dictionary()->find("objectID") : nullptr;
        if (!object || !object->integer()) return std::nullopt;
        return object->integer()->uint64();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> pressAnswer(bool pressed) {
    // The archive made here is one layer; serve archives its bytes again as data, mirroring the
    // two layers pressedObject takes off a request.
    dtx::ArchiveWriter writer;
    auto result = writer.value(PropertyList(pressed));
    auto root = writer.object("AXPTranslatorResponse", {{"associatedRequestType", PropertyList(7)},
                                                        {"error", PropertyList(0)},
                                                        {"resultData", result}});
    return writer.finish(root);
}

}  // namespace

std::string AccessibilityService::serve(int fd) {
    DtxSocket socket(fd, maxHostMessage);
    // Both threads number their messages from this, and a plain counter could give two of them the
    // same identifier.
    std::atomic<std::uint32_t> nextId{1};
    std::mutex treeMutex;
    // The tap points of the latest tree, replaced as a whole by sendTree and looked up by a press,
    // both under treeMutex. An ID that only an older tree had is no longer found.
    std::map<std::uint64_t, std::pair<double, double>> centres;
    std::atomic<bool> sending{false};
    std::atomic<bool> ended{false};
    OwnThread watcher;

    // Falls back in steps: the front app's process, then SpringBoard's when no app is in front or
    // the app has no process, then 0.
    auto frontPid = [&]() -> std::int64_t {
        auto* screen = device_.screen();
        if (screen)
            if (auto app = screen->frontApp())
                if (auto pid = device_.processes().pidOf(*app)) return *pid;
        for (const auto& process : device_.processes().running())
            if (process.name == "SpringBoard") return process.pid;
        return 0;
    };
    auto sendTree = [&] {
        auto* screen = device_.screen();
        if (!screen) return;
        auto tree = shownTree(device_, *screen, frontPid());
        {
            // The points are stored before the dump is sent, so the host can't press an ID the
            // table doesn't have yet. The lock ends with this block and isn't held during the
            // send.
            std::lock_guard lock(treeMutex);
            centres = std::move(tree.centres);
        }
        dtx::Aux aux;
        aux.values.push_back(dtx::AuxValue::array(dtx::archive(PropertyList(tree.dump))));
        socket.send(callBytes(nextId++, "processDataFromRemoteDevice:", std::move(aux.values), false));
    };
    // Sends a new tree after each change of the screen while the host wants them.
    auto watch = [&] {
        auto* screen = device_.screen();
        if (!screen) return;
        std::uint64_t seen = screen->generation();
        std::uint64_t turnsSeen = device_.part<AppInterface>().generation();
        try {
            while (!ended) {
                // The 200 ms limit brings the loop round to check `ended` and the interface's own
                // counter even when the screen stays the same.
                const auto now = screen->waitForChange(seen, std::chrono::milliseconds(200));
                const auto turned = device_.part<AppInterface>().generation();
                if (now == seen && turned == turnsSeen) continue;
                // Changes are noted while `sending` is false too, so they aren't sent late; when
                // the host asks for trees again it gets a current one at once.
                seen = now;
                turnsSeen = turned;
                if (sending) sendTree();
            }
        } catch (const std::exception&) {
        }
    };

    std::string reason;
    try {
        socket.send(callBytes(nextId++, "hostAPIVersion", {}, true));
        for (;;) {
            const auto call = socket.receive();
            const auto* selector = call.data ? call.data->string() : nullptr;
            const bool isCall = call.payloadHeader.msgType == 2;
            if (!isCall || !selector) continue;  // replies to the device's own calls
            std::optional<PropertyList> answer;
            bool treeNow = false;
            // Empty means that the call was no press. False is a press that hit nothing, and that
            // still gets its answer below.
            std::optional<bool> pressed;
            if (*selector == "deviceAPIVersion") {
                answer = PropertyList(27);
            } else if (*selector == "clientNeedsAccessibility:") {
                bool needed = false;
                if (call.aux && !call.aux->values.empty() && call.aux->values.front().kind() == dtx::AuxValue::Kind::Array) {
                    try {
                        auto value = dtx::unarchive(call.aux->values.front().bytes());
                        needed = value.boolean() && *value.boolean();
                    } catch (const std::exception&) {
                    }
                }
                // A missing, unreadable or non-boolean argument counts as no. Turning trees off
                // only clears this flag; the watcher goes on running and stays quiet.
                sending = needed;
                treeNow = needed;
            } else if (*selector == "processDataFromHost:") {
                std::optional<std::pair<double, double>> centre;
                if (auto object = pressedObject(call)) {
                    std::lock_guard lock(treeMutex);
                    if (auto found = centres.find(*object); found != centres.end()) centre = found->second;
                }
                auto* screen = device_.screen();
                pressed = centre && screen ? screen->tap(centre->first, centre->second) : false;
            }
            // The direct reply goes out before the tree or the press result, which travel as calls
            // of the device's own. A selector without a branch above still gets an empty reply if
            // the host expects one.
            if (call.messageHeader.expectsReply) socket.send(replyTo(call, std::move(answer)));
            if (pressed) {
                dtx::Aux aux;
                aux.values.push_back(dtx::AuxValue::array(dtx::archive(PropertyList(pressAnswer(*pressed)))));
                socket.send(callBytes(nextId++, "processDataFromRemoteDevice:", std::move(aux.values), false));
            }
            if (treeNow) {
                sendTree();
                // One watcher lasts for the whole connection; asking for trees a second time must
                // not start another beside it.
                if (!watcher.joinable()) watcher = OwnThread(watch);
            }
        }
    } catch (const DtxConnectionEnded& end) {
        reason = end.what();
    } catch (const std::exception& e) {
        reason = std::string("not DTX: ") + e.what();
    }
    // The flag has to be set before the join, or watch would keep looping and the join keep
    // waiting. The join has to come before the return, because watch refers to this function's
    // locals.
    ended = true;
    watcher.join();
    return reason;
}

namespace {

// The service object lives only for the one call of serve, and the reason serve returns is dropped
// here.
const TunnelServiceRegistration accessibilityService{
    {AccessibilityService::serviceName,
     {coreDeviceEntitlement, 0, false, {}, 1},
     {},
     [](int fd, TunnelContext& context) { AccessibilityService(context.device).serve(fd); },
     false}};

}  // namespace

}  // namespace tolvane::appledevice
