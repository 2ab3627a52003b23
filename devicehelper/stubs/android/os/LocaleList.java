package android.os;

public final class LocaleList {
    public static LocaleList forLanguageTags(String list) { throw new RuntimeException("Stub!"); }
    public int size() { throw new RuntimeException("Stub!"); }
    public java.util.Locale get(int index) { throw new RuntimeException("Stub!"); }
}
