# Writes the screen's view hierarchy as UI Automator XML to a file (the
# terminal: "/dev/tty"). Unlike "uiautomator dump" it does not refuse a
# screen that never goes idle: it waits for a quiet moment of the first
# number of milliseconds, for at most the second, and then dumps anyway.
#
# Answers "UNSUPPORTED: " and a reason when this device lacks what it needs,
# "ERROR: " and a reason when it failed this time.
#
#   app_process / com.vantorel.tolvane.ViewHierarchy FILE IDLE_MS WAIT_MS

.class public final Lcom/vantorel/tolvane/ViewHierarchy;
.super Ljava/lang/Object;
.source "ViewHierarchy.smali"


.method private constructor <init>()V
    .registers 1
    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    return-void
.end method


.method public static main([Ljava/lang/String;)V
    .registers 16
    # p0 (v15): the arguments
    # v0: the file; v1-v2 the idle time; v3-v4 the wait; v5 the connection

    array-length v0, p0
    const/4 v1, 0x3
    if-eq v0, v1, :three
    const/4 v0, 0x0
    const-string v1, "ERROR: expected a file, an idle time and a wait in milliseconds"
    invoke-static {v0, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;)V
    return-void

    :three
    new-instance v0, Ljava/io/File;
    const/4 v1, 0x0
    aget-object v1, p0, v1
    invoke-direct {v0, v1}, Ljava/io/File;-><init>(Ljava/lang/String;)V

    :try_numbers
    const/4 v1, 0x1
    aget-object v1, p0, v1
    invoke-static {v1}, Ljava/lang/Long;->parseLong(Ljava/lang/String;)J
    move-result-wide v1
    const/4 v3, 0x2
    aget-object v3, p0, v3
    invoke-static {v3}, Ljava/lang/Long;->parseLong(Ljava/lang/String;)J
    move-result-wide v3
    :try_numbers_end
    .catch Ljava/lang/NumberFormatException; {:try_numbers .. :try_numbers_end} :not_numbers

    :try_connect
    new-instance v5, Lcom/android/uiautomator/core/UiAutomationShellWrapper;
    invoke-direct {v5}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;-><init>()V
    invoke-virtual {v5}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->connect()V
    :try_connect_end
    .catch Ljava/lang/LinkageError; {:try_connect .. :try_connect_end} :connect_unsupported
    .catch Ljava/lang/RuntimeException; {:try_connect .. :try_connect_end} :connect_failed

    :try_dump
    const/4 v6, 0x0
    invoke-virtual {v5, v6}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->setCompressedLayoutHierarchy(Z)V
    invoke-virtual {v5}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->getUiAutomation()Landroid/app/UiAutomation;
    move-result-object v6

    :try_idle
    invoke-virtual {v6, v1, v2, v3, v4}, Landroid/app/UiAutomation;->waitForIdle(JJ)V
    :try_idle_end
    .catch Ljava/util/concurrent/TimeoutException; {:try_idle .. :try_idle_end} :restless

    :idle
    invoke-virtual {v6}, Landroid/app/UiAutomation;->getRootInActiveWindow()Landroid/view/accessibility/AccessibilityNodeInfo;
    move-result-object v7
    if-nez v7, :rooted
    const-string v8, "ERROR: no window is active"
    invoke-static {v0, v8}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;)V
    goto :done

    :rooted
    invoke-static {}, Landroid/hardware/display/DisplayManagerGlobal;->getInstance()Landroid/hardware/display/DisplayManagerGlobal;
    move-result-object v8
    # Display.DEFAULT_DISPLAY
    const/4 v9, 0x0
    invoke-virtual {v8, v9}, Landroid/hardware/display/DisplayManagerGlobal;->getRealDisplay(I)Landroid/view/Display;
    move-result-object v8
    new-instance v9, Landroid/graphics/Point;
    invoke-direct {v9}, Landroid/graphics/Point;-><init>()V
    invoke-virtual {v8, v9}, Landroid/view/Display;->getRealSize(Landroid/graphics/Point;)V
    invoke-virtual {v8}, Landroid/view/Display;->getRotation()I
    move-result v10
    iget v11, v9, Landroid/graphics/Point;->x:I
    iget v12, v9, Landroid/graphics/Point;->y:I
    invoke-static {v7, v0, v10, v11, v12}, Lcom/android/uiautomator/core/AccessibilityNodeInfoDumper;->dumpWindowToFile(Landroid/view/accessibility/AccessibilityNodeInfo;Ljava/io/File;III)V
    :try_dump_end
    .catch Ljava/lang/LinkageError; {:try_dump .. :try_dump_end} :dump_unsupported
    .catch Ljava/lang/RuntimeException; {:try_dump .. :try_dump_end} :dump_failed
    .catchall {:try_dump .. :try_dump_end} :dump_thrown

    :done
    invoke-static {v5}, Lcom/vantorel/tolvane/ViewHierarchy;->disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    return-void

    # A screen that keeps moving is dumped as it is now.
    :restless
    goto :idle

    :not_numbers
    const-string v1, "ERROR: the idle time and the wait must be whole milliseconds"
    invoke-static {v0, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;)V
    return-void

    :connect_unsupported
    move-exception v1
    const-string v2, "UNSUPPORTED: "
    invoke-static {v0, v2, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;Ljava/lang/Throwable;)V
    return-void

    :connect_failed
    move-exception v1
    const-string v2, "ERROR: "
    invoke-static {v0, v2, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;Ljava/lang/Throwable;)V
    return-void

    :dump_unsupported
    move-exception v1
    const-string v2, "UNSUPPORTED: "
    invoke-static {v0, v2, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;Ljava/lang/Throwable;)V
    goto :done

    :dump_failed
    move-exception v1
    const-string v2, "ERROR: "
    invoke-static {v0, v2, v1}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;Ljava/lang/Throwable;)V
    goto :done

    :dump_thrown
    move-exception v1
    invoke-static {v5}, Lcom/vantorel/tolvane/ViewHierarchy;->disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    throw v1
.end method


# The answer as the prefix and what was thrown.
.method private static answer(Ljava/io/File;Ljava/lang/String;Ljava/lang/Throwable;)V
    .registers 4
    new-instance v0, Ljava/lang/StringBuilder;
    invoke-direct {v0}, Ljava/lang/StringBuilder;-><init>()V
    invoke-virtual {v0, p1}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v0, p2}, Ljava/lang/StringBuilder;->append(Ljava/lang/Object;)Ljava/lang/StringBuilder;
    invoke-virtual {v0}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v0
    invoke-static {p0, v0}, Lcom/vantorel/tolvane/ViewHierarchy;->answer(Ljava/io/File;Ljava/lang/String;)V
    return-void
.end method


# The answer goes where the hierarchy would have gone; standard output
# when that cannot be opened.
.method private static answer(Ljava/io/File;Ljava/lang/String;)V
    .registers 6
    # p0 (v4): the file or null; p1 (v5): the line

    if-eqz p0, :standard

    :try_open
    new-instance v0, Ljava/io/PrintStream;
    new-instance v1, Ljava/io/FileOutputStream;
    invoke-direct {v1, p0}, Ljava/io/FileOutputStream;-><init>(Ljava/io/File;)V
    const/4 v2, 0x1
    const-string v3, "UTF-8"
    invoke-direct {v0, v1, v2, v3}, Ljava/io/PrintStream;-><init>(Ljava/io/OutputStream;ZLjava/lang/String;)V
    :try_open_end
    .catch Ljava/io/IOException; {:try_open .. :try_open_end} :standard
    .catch Ljava/lang/SecurityException; {:try_open .. :try_open_end} :standard

    invoke-virtual {v0, p1}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    invoke-virtual {v0}, Ljava/io/PrintStream;->close()V
    return-void

    :standard
    sget-object v0, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v0, p1}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    invoke-virtual {v0}, Ljava/io/PrintStream;->flush()V
    return-void
.end method


# Ends the automation's connection when there is one; the answer never
# depends on it. The text helper uses it too.
.method static disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    .registers 1
    if-eqz p0, :done
    :try_disconnect
    invoke-virtual {p0}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->disconnect()V
    :try_disconnect_end
    .catch Ljava/lang/RuntimeException; {:try_disconnect .. :try_disconnect_end} :ignored
    .catch Ljava/lang/LinkageError; {:try_disconnect .. :try_disconnect_end} :ignored
    :done
    return-void
    :ignored
    return-void
.end method
