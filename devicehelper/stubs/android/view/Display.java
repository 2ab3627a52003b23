package android.view;

public final class Display {
    public static final int DEFAULT_DISPLAY = 0;
    public int getRotation() { throw new RuntimeException("Stub!"); }
    public void getRealSize(android.graphics.Point outSize) { throw new RuntimeException("Stub!"); }
}
