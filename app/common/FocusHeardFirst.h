#pragma once
// A text field that the keyboard moves to is heard: its focus reaches the
// accessibility bus before what the field tells as it takes the focus (the
// selection of its text that Tab makes, and its caret). Qt tells those
// first, and a screen reader then takes the field as already focused and
// says nothing of it. The text is still selected, just after.
//
//   FocusHeardFirst::install();  // at start-up, once a QApplication exists
namespace tolvane::FocusHeardFirst {

// Watches every widget of the application; again: nothing more.
void install();

}  // namespace tolvane::FocusHeardFirst
