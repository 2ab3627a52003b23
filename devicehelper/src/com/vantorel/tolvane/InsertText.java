package com.vantorel.tolvane;

import android.app.UiAutomation;
import android.os.Bundle;
import android.view.accessibility.AccessibilityNodeInfo;
import com.android.uiautomator.core.UiAutomationShellWrapper;
import java.io.DataInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * Inserts a text into the focused field at its selection, in one step.
 * The text arrives on standard input (never on the command line), as many
 * UTF-8 bytes as the one argument says. Answers exactly one word: "INSERTED"
 * when the field took the text, "KEYS" when the text has to be typed with key
 * events (no editable field has the focus, a password field, or this device
 * cannot do it).
 *
 *   app_process / com.vantorel.tolvane.InsertText BYTE_COUNT < TEXT
 */
public final class InsertText {
    private InsertText() {}

    public static void main(String[] args) {
        final String text;
        try {
            text = readText(args);
        } catch (IOException | IllegalArgumentException e) {
            System.out.print("KEYS");
            return;
        }
        System.out.print(insert(text) ? "INSERTED" : "KEYS");
        System.out.flush();
    }

    static String readText(String[] args) throws IOException {
        if (args.length != 1) throw new IllegalArgumentException("expected the text's byte count");
        final int count = Integer.parseInt(args[0]);
        if (count < 0) throw new IllegalArgumentException("a negative byte count");
        final byte[] bytes = new byte[count];
        new DataInputStream(System.in).readFully(bytes);
        return new String(bytes, StandardCharsets.UTF_8);
    }

    private static boolean insert(String text) {
        UiAutomationShellWrapper wrapper = null;
        try {
            wrapper = new UiAutomationShellWrapper();
            wrapper.connect();
            final UiAutomation automation = wrapper.getUiAutomation();
            final AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            if (root == null) return false;
            final AccessibilityNodeInfo field = root.findFocus(AccessibilityNodeInfo.FOCUS_INPUT);
            if (field == null || !field.isEditable() || field.isPassword()) return false;
            final CharSequence shown = field.getText();
            final String current = shown == null || field.isShowingHintText() ? "" : shown.toString();
            int start = field.getTextSelectionStart();
            int end = field.getTextSelectionEnd();
            if (start < 0 || end < 0 || start > current.length() || end > current.length()) {
                start = current.length();
                end = current.length();
            }
            if (start > end) {
                final int first = end;
                end = start;
                start = first;
            }
            final Bundle replace = new Bundle();
            replace.putCharSequence(AccessibilityNodeInfo.ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE,
                    current.substring(0, start) + text + current.substring(end));
            if (!field.performAction(AccessibilityNodeInfo.ACTION_SET_TEXT, replace)) return false;
            final int caret = start + text.length();
            final Bundle selection = new Bundle();
            selection.putInt(AccessibilityNodeInfo.ACTION_ARGUMENT_SELECTION_START_INT, caret);
            selection.putInt(AccessibilityNodeInfo.ACTION_ARGUMENT_SELECTION_END_INT, caret);
            field.performAction(AccessibilityNodeInfo.ACTION_SET_SELECTION, selection);
            return true;
        } catch (RuntimeException | LinkageError e) {
            return false;
        } finally {
            if (wrapper != null) {
                try {
                    wrapper.disconnect();
                } catch (RuntimeException | LinkageError e) {
                    // The answer does not depend on it.
                }
            }
        }
    }
}
