#pragma once
// How texts for users and agents name the computer Tolvane runs on, in one
// place so that every text says it alike. String literals, so that a text
// joined with them stays one constant (a catalogue key, a tool description,
// a raw text):
//
//   phrase("Plug %@ into " TOLVANE_THIS_COMPUTER ", unlock it and tap Trust.", {name});

// Within a sentence, and with "'s" after it.
#define TOLVANE_THIS_COMPUTER "this computer"
// At the start of a sentence.
#define TOLVANE_THIS_COMPUTER_CAPITALISED "This computer"
// In a title, where every word is capitalised.
#define TOLVANE_THIS_COMPUTER_TITLE "This Computer"

// Where saved passcodes and passwords are kept: the desktop's keyring,
// reached through the Secret Service.
#define TOLVANE_KEYRING TOLVANE_THIS_COMPUTER "'s keyring (the Secret Service)"

// Where the windowed app's MCP server is switched on: its menu bar's Edit
// menu, the Settings window it opens, and that window's MCP pane. Each step
// is the title as the window shows it, so that a person (or a test) can
// follow it word for word.
#define TOLVANE_MCP_SETTINGS_PATH "Edit \u203A Settings\u2026 \u203A MCP"
// Where saved passcodes and acting for the user are set, the same way.
#define TOLVANE_AUTOMATION_SETTINGS_PATH "Edit \u203A Settings\u2026 \u203A Automation"
// Where the live stream is switched on, the same way, down to its row.
#define TOLVANE_LIVE_STREAM_SETTINGS_PATH "Edit \u203A Settings\u2026 \u203A Advanced \u203A Live Stream"
