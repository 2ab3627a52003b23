package android.content.res;

public final class Configuration {
    public Configuration() { throw new RuntimeException("Stub!"); }
    public android.os.LocaleList getLocales() { throw new RuntimeException("Stub!"); }
    public void setLocales(android.os.LocaleList locales) { throw new RuntimeException("Stub!"); }
}
