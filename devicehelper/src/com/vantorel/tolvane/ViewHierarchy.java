package com.vantorel.tolvane;

import android.app.UiAutomation;
import android.graphics.Point;
import android.hardware.display.DisplayManagerGlobal;
import android.view.Display;
import android.view.accessibility.AccessibilityNodeInfo;
import com.android.uiautomator.core.AccessibilityNodeInfoDumper;
import com.android.uiautomator.core.UiAutomationShellWrapper;
import java.io.File;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.util.concurrent.TimeoutException;

/**
 * Writes the screen's view hierarchy as UI Automator XML to a file (the
 * terminal: "/dev/tty"). Unlike "uiautomator dump" it does not refuse a
 * screen that never goes idle: it waits for a quiet moment of the first
 * number of milliseconds, for at most the second, and then dumps anyway.
 *
 * Answers "UNSUPPORTED: " and a reason when this device lacks what it needs,
 * "ERROR: " and a reason when it failed this time.
 *
 *   app_process / com.vantorel.tolvane.ViewHierarchy FILE IDLE_MS WAIT_MS
 */
public final class ViewHierarchy {
    private ViewHierarchy() {}

    public static void main(String[] args) {
        if (args.length != 3) {
            answer(null, "ERROR: expected a file, an idle time and a wait in milliseconds");
            return;
        }
        final File file = new File(args[0]);
        final long idle;
        final long wait;
        try {
            idle = Long.parseLong(args[1]);
            wait = Long.parseLong(args[2]);
        } catch (NumberFormatException e) {
            answer(file, "ERROR: the idle time and the wait must be whole milliseconds");
            return;
        }
        UiAutomationShellWrapper wrapper;
        try {
            wrapper = new UiAutomationShellWrapper();
            wrapper.connect();
        } catch (LinkageError e) {
            answer(file, "UNSUPPORTED: " + e);
            return;
        } catch (RuntimeException e) {
            answer(file, "ERROR: " + e);
            return;
        }
        try {
            wrapper.setCompressedLayoutHierarchy(false);
            final UiAutomation automation = wrapper.getUiAutomation();
            try {
                automation.waitForIdle(idle, wait);
            } catch (TimeoutException e) {
                // A screen that keeps moving is dumped as it is now.
            }
            final AccessibilityNodeInfo root = automation.getRootInActiveWindow();
            if (root == null) {
                answer(file, "ERROR: no window is active");
                return;
            }
            final Display display = DisplayManagerGlobal.getInstance().getRealDisplay(Display.DEFAULT_DISPLAY);
            final Point size = new Point();
            display.getRealSize(size);
            AccessibilityNodeInfoDumper.dumpWindowToFile(root, file, display.getRotation(), size.x, size.y);
        } catch (LinkageError e) {
            answer(file, "UNSUPPORTED: " + e);
        } catch (RuntimeException e) {
            answer(file, "ERROR: " + e);
        } finally {
            try {
                wrapper.disconnect();
            } catch (RuntimeException | LinkageError e) {
                // Nothing more to tell: the answer is written.
            }
        }
    }

    // The answer goes where the hierarchy would have gone; standard output
    // when that cannot be opened.
    private static void answer(File file, String line) {
        if (file != null) {
            try (PrintStream out = new PrintStream(new FileOutputStream(file), true, "UTF-8")) {
                out.println(line);
                return;
            } catch (java.io.IOException | SecurityException e) {
                // Falls through to standard output.
            }
        }
        System.out.println(line);
    }
}
