package com.android.uiautomator.core;

public class UiAutomationShellWrapper {
    public void connect() { throw new RuntimeException("Stub!"); }
    public void disconnect() { throw new RuntimeException("Stub!"); }
    public void setCompressedLayoutHierarchy(boolean compressed) { throw new RuntimeException("Stub!"); }
    public android.app.UiAutomation getUiAutomation() { throw new RuntimeException("Stub!"); }
}
