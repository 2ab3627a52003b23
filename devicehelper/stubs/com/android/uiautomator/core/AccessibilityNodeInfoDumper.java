package com.android.uiautomator.core;

public class AccessibilityNodeInfoDumper {
    public static void dumpWindowToFile(android.view.accessibility.AccessibilityNodeInfo root, java.io.File dumpFile,
            int rotation, int width, int height) { throw new RuntimeException("Stub!"); }
}
