# Reads, and with a locale tag first changes, the device's locale list
# (Android 7 or later). The requested tag goes first and the others keep
# their order. Prints on a line of its own "LOCALES " and the tags separated
# by commas, or "FAILED" and the reason.
#
#   app_process / com.vantorel.tolvane.SystemLocales [TAG]

.class public final Lcom/vantorel/tolvane/SystemLocales;
.super Ljava/lang/Object;
.source "SystemLocales.smali"


.method private constructor <init>()V
    .registers 1
    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    return-void
.end method


.method public static main([Ljava/lang/String;)V
    .registers 5
    # p0 (v4): the arguments

    :try_locales
    invoke-static {}, Lcom/vantorel/tolvane/SystemLocales;->activityManager()Ljava/lang/Object;
    move-result-object v0
    array-length v1, p0
    if-eqz v1, :read
    const/4 v1, 0x0
    aget-object v1, p0, v1
    invoke-static {v0, v1}, Lcom/vantorel/tolvane/SystemLocales;->change(Ljava/lang/Object;Ljava/lang/String;)V

    :read
    invoke-static {v0}, Lcom/vantorel/tolvane/SystemLocales;->configuration(Ljava/lang/Object;)Landroid/content/res/Configuration;
    move-result-object v1
    invoke-virtual {v1}, Landroid/content/res/Configuration;->getLocales()Landroid/os/LocaleList;
    move-result-object v1
    invoke-static {v1}, Lcom/vantorel/tolvane/SystemLocales;->tags(Landroid/os/LocaleList;)Ljava/util/List;
    move-result-object v1
    invoke-static {v1}, Lcom/vantorel/tolvane/SystemLocales;->joined(Ljava/util/List;)Ljava/lang/String;
    move-result-object v1
    const-string v2, "LOCALES "
    :try_locales_end
    .catch Ljava/lang/ReflectiveOperationException; {:try_locales .. :try_locales_end} :failed
    .catch Ljava/lang/RuntimeException; {:try_locales .. :try_locales_end} :failed
    .catch Ljava/lang/LinkageError; {:try_locales .. :try_locales_end} :failed

    :answer
    new-instance v0, Ljava/lang/StringBuilder;
    invoke-direct {v0}, Ljava/lang/StringBuilder;-><init>()V
    invoke-virtual {v0, v2}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v0, v1}, Ljava/lang/StringBuilder;->append(Ljava/lang/Object;)Ljava/lang/StringBuilder;
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    sget-object v1, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v1, v0}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    invoke-virtual {v1}, Ljava/io/PrintStream;->flush()V
    return-void

    # The reason is what a reflective call threw, or the failure itself.
    :failed
    move-exception v0
    invoke-virtual {v0}, Ljava/lang/Throwable;->getCause()Ljava/lang/Throwable;
    move-result-object v1
    if-nez v1, :caused
    move-object v1, v0
    :caused
    const-string v2, "FAILED "
    goto :answer
.end method


# The activity manager service: ActivityManager.getService() from
# Android 8, ActivityManagerNative.getDefault() before.
.method private static activityManager()Ljava/lang/Object;
    .registers 3

    :try_service
    const-string v0, "android.app.ActivityManager"
    const-string v1, "getService"
    invoke-static {v0, v1}, Lcom/vantorel/tolvane/SystemLocales;->callStatic(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v0
    :try_service_end
    .catch Ljava/lang/NoSuchMethodException; {:try_service .. :try_service_end} :older
    return-object v0

    :older
    const-string v0, "android.app.ActivityManagerNative"
    const-string v1, "getDefault"
    invoke-static {v0, v1}, Lcom/vantorel/tolvane/SystemLocales;->callStatic(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;
    move-result-object v0
    return-object v0
.end method


# The value of the named class's static method of no arguments.
.method private static callStatic(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;
    .registers 5
    .annotation system Ldalvik/annotation/Throws;
        value = {
            Ljava/lang/ReflectiveOperationException;
        }
    .end annotation

    invoke-static {p0}, Ljava/lang/Class;->forName(Ljava/lang/String;)Ljava/lang/Class;
    move-result-object v0
    const/4 v1, 0x0
    new-array v2, v1, [Ljava/lang/Class;
    invoke-virtual {v0, p1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v0
    const/4 v2, 0x0
    new-array v1, v1, [Ljava/lang/Object;
    invoke-virtual {v0, v2, v1}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    return-object v0
.end method


.method private static configuration(Ljava/lang/Object;)Landroid/content/res/Configuration;
    .registers 4
    .annotation system Ldalvik/annotation/Throws;
        value = {
            Ljava/lang/ReflectiveOperationException;
        }
    .end annotation

    invoke-virtual {p0}, Ljava/lang/Object;->getClass()Ljava/lang/Class;
    move-result-object v0
    const-string v1, "getConfiguration"
    const/4 v2, 0x0
    new-array v2, v2, [Ljava/lang/Class;
    invoke-virtual {v0, v1, v2}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v0
    const/4 v1, 0x0
    new-array v1, v1, [Ljava/lang/Object;
    invoke-virtual {v0, p0, v1}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    move-result-object v0
    check-cast v0, Landroid/content/res/Configuration;
    return-object v0
.end method


# Puts the tag first in the device's list, the other locales after it in
# their order, and keeps the list as the user's choice.
.method private static change(Ljava/lang/Object;Ljava/lang/String;)V
    .registers 10
    .annotation system Ldalvik/annotation/Throws;
        value = {
            Ljava/lang/ReflectiveOperationException;
        }
    .end annotation
    # p0 (v8): the activity manager; p1 (v9): the tag

    invoke-static {p1}, Landroid/os/LocaleList;->forLanguageTags(Ljava/lang/String;)Landroid/os/LocaleList;
    move-result-object v0
    invoke-virtual {v0}, Landroid/os/LocaleList;->size()I
    move-result v1
    const/4 v2, 0x1
    if-eq v1, v2, :one
    new-instance v0, Ljava/lang/IllegalArgumentException;
    new-instance v1, Ljava/lang/StringBuilder;
    invoke-direct {v1}, Ljava/lang/StringBuilder;-><init>()V
    const-string v2, "not one locale tag: "
    invoke-virtual {v1, v2}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v1, p1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v1}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v1
    invoke-direct {v0, v1}, Ljava/lang/IllegalArgumentException;-><init>(Ljava/lang/String;)V
    throw v0

    :one
    # v0: the wanted tag; v1: the new order
    const/4 v1, 0x0
    invoke-virtual {v0, v1}, Landroid/os/LocaleList;->get(I)Ljava/util/Locale;
    move-result-object v0
    invoke-virtual {v0}, Ljava/util/Locale;->toLanguageTag()Ljava/lang/String;
    move-result-object v0
    new-instance v1, Ljava/util/ArrayList;
    invoke-direct {v1}, Ljava/util/ArrayList;-><init>()V
    invoke-interface {v1, v0}, Ljava/util/List;->add(Ljava/lang/Object;)Z

    invoke-static {p0}, Lcom/vantorel/tolvane/SystemLocales;->configuration(Ljava/lang/Object;)Landroid/content/res/Configuration;
    move-result-object v2
    invoke-virtual {v2}, Landroid/content/res/Configuration;->getLocales()Landroid/os/LocaleList;
    move-result-object v2
    invoke-static {v2}, Lcom/vantorel/tolvane/SystemLocales;->tags(Landroid/os/LocaleList;)Ljava/util/List;
    move-result-object v2
    invoke-interface {v2}, Ljava/util/List;->iterator()Ljava/util/Iterator;
    move-result-object v2
    :next
    invoke-interface {v2}, Ljava/util/Iterator;->hasNext()Z
    move-result v3
    if-eqz v3, :ordered
    invoke-interface {v2}, Ljava/util/Iterator;->next()Ljava/lang/Object;
    move-result-object v3
    check-cast v3, Ljava/lang/String;
    invoke-virtual {v3, v0}, Ljava/lang/String;->equalsIgnoreCase(Ljava/lang/String;)Z
    move-result v4
    if-nez v4, :next
    invoke-interface {v1, v3}, Ljava/util/List;->add(Ljava/lang/Object;)Z
    goto :next

    :ordered
    new-instance v2, Landroid/content/res/Configuration;
    invoke-direct {v2}, Landroid/content/res/Configuration;-><init>()V
    invoke-static {v1}, Lcom/vantorel/tolvane/SystemLocales;->joined(Ljava/util/List;)Ljava/lang/String;
    move-result-object v1
    invoke-static {v1}, Landroid/os/LocaleList;->forLanguageTags(Ljava/lang/String;)Landroid/os/LocaleList;
    move-result-object v1
    invoke-virtual {v2, v1}, Landroid/content/res/Configuration;->setLocales(Landroid/os/LocaleList;)V

    const-class v1, Landroid/content/res/Configuration;
    const-string v3, "userSetLocale"
    invoke-virtual {v1, v3}, Ljava/lang/Class;->getField(Ljava/lang/String;)Ljava/lang/reflect/Field;
    move-result-object v3
    const/4 v4, 0x1
    invoke-virtual {v3, v2, v4}, Ljava/lang/reflect/Field;->setBoolean(Ljava/lang/Object;Z)V

    invoke-virtual {p0}, Ljava/lang/Object;->getClass()Ljava/lang/Class;
    move-result-object v3
    const-string v4, "updatePersistentConfiguration"
    const/4 v5, 0x1
    new-array v5, v5, [Ljava/lang/Class;
    const/4 v6, 0x0
    aput-object v1, v5, v6
    invoke-virtual {v3, v4, v5}, Ljava/lang/Class;->getMethod(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;
    move-result-object v3
    const/4 v4, 0x1
    new-array v4, v4, [Ljava/lang/Object;
    aput-object v2, v4, v6
    invoke-virtual {v3, p0, v4}, Ljava/lang/reflect/Method;->invoke(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;
    return-void
.end method


# The list's locales as language tags, in order.
.method private static tags(Landroid/os/LocaleList;)Ljava/util/List;
    .registers 5
    .annotation system Ldalvik/annotation/Signature;
        value = {
            "(",
            "Landroid/os/LocaleList;",
            ")",
            "Ljava/util/List<",
            "Ljava/lang/String;",
            ">;"
        }
    .end annotation

    new-instance v0, Ljava/util/ArrayList;
    invoke-direct {v0}, Ljava/util/ArrayList;-><init>()V
    const/4 v1, 0x0
    :next
    invoke-virtual {p0}, Landroid/os/LocaleList;->size()I
    move-result v2
    if-ge v1, v2, :done
    invoke-virtual {p0, v1}, Landroid/os/LocaleList;->get(I)Ljava/util/Locale;
    move-result-object v2
    invoke-virtual {v2}, Ljava/util/Locale;->toLanguageTag()Ljava/lang/String;
    move-result-object v2
    invoke-interface {v0, v2}, Ljava/util/List;->add(Ljava/lang/Object;)Z
    add-int/lit8 v1, v1, 0x1
    goto :next
    :done
    return-object v0
.end method


# The tags separated by commas (String.join is newer than Android 7).
.method private static joined(Ljava/util/List;)Ljava/lang/String;
    .registers 5
    .annotation system Ldalvik/annotation/Signature;
        value = {
            "(",
            "Ljava/util/List<",
            "Ljava/lang/String;",
            ">;)",
            "Ljava/lang/String;"
        }
    .end annotation

    new-instance v0, Ljava/lang/StringBuilder;
    invoke-direct {v0}, Ljava/lang/StringBuilder;-><init>()V
    invoke-interface {p0}, Ljava/util/List;->iterator()Ljava/util/Iterator;
    move-result-object v1
    # v3: a tag went before
    const/4 v3, 0x0
    :next
    invoke-interface {v1}, Ljava/util/Iterator;->hasNext()Z
    move-result v2
    if-eqz v2, :done
    if-eqz v3, :first
    const/16 v2, 0x2c
    invoke-virtual {v0, v2}, Ljava/lang/StringBuilder;->append(C)Ljava/lang/StringBuilder;
    :first
    const/4 v3, 0x1
    invoke-interface {v1}, Ljava/util/Iterator;->next()Ljava/lang/Object;
    move-result-object v2
    check-cast v2, Ljava/lang/String;
    invoke-virtual {v0, v2}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    goto :next
    :done
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    return-object v0
.end method
