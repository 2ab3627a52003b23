package android.view.accessibility;

public class AccessibilityNodeInfo {
    public static final int FOCUS_INPUT = 1;
    public static final int ACTION_SET_SELECTION = 0x00020000;
    public static final int ACTION_SET_TEXT = 0x00200000;
    public static final String ACTION_ARGUMENT_SELECTION_START_INT = "ACTION_ARGUMENT_SELECTION_START_INT";
    public static final String ACTION_ARGUMENT_SELECTION_END_INT = "ACTION_ARGUMENT_SELECTION_END_INT";
    public static final String ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE = "ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE";
    public AccessibilityNodeInfo findFocus(int focus) { throw new RuntimeException("Stub!"); }
    public boolean isEditable() { throw new RuntimeException("Stub!"); }
    public boolean isPassword() { throw new RuntimeException("Stub!"); }
    public boolean isShowingHintText() { throw new RuntimeException("Stub!"); }
    public CharSequence getText() { throw new RuntimeException("Stub!"); }
    public int getTextSelectionStart() { throw new RuntimeException("Stub!"); }
    public int getTextSelectionEnd() { throw new RuntimeException("Stub!"); }
    public boolean performAction(int action, android.os.Bundle arguments) { throw new RuntimeException("Stub!"); }
}
