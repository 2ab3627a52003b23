package com.vantorel.tolvane;

import android.content.res.Configuration;
import android.os.LocaleList;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;

/**
 * Reads, and with a locale tag first changes, the device's locale list
 * (Android 7 or later). The requested tag goes first and the others keep
 * their order. Prints on a line of its own "LOCALES " and the tags separated
 * by commas, or "FAILED" and the reason.
 *
 *   app_process / com.vantorel.tolvane.SystemLocales [TAG]
 */
public final class SystemLocales {
    private SystemLocales() {}

    public static void main(String[] args) {
        try {
            final Object manager = activityManager();
            if (args.length > 0) change(manager, args[0]);
            System.out.println("LOCALES " + String.join(",", tags(configuration(manager).getLocales())));
        } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
            final Throwable cause = e.getCause() != null ? e.getCause() : e;
            System.out.println("FAILED " + cause);
        }
    }

    // The activity manager service: ActivityManager.getService() from
    // Android 8, ActivityManagerNative.getDefault() before.
    private static Object activityManager() throws ReflectiveOperationException {
        try {
            return Class.forName("android.app.ActivityManager").getMethod("getService").invoke(null);
        } catch (NoSuchMethodException e) {
            return Class.forName("android.app.ActivityManagerNative").getMethod("getDefault").invoke(null);
        }
    }

    private static Configuration configuration(Object manager) throws ReflectiveOperationException {
        return (Configuration) manager.getClass().getMethod("getConfiguration").invoke(manager);
    }

    private static void change(Object manager, String tag) throws ReflectiveOperationException {
        final LocaleList requested = LocaleList.forLanguageTags(tag);
        if (requested.size() != 1) throw new IllegalArgumentException("not one locale tag: " + tag);
        final String wanted = requested.get(0).toLanguageTag();
        final List<String> order = new ArrayList<>();
        order.add(wanted);
        final Configuration current = configuration(manager);
        for (String existing : tags(current.getLocales()))
            if (!existing.equalsIgnoreCase(wanted)) order.add(existing);
        final Configuration changed = new Configuration();
        changed.setLocales(LocaleList.forLanguageTags(String.join(",", order)));
        Configuration.class.getField("userSetLocale").setBoolean(changed, true);
        final Method update = manager.getClass().getMethod("updatePersistentConfiguration", Configuration.class);
        update.invoke(manager, changed);
    }

    private static List<String> tags(LocaleList list) {
        final List<String> tags = new ArrayList<>();
        for (int i = 0; i < list.size(); ++i) tags.add(list.get(i).toLanguageTag());
        return tags;
    }
}
