// The debugger script; see ViewDebuggerScript.h.
#include "viewhierarchy/ViewDebuggerScript.h"

namespace tolvane {

const std::string_view viewDebuggerScript = R"PY(# Reads the views of a running app through the debugger: attaches, loads the
# view debugger's support library into the app when needed, hands it the
# request files, copies its answers out of the app's memory into files,
# optionally has each view drawn on its own in timed batches, and lets the
# app run again. Every step is one line on standard output: "TOLVANE "
# followed by one JSON object.
import base64
import gzip
import json
import os
import time

import lldb

MARKER = "TOLVANE "
PIECE = 4 * 1024 * 1024
DEFAULT_SECONDS = 30

# The clock; tests of the drawing budget put one of their own here.
now = time.monotonic


class ViewDebugError(Exception):
    pass


class AttachError(ViewDebugError):
    pass


class DeviceError(ViewDebugError):
    pass


class _Run:
    started = 0.0
    # The process reached, detached at the end whatever failed.
    process = None


def _seconds():
    return round(now() - _Run.started, 2)


def emit(event):
    print(MARKER + json.dumps(event), flush=True)


def _options(seconds, trap):
    options = lldb.SBExpressionOptions()
    options.SetLanguage(lldb.eLanguageTypeC)
    options.SetTimeoutInMicroSeconds(int(seconds * 1000000))
    options.SetTryAllThreads(True)
    # Drawing a view waits on the app's other threads, so they keep running.
    options.SetStopOthers(False)
    options.SetIgnoreBreakpoints(True)
    options.SetUnwindOnError(True)
    options.SetTrapExceptions(trap)
    options.SetGenerateDebugInfo(False)
    options.SetSuppressPersistentResult(True)
    options.SetAutoApplyFixIts(False)
    return options


def evaluate(frame, text, seconds=DEFAULT_SECONDS, trap=True):
    value = frame.EvaluateExpression(text, _options(seconds, trap))
    error = value.GetError()
    if error is not None and error.Fail():
        raise ViewDebugError(error.GetCString() or "expression failed")
    return value.GetValueAsUnsigned()


def _pointer(value):
    return "(void *)0x%x" % value


def send(frame, receiver, selector, argument=None, seconds=DEFAULT_SECONDS, trap=True, result="void *"):
    selector = '(void *)sel_registerName("%s")' % selector
    if argument is None:
        text = "((%s (*)(void *, void *))objc_msgSend)(%s, %s)" % (result, _pointer(receiver), selector)
    else:
        text = "((%s (*)(void *, void *, void *))objc_msgSend)(%s, %s, %s)" % (
            result, _pointer(receiver), selector, _pointer(argument))
    return evaluate(frame, text, seconds, trap)


def get_class(frame, name):
    return evaluate(frame, '(void *)objc_getClass("%s")' % name)


def _succeeded(result):
    # CoreDevice's commands answer that they started and go on in the
    # background: only these statuses mean they failed.
    return result.GetStatus() not in (lldb.eReturnStatusFailed, lldb.eReturnStatusInvalid)


def _command(debugger, text):
    result = lldb.SBCommandReturnObject()
    debugger.GetCommandInterpreter().HandleCommand(text, result)
    return result


def _error_output(result):
    return (result.GetError() or "").strip()


def attach(debugger, arguments, pid):
    device = arguments.get("device")
    if device is not None:
        result = _command(debugger, "device select %s" % device)
        if not _succeeded(result):
            raise DeviceError(_error_output(result) or "the device isn't available to the debugger")
        result = _command(debugger, "device process attach -p %d" % pid)
        if not _succeeded(result):
            raise AttachError(_error_output(result) or "attach failed")
        process = debugger.GetSelectedTarget().GetProcess()
    else:
        target = debugger.CreateTarget("")
        error = lldb.SBError()
        process = target.AttachToProcessWithID(debugger.GetListener(), pid, error)
        if error.Fail():
            raise AttachError(error.GetCString() or "attach failed")
    # Waiting for the app to stop is real time, whatever clock measures the rest.
    deadline = time.monotonic() + 60
    while True:
        state = process.GetState()
        if state == lldb.eStateStopped:
            return process
        if state in (lldb.eStateExited, lldb.eStateDetached, lldb.eStateInvalid, lldb.eStateCrashed):
            raise AttachError(process.GetExitDescription() or "the app went away while attaching")
        if time.monotonic() > deadline:
            raise AttachError("the app didn't stop for the debugger")
        time.sleep(0.05)


def main_frame(process):
    chosen = None
    for index in range(process.GetNumThreads()):
        thread = process.GetThreadAtIndex(index)
        if thread.GetQueueName() == "com.apple.main-thread":
            chosen = thread
            break
    if chosen is None:
        chosen = process.GetThreadAtIndex(0)
    process.SetSelectedThread(chosen)
    return chosen.GetFrameAtIndex(0)


def in_front(frame):
    # A suspended app never answers, so each question has a short time-out.
    application = send(frame, get_class(frame, "UIApplication"), "sharedApplication", seconds=1.5)
    if application == 0:
        return False
    state = send(frame, application, "applicationState", seconds=1.5, result="long")
    return state == 0


def _detach(debugger, process):
    if process is not None and process.IsValid() and process.GetState() == lldb.eStateStopped:
        process.Detach()
    debugger.DeleteTarget(debugger.GetSelectedTarget())


def perform(process, frame, hub, item, index):
    with open(item["request"], "rb") as handle:
        data = handle.read() + b"\0"
    error = lldb.SBError()
    address = process.AllocateMemory(len(data), lldb.ePermissionsReadable | lldb.ePermissionsWritable, error)
    if error.Fail():
        raise ViewDebugError("couldn't pass the request to the app: %s" % error.GetCString())
    try:
        error = lldb.SBError()
        process.WriteMemory(address, data, error)
        if error.Fail():
            raise ViewDebugError("couldn't pass the request to the app: %s" % error.GetCString())
        text = send(frame, get_class(frame, "NSString"), "stringWithUTF8String:", address)
        if index is not None:
            emit({"stage": "request", "index": index, "seconds": _seconds()})
        # Views may raise while their properties are read; the library
        # catches that, and a debugger stopping at every throw would end the
        # whole request.
        answer = send(frame, hub, "performRequestWithRequestInBase64:", text,
                      seconds=item.get("timeout", 60), trap=False)
        if answer == 0:
            raise ViewDebugError("the app didn't answer the view debugger")
        length = send(frame, answer, "length", result="unsigned long")
        bytes_at = send(frame, answer, "bytes")
        with open(item["output"], "wb") as out:
            offset = 0
            while offset < length:
                size = min(PIECE, length - offset)
                error = lldb.SBError()
                piece = process.ReadMemory(bytes_at + offset, size, error)
                if error.Fail() or piece is None:
                    raise ViewDebugError("couldn't read the app's answer: %s" % error.GetCString())
                out.write(piece)
                offset += size
        if index is not None:
            emit({"stage": "answer", "index": index, "bytes": length, "seconds": _seconds()})
        return length
    finally:
        process.DeallocateMemory(address)


def perform_with_fallback(process, frame, hub, item, index):
    try:
        return perform(process, frame, hub, item, index)
    except Exception as error:
        if not item.get("fallback"):
            raise
        emit({"warning": str(error), "request": index, "fallback": True})
        again = dict(item)
        again["request"] = item["fallback"]
        return perform(process, frame, hub, again, index)


def _number(value):
    if isinstance(value, bool):
        raise ValueError("not a number")
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        text = value.strip()
        if text.startswith("0x") or text.startswith("-0x"):
            return float.fromhex(text)
        raise ValueError("not a number")
    raise ValueError("not a number")


def area(item):
    for prop in item.get("properties") or []:
        if not isinstance(prop, dict) or prop.get("propertyName") != "frame":
            continue
        value = prop.get("propertyValue")
        if not isinstance(value, list):
            continue
        try:
            return abs(_number(value[2]) * _number(value[3]))
        except (ValueError, IndexError, TypeError, OverflowError):
            return 0.0
    return 0.0


def views_to_draw(answer_path, skip):
    with open(answer_path, "rb") as handle:
        data = handle.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    document = json.loads(data)
    found = []

    def visit(group):
        if not isinstance(group, dict):
            return
        for item in group.get("debugHierarchyObjects") or []:
            if not isinstance(item, dict):
                continue
            identifier = item.get("objectID") or ""
            class_name = item.get("className") or ""
            size = area(item)
            if identifier and size > 0 and not any(fragment in class_name for fragment in skip):
                found.append((size, len(found), identifier))
            visit(item.get("childGroup"))

    groups = document.get("topLevelGroups") if isinstance(document, dict) else None
    if isinstance(groups, dict):
        visit(groups.get("com.apple.UIKit.UIWindow"))
    # Big containers take longest and rarely show more than a colour.
    found.sort(key=lambda entry: (entry[0], entry[1]))
    return [(identifier, size) for size, _, identifier in found]


def _batch(views, start, size, per_view, per_point, remaining):
    chosen = []
    expected = 0.0
    for identifier, view_area in views[start:start + size]:
        cost = 0.0 if per_view is None else max(per_view, per_point * view_area)
        if chosen and expected + cost > remaining:
            break
        chosen.append((identifier, view_area))
        expected += cost
    return chosen, expected


def draw(process, frame, hub, settings, first_answer):
    skip = settings.get("skip") or []
    views = views_to_draw(first_answer, skip)
    template = settings["template"]
    actions = template["DBGHierarchyRequestActions"]
    folder = settings["folder"]
    budget = settings.get("budget", 40)
    batch_size = settings.get("batch", 24)
    grace = settings.get("grace", 60)
    deadline = now() + budget
    per_view = None
    per_point = None
    drawn = 0
    total = 0
    emit({"stage": "drawing", "done": 0, "of": len(views), "order": [identifier for identifier, _ in views]})
    while drawn < len(views):
        remaining = deadline - now()
        if remaining < 1:
            break
        chosen, expected = _batch(views, drawn, batch_size, per_view, per_point, remaining)
        if expected > remaining:
            break
        request = dict(template)
        request["DBGHierarchyRequestActions"] = [dict(action, objectIdentifiers=[identifier for identifier, _ in chosen])
                                                 for action in actions]
        request_path = os.path.join(folder, "request-%04d.b64" % drawn)
        with open(request_path, "w") as handle:
            handle.write(base64.b64encode(json.dumps(request).encode("utf-8")).decode("ascii"))
        # A batch is never cut short: the library hides the rest of the
        # app's picture while it draws a view alone, so an interrupted batch
        # leaves the screen blank. Only a batch that hangs is stopped.
        item = {"request": request_path, "output": os.path.join(folder, "answer-%04d.bin" % drawn),
                "timeout": remaining + grace}
        started = now()
        try:
            total += perform(process, frame, hub, item, None)
        except Exception as error:
            emit({"warning": str(error)})
            break
        finally:
            try:
                os.remove(request_path)
            except OSError:
                pass
        spent = now() - started
        per_view = spent / len(chosen)
        per_point = spent / max(1.0, sum(view_area for _, view_area in chosen))
        drawn += len(chosen)
        emit({"stage": "drawing", "done": drawn, "of": len(views)})
    emit({"drawn": drawn, "of": len(views), "undrawn": [identifier for identifier, _ in views[drawn:]]})
    return total


def _reach(debugger, arguments, pids):
    """The process to read and its id, or None after an event that ends the command."""
    if len(pids) > 1:
        for pid in pids:
            emit({"stage": "probe", "pid": pid})
            try:
                process = attach(debugger, arguments, pid)
            except DeviceError as error:
                emit({"error": str(error), "kind": "device"})
                return None
            except AttachError:
                continue
            try:
                front = in_front(main_frame(process))
            except Exception:
                front = False
            if front:
                return process, pid
            _detach(debugger, process)
        emit({"error": "none of the apps is in front", "kind": "background"})
        return None
    try:
        return attach(debugger, arguments, pids[0]), pids[0]
    except DeviceError as error:
        emit({"error": str(error), "kind": "device"})
    except AttachError as error:
        emit({"error": str(error), "kind": "attach"})
    return None


def _run(debugger, arguments, pids):
    emit({"stage": "attach"})
    reached = _reach(debugger, arguments, pids)
    if reached is None:
        return
    process, pid = reached
    _Run.process = process
    frame = main_frame(process)
    emit({"stage": "support", "seconds": _seconds()})
    hub_class = get_class(frame, "DBGTargetHub")
    if hub_class == 0:
        evaluate(frame, '(void *)dlopen("%s", 2)' % arguments["support"])
        hub_class = get_class(frame, "DBGTargetHub")
        if hub_class == 0:
            emit({"error": "Xcode's view debugger support couldn't be loaded into the app."})
            return
    hub = send(frame, hub_class, "sharedHub")
    total = 0
    requests = arguments["requests"]
    for index, item in enumerate(requests):
        try:
            total += perform_with_fallback(process, frame, hub, item, index)
        except Exception as error:
            if not item.get("optional"):
                emit({"error": str(error)})
                return
            emit({"warning": str(error), "request": index})
    drawing = arguments.get("drawing")
    if drawing:
        total += draw(process, frame, hub, drawing, requests[0]["output"])
    emit({"done": True, "pid": pid, "bytes": total, "seconds": _seconds()})


def capture(debugger, command, result, internal_dict):
    debugger.SetAsync(False)
    path = command.strip().strip('"')
    with open(path) as handle:
        arguments = json.load(handle)
    pids = arguments["pids"]
    _Run.started = now()
    _Run.process = None
    try:
        _run(debugger, arguments, pids)
    except Exception as error:
        emit({"error": str(error)})
    finally:
        process = _Run.process
        _Run.process = None
        if process is not None and process.IsValid() and process.GetState() == lldb.eStateStopped:
            emit({"stage": "detach"})
            process.Detach()


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand("command script add -f %s.capture tolvane_viewdebug" % __name__)
)PY";

}  // namespace tolvane
