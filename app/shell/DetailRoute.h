#pragma once
// Which view a window's device area shows, decided from the app model's
// values alone: the main window's detail column, by the selection and the
// selected device's state, and a device window's content, by its device's
// state. Plain rules over plain facts, so that every case is checked
// without a display; the windows read the facts from the model on each
// change and build the view the rule names.
//
//   auto facts = DetailRoute::read(*model);
//   switch (DetailRoute::mainDetail(facts)) { case DetailRoute::Detail::viewScreen: ... }
#include <optional>
#include <string>

namespace tolvane {

class AppModel;
struct DeviceRecord;

namespace DetailRoute {

// What a rule needs to know of a device's record.
struct RecordFacts {
    bool isVirtual = false;    // a simulator or an emulator
    bool isConnected = false;  // running, for a virtual device
    bool isKnown = true;       // fully identified
    bool isWatchOrTV = false;
    bool operator==(const RecordFacts&) const = default;
};
RecordFacts factsOf(const DeviceRecord& record);

// The main window's detail column.
enum class Detail {
    canvas,            // the canvas screen
    detached,          // the device sits in its own window
    emulatorDownload,  // the download of an emulator being created
    guide,             // the connection guide
    startView,         // a virtual device's start screen
    deviceDetail,      // the selected session's mirror
    viewScreen,        // the View Screen placeholder
    connecting,        // the device is being reached
    issue,             // the device's problem
    empty,
};

struct MainFacts {
    bool showsCanvas = false;
    std::optional<std::string> selected;   // the selected UDID
    bool selectedDetached = false;         // it is in detachedUDIDs
    bool selectedHasSessionEntry = false;  // sessions holds it
    bool selectedCelebrating = false;      // it is the celebrated device
    bool creationJob = false;              // an emulator creation job has its id
    bool connectionStage = false;          // the guide has a stage
    bool selectedSession = false;          // the model has a selected session
    bool waitingForFirstPicture = false;   // that session is
    std::optional<RecordFacts> record;     // the registry's record of it
    bool stopped = false;                  // in stoppedUDIDs
    bool autoMirror = false;
    bool requested = false;                // in mirrorRequested
    bool hasIssue = false;                 // the model reports an issue for the record
};
MainFacts read(const AppModel& model);

Detail mainDetail(const MainFacts& facts);
// The canvas, or the selected device's session shown as it is.
bool showsSessionDetail(const MainFacts& facts);
bool showsMirror(const MainFacts& facts);
bool showsGuide(const MainFacts& facts);
// Whether the selected device's hand-off banners lie over the detail.
bool showsBanners(const MainFacts& facts);

// A device window's content.
enum class WindowContent {
    removed,        // "Removed from List", with "Add Back"
    disconnected,   // "Device disconnected"
    deviceDetail,   // the session the model holds
    startView,
    viewScreen,
    connecting,
    issue,
    openSession,    // the model's session for the device, made now; connecting without one
};

struct WindowFacts {
    std::optional<RecordFacts> record;  // the registry's record of the UDID
    bool removed = false;               // a removed device has the UDID, in any letter case
    bool hasSession = false;
    bool stopped = false;
    bool hasIssue = false;
    bool autoMirror = false;
    bool requested = false;
};
WindowFacts read(const AppModel& model, const std::string& udid);

WindowContent windowContent(const WindowFacts& facts);

}  // namespace DetailRoute

}  // namespace tolvane
