#include "approvals/ApprovalCenter.h"

namespace tolvane {

const std::map<std::string, std::string, std::less<>>& ApprovalCenter::riskyTools() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"install_app", "Install an app"},
        {"uninstall_app", "Uninstall an app"},
        {"build_and_run", "Build & run a project"},
        {"open_url", "Open a URL"},
        {"download_app_container", "Download an app's data"},
        {"download_app_file", "Download a file from an app's data"},
        {"upload_app_file", "Put a file of this Mac in an app's data"},
        {"get_clipboard", "Read the device's clipboard"},
        {"set_clipboard", "Replace the device's clipboard (the Mac's too, with Universal Clipboard)"},
        {"save_screenshot_overwrite", "Replace a file on this Mac with a screenshot"},
        {"unpair", "Unpair a device (it stops trusting this Mac until someone taps Trust on it)"},
        {"wipe_emulator_data", "Erase an Android emulator's apps and data"},
        {"delete_emulator", "Delete an Android emulator (its files go to the Trash)"},
        {"delete_simulator", "Delete a simulator (its apps and data are gone for good)"},
        {"change_consent_settings", "Change what Tolvane shares (usage data, crash reports) or whether it installs updates"},
        {"export_diagnostics_to_path", "Save Tolvane's diagnostics to a file of this Mac"},
    };
    return table;
}

const std::set<std::string, std::less<>>& ApprovalCenter::alwaysAsk() {
    static const std::set<std::string, std::less<>> keys{"unpair"};
    return keys;
}

}  // namespace tolvane
