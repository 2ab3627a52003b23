package android.hardware.display;

public final class DisplayManagerGlobal {
    public static DisplayManagerGlobal getInstance() { throw new RuntimeException("Stub!"); }
    public android.view.Display getRealDisplay(int displayId) { throw new RuntimeException("Stub!"); }
}
