# Inserts a text into the focused field at its selection, in one step.
# The text arrives on standard input (never on the command line), as many
# UTF-8 bytes as the one argument says. Answers exactly one word: "INSERTED"
# when the field took the text, "KEYS" when the text has to be typed with key
# events (no editable field has the focus, a password field, or this device
# cannot do it).
#
#   app_process / com.vantorel.tolvane.InsertText BYTE_COUNT < TEXT

.class public final Lcom/vantorel/tolvane/InsertText;
.super Ljava/lang/Object;
.source "InsertText.smali"


.method private constructor <init>()V
    .registers 1
    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    return-void
.end method


.method public static main([Ljava/lang/String;)V
    .registers 3

    # A count or a text that can't be read: the field gets keys.
    :try_read
    invoke-static {p0}, Lcom/vantorel/tolvane/InsertText;->readText([Ljava/lang/String;)Ljava/lang/String;
    move-result-object v0
    :try_read_end
    .catch Ljava/io/IOException; {:try_read .. :try_read_end} :unread
    .catch Ljava/lang/IllegalArgumentException; {:try_read .. :try_read_end} :unread

    invoke-static {v0}, Lcom/vantorel/tolvane/InsertText;->insert(Ljava/lang/String;)Z
    move-result v0
    const-string v1, "KEYS"
    if-eqz v0, :answer
    const-string v1, "INSERTED"

    :answer
    sget-object v0, Ljava/lang/System;->out:Ljava/io/PrintStream;
    invoke-virtual {v0, v1}, Ljava/io/PrintStream;->print(Ljava/lang/String;)V
    # The word has no line break, which is all an auto-flushing stream
    # waits for: flushed here, or the runtime may exit with it unwritten.
    invoke-virtual {v0}, Ljava/io/PrintStream;->flush()V
    return-void

    :unread
    const-string v1, "KEYS"
    goto :answer
.end method


# The text of the given byte count from standard input.
.method static readText([Ljava/lang/String;)Ljava/lang/String;
    .registers 5

    array-length v0, p0
    const/4 v1, 0x1
    if-eq v0, v1, :counted
    new-instance v0, Ljava/lang/IllegalArgumentException;
    const-string v1, "expected the text\'s byte count"
    invoke-direct {v0, v1}, Ljava/lang/IllegalArgumentException;-><init>(Ljava/lang/String;)V
    throw v0

    :counted
    const/4 v0, 0x0
    aget-object v0, p0, v0
    # A count that is no number throws NumberFormatException, an
    # IllegalArgumentException.
    invoke-static {v0}, Ljava/lang/Integer;->parseInt(Ljava/lang/String;)I
    move-result v0
    if-gez v0, :sized
    new-instance v0, Ljava/lang/IllegalArgumentException;
    const-string v1, "a negative byte count"
    invoke-direct {v0, v1}, Ljava/lang/IllegalArgumentException;-><init>(Ljava/lang/String;)V
    throw v0

    :sized
    new-array v0, v0, [B
    new-instance v1, Ljava/io/DataInputStream;
    sget-object v2, Ljava/lang/System;->in:Ljava/io/InputStream;
    invoke-direct {v1, v2}, Ljava/io/DataInputStream;-><init>(Ljava/io/InputStream;)V
    # Fewer bytes than counted: EOFException, an IOException.
    invoke-virtual {v1, v0}, Ljava/io/DataInputStream;->readFully([B)V
    new-instance v1, Ljava/lang/String;
    sget-object v2, Ljava/nio/charset/StandardCharsets;->UTF_8:Ljava/nio/charset/Charset;
    invoke-direct {v1, v0, v2}, Ljava/lang/String;-><init>([BLjava/nio/charset/Charset;)V
    return-object v1
.end method


# Replaces the focused field's selection with the text and puts the caret
# after it; false when the field needs keys.
.method private static insert(Ljava/lang/String;)Z
    .registers 11
    # p0 (v10): the text
    # v0: the automation's connection, null until made
    # v1: the root window, then the focused field
    # v3: the field's text; v4 its length; v5, v6 the selection

    const/4 v0, 0x0

    :try_insert
    new-instance v1, Lcom/android/uiautomator/core/UiAutomationShellWrapper;
    invoke-direct {v1}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;-><init>()V
    move-object v0, v1
    invoke-virtual {v0}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->connect()V
    invoke-virtual {v0}, Lcom/android/uiautomator/core/UiAutomationShellWrapper;->getUiAutomation()Landroid/app/UiAutomation;
    move-result-object v1
    invoke-virtual {v1}, Landroid/app/UiAutomation;->getRootInActiveWindow()Landroid/view/accessibility/AccessibilityNodeInfo;
    move-result-object v1
    if-eqz v1, :refused

    # AccessibilityNodeInfo.FOCUS_INPUT
    const/4 v2, 0x1
    invoke-virtual {v1, v2}, Landroid/view/accessibility/AccessibilityNodeInfo;->findFocus(I)Landroid/view/accessibility/AccessibilityNodeInfo;
    move-result-object v1
    if-eqz v1, :refused
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->isEditable()Z
    move-result v2
    if-eqz v2, :refused
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->isPassword()Z
    move-result v2
    if-nez v2, :refused

    # A field that shows its hint holds no text.
    const-string v3, ""
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->getText()Ljava/lang/CharSequence;
    move-result-object v2
    if-eqz v2, :read
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->isShowingHintText()Z
    move-result v4
    if-nez v4, :read
    invoke-interface {v2}, Ljava/lang/CharSequence;->toString()Ljava/lang/String;
    move-result-object v3

    :read
    invoke-virtual {v3}, Ljava/lang/String;->length()I
    move-result v4
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->getTextSelectionStart()I
    move-result v5
    invoke-virtual {v1}, Landroid/view/accessibility/AccessibilityNodeInfo;->getTextSelectionEnd()I
    move-result v6

    # No selection, or one outside the text: the text goes at its end.
    if-ltz v5, :at_end
    if-ltz v6, :at_end
    if-gt v5, v4, :at_end
    if-gt v6, v4, :at_end
    goto :ordered
    :at_end
    move v5, v4
    move v6, v4

    # A selection made backwards runs from its end to its start.
    :ordered
    if-le v5, v6, :replace
    move v7, v6
    move v6, v5
    move v5, v7

    :replace
    new-instance v7, Ljava/lang/StringBuilder;
    invoke-direct {v7}, Ljava/lang/StringBuilder;-><init>()V
    const/4 v8, 0x0
    invoke-virtual {v3, v8, v5}, Ljava/lang/String;->substring(II)Ljava/lang/String;
    move-result-object v8
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7, p0}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v3, v6}, Ljava/lang/String;->substring(I)Ljava/lang/String;
    move-result-object v8
    invoke-virtual {v7, v8}, Ljava/lang/StringBuilder;->append(Ljava/lang/String;)Ljava/lang/StringBuilder;
    invoke-virtual {v7}, Ljava/lang/StringBuilder;->toString()Ljava/lang/String;
    move-result-object v7

    new-instance v8, Landroid/os/Bundle;
    invoke-direct {v8}, Landroid/os/Bundle;-><init>()V
    # AccessibilityNodeInfo.ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE
    const-string v9, "ACTION_ARGUMENT_SET_TEXT_CHARSEQUENCE"
    invoke-virtual {v8, v9, v7}, Landroid/os/Bundle;->putCharSequence(Ljava/lang/String;Ljava/lang/CharSequence;)V
    # AccessibilityNodeInfo.ACTION_SET_TEXT
    const/high16 v9, 0x200000
    invoke-virtual {v1, v9, v8}, Landroid/view/accessibility/AccessibilityNodeInfo;->performAction(ILandroid/os/Bundle;)Z
    move-result v9
    if-eqz v9, :refused

    # The caret goes after the text inserted.
    invoke-virtual {p0}, Ljava/lang/String;->length()I
    move-result v9
    add-int/2addr v9, v5
    new-instance v8, Landroid/os/Bundle;
    invoke-direct {v8}, Landroid/os/Bundle;-><init>()V
    # AccessibilityNodeInfo.ACTION_ARGUMENT_SELECTION_START_INT and _END_INT
    const-string v7, "ACTION_ARGUMENT_SELECTION_START_INT"
    invoke-virtual {v8, v7, v9}, Landroid/os/Bundle;->putInt(Ljava/lang/String;I)V
    const-string v7, "ACTION_ARGUMENT_SELECTION_END_INT"
    invoke-virtual {v8, v7, v9}, Landroid/os/Bundle;->putInt(Ljava/lang/String;I)V
    # AccessibilityNodeInfo.ACTION_SET_SELECTION
    const/high16 v7, 0x20000
    invoke-virtual {v1, v7, v8}, Landroid/view/accessibility/AccessibilityNodeInfo;->performAction(ILandroid/os/Bundle;)Z
    :try_insert_end
    .catch Ljava/lang/RuntimeException; {:try_insert .. :try_insert_end} :failed
    .catch Ljava/lang/LinkageError; {:try_insert .. :try_insert_end} :failed
    .catchall {:try_insert .. :try_insert_end} :thrown

    invoke-static {v0}, Lcom/vantorel/tolvane/ViewHierarchy;->disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    const/4 v1, 0x1
    return v1

    # A device without the automation, or one that refused a step.
    :failed
    move-exception v1
    :refused
    invoke-static {v0}, Lcom/vantorel/tolvane/ViewHierarchy;->disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    const/4 v1, 0x0
    return v1

    :thrown
    move-exception v1
    invoke-static {v0}, Lcom/vantorel/tolvane/ViewHierarchy;->disconnect(Lcom/android/uiautomator/core/UiAutomationShellWrapper;)V
    throw v1
.end method
