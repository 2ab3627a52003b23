# The stand-in debugger's Python module: the debugger, target, process,
# thread, frame and expression objects that a batch-mode script uses, over
# a "world" the stand-in xcrun read off the virtual simulator device (the
# app processes, the element tree of the app in front and its screen's
# pixels). Expressions understand the Objective-C runtime calls a view
# debugging script makes; the app's view debugger support library answers
# its requests with the device's elements as views and its pixels as their
# pictures.
import base64
import gzip
import importlib.util
import json
import os
import re
import shutil
import struct
import sys
import time
import traceback
import zlib

eLanguageTypeC = 12
eReturnStatusInvalid = 0
eReturnStatusSuccessFinishNoResult = 1
eReturnStatusFailed = 6
eStateInvalid = 0
eStateStopped = 5
eStateRunning = 6
eStateCrashed = 8
eStateDetached = 9
eStateExited = 10
ePermissionsWritable = 1
ePermissionsReadable = 2

SUPPORT_CLASS = "DBGTargetHub"


class _Clock:
    """The stand-in's time: real, or advanced only by the work the app does."""

    def __init__(self, fake):
        self.fake = fake
        self.value = 1000.0

    def now(self):
        return self.value if self.fake else time.monotonic()

    def spend(self, seconds):
        if self.fake:
            self.value += seconds
        elif seconds > 0:
            time.sleep(seconds)


_world = {}
clock = _Clock(False)


class SBError:
    def __init__(self, text=None):
        self._text = text

    def Fail(self):
        return self._text is not None

    def Success(self):
        return self._text is None

    def GetCString(self):
        return self._text

    def _set(self, text):
        self._text = text


class SBExpressionOptions:
    def __init__(self):
        self.timeout = 0
        self.trap = True
        self.settings = {}

    def SetTimeoutInMicroSeconds(self, value):
        self.timeout = value / 1000000.0

    def SetTrapExceptions(self, value):
        self.trap = value

    def __getattr__(self, name):
        if name.startswith("Set"):
            return lambda value: self.settings.__setitem__(name[3:], value)
        raise AttributeError(name)


class SBValue:
    def __init__(self, value=0, error=None):
        self._value = value
        self._error = SBError(error)

    def GetError(self):
        return self._error

    def GetValueAsUnsigned(self):
        return self._value & 0xFFFFFFFFFFFFFFFF


class SBCommandReturnObject:
    def __init__(self):
        self.status = eReturnStatusSuccessFinishNoResult
        self.error = ""
        self.output = ""

    def GetStatus(self):
        return self.status

    def GetError(self):
        return self.error

    def GetOutput(self):
        return self.output

    def _fail(self, text):
        self.status = eReturnStatusFailed
        self.error = "error: " + text + "\n"


class _Object:
    def __init__(self, class_name, **fields):
        self.class_name = class_name
        self.__dict__.update(fields)


class _App:
    """The inspected app as the debugger sees it: objects and memory."""

    def __init__(self, pid, entry):
        self.pid = pid
        self.entry = entry
        self.objects = {}
        self.memory = {}
        self.next_address = 0x600000000000
        self.support_loaded = bool(entry.get("supportLoaded", False))
        for name in ("UIApplication", "NSString", "NSData"):
            self._add(_Object("class", name=name))

    def _add(self, thing, size=16):
        address = self.next_address
        self.next_address += (size + 0xFFF) & ~0xFFF
        self.objects[address] = thing
        return address

    def class_address(self, name):
        if name == SUPPORT_CLASS and not self.support_loaded:
            return 0
        for address, thing in self.objects.items():
            if thing.class_name == "class" and thing.name == name:
                return address
        if name == SUPPORT_CLASS:
            return self._add(_Object("class", name=name))
        return 0

    def allocate(self, size):
        address = self.next_address
        self.next_address += (size + 0xFFF) & ~0xFFF
        self.memory[address] = bytearray(size)
        return address

    def region(self, address, size):
        for start, data in self.memory.items():
            if start <= address and address + size <= start + len(data):
                return start, data
        return None

    def message(self, receiver, selector, argument):
        thing = self.objects.get(receiver)
        if thing is None:
            raise RuntimeError("EXC_BAD_ACCESS (code=1, address=0x%x)" % receiver)
        kind = thing.name if thing.class_name == "class" else thing.class_name
        if kind == "UIApplication" and selector == "sharedApplication":
            return self._add(_Object("UIApplicationInstance"))
        if kind == "UIApplicationInstance" and selector == "applicationState":
            return 0 if self.entry.get("front") else 2
        if kind == "NSString" and selector == "stringWithUTF8String:":
            found = self.region(argument, 1)
            if found is None:
                raise RuntimeError("EXC_BAD_ACCESS (code=1, address=0x%x)" % argument)
            start, data = found
            text = bytes(data[argument - start:]).split(b"\0", 1)[0].decode("utf-8")
            return self._add(_Object("NSString", text=text))
        if kind == SUPPORT_CLASS and selector == "sharedHub":
            return self._add(_Object("hub"))
        if kind == "hub" and selector == "performRequestWithRequestInBase64:":
            text = self.objects[argument].text
            answer = _answer(json.loads(base64.b64decode(text)), self.entry)
            if answer is None:
                return 0
            address = self.allocate(len(answer))
            self.memory[address][:] = answer
            return self._add(_Object("NSData", bytes_at=address, length=len(answer)))
        if kind == "NSData" and selector == "length":
            return thing.length
        if kind == "NSData" and selector == "bytes":
            return thing.bytes_at
        raise RuntimeError("unrecognized selector sent to instance 0x%x" % receiver)


_CLASS = re.compile(r'^\(void \*\)objc_getClass\("([^"]*)"\)$')
_DLOPEN = re.compile(r'^\(void \*\)dlopen\("([^"]*)", 2\)$')
_SEND = re.compile(r'^\(\((?:[a-z ]+\*?|void \*) \(\*\)\(void \*, void \*(?:, void \*)?\)\)objc_msgSend\)'
                   r'\(\(void \*\)0x([0-9a-f]+), \(void \*\)sel_registerName\("([^"]+)"\)(?:, \(void \*\)0x([0-9a-f]+))?\)$')


class SBFrame:
    def __init__(self, process):
        self._process = process

    def IsValid(self):
        return True

    def EvaluateExpression(self, text, options=None):
        app = self._process._app
        if self._process._state != eStateStopped:
            return SBValue(error="error: Process is running.  Use 'process interrupt' to pause execution.")
        try:
            match = _CLASS.match(text)
            if match:
                return SBValue(app.class_address(match.group(1)))
            match = _DLOPEN.match(text)
            if match:
                if match.group(1) == _world.get("support") and app.entry.get("supportAvailable", True):
                    app.support_loaded = True
                    return SBValue(0x1000)
                return SBValue(0)
            match = _SEND.match(text)
            if match:
                argument = int(match.group(3), 16) if match.group(3) else None
                selector = match.group(2)
                if selector == "performRequestWithRequestInBase64:":
                    cost = _request_cost(app, argument)
                    if options is not None and options.timeout and cost > options.timeout:
                        clock.spend(options.timeout)
                        return SBValue(error="error: Execution was interrupted, reason: timed out.")
                    clock.spend(cost)
                return SBValue(app.message(int(match.group(1), 16), selector, argument))
            return SBValue(error="error: <user expression 0>:1:1: use of undeclared identifier")
        except RuntimeError as error:
            return SBValue(error="error: Execution was interrupted, reason: %s." % error)


def _request_cost(app, argument):
    thing = app.objects.get(argument)
    if thing is None:
        return 0.0
    try:
        request = json.loads(base64.b64decode(thing.text))
    except ValueError:
        return 0.0
    count = 0
    for action in request.get("DBGHierarchyRequestActions") or []:
        count += len(action.get("objectIdentifiers") or [])
    return count * float(app.entry.get("drawSeconds", 0.0))


class SBThread:
    def __init__(self, process, index, queue):
        self._process = process
        self._index = index
        self._queue = queue

    def GetQueueName(self):
        return self._queue

    def GetFrameAtIndex(self, index):
        return SBFrame(self._process)

    def IsValid(self):
        return True


class SBProcess:
    def __init__(self, app=None):
        self._app = app
        self._state = eStateStopped if app else eStateInvalid
        self._threads = [SBThread(self, 0, "com.apple.root.default-qos"), SBThread(self, 1, "com.apple.main-thread")]

    def IsValid(self):
        return self._app is not None

    def GetState(self):
        return self._state

    def GetProcessID(self):
        return self._app.pid if self._app else 0

    def GetExitDescription(self):
        return None

    def GetNumThreads(self):
        return len(self._threads)

    def GetThreadAtIndex(self, index):
        return self._threads[index]

    def SetSelectedThread(self, thread):
        return True

    def AllocateMemory(self, size, permissions, error):
        return self._app.allocate(size)

    def WriteMemory(self, address, data, error):
        found = self._app.region(address, len(data))
        if found is None:
            error._set("memory write failed for 0x%x" % address)
            return 0
        start, region = found
        region[address - start:address - start + len(data)] = data
        return len(data)

    def ReadMemory(self, address, size, error):
        found = self._app.region(address, size)
        if found is None:
            error._set("memory read failed for 0x%x" % address)
            return None
        start, region = found
        return bytes(region[address - start:address - start + size])

    def DeallocateMemory(self, address):
        self._app.memory.pop(address, None)
        return SBError()

    def Detach(self):
        self._state = eStateDetached
        _log_event({"detached": self._app.pid})
        return SBError()


class SBListener:
    pass


class SBTarget:
    def __init__(self, debugger):
        self._debugger = debugger
        self._process = SBProcess()

    def IsValid(self):
        return True

    def GetProcess(self):
        return self._process

    def AttachToProcessWithID(self, listener, pid, error):
        entry = (_world.get("processes") or {}).get(str(pid))
        if entry is None:
            error._set("attach failed: no such process.")
            return SBProcess()
        if entry.get("attachError"):
            error._set(entry["attachError"])
            return SBProcess()
        self._process = SBProcess(_App(pid, entry))
        _log_event({"attached": pid})
        return self._process


class SBCommandInterpreter:
    def __init__(self, debugger):
        self._debugger = debugger

    def HandleCommand(self, text, result, add_to_history=False):
        self._debugger._handle(text, result)
        return result.GetStatus()


class SBDebugger:
    def __init__(self):
        self._targets = []
        self._commands = {}
        self._modules = {}
        self.asynchronous = True

    @staticmethod
    def Create(source_init_files=False):
        return SBDebugger()

    def SetAsync(self, value):
        self.asynchronous = value

    def GetListener(self):
        return SBListener()

    def GetCommandInterpreter(self):
        return SBCommandInterpreter(self)

    def CreateTarget(self, path):
        target = SBTarget(self)
        self._targets.append(target)
        return target

    def GetSelectedTarget(self):
        return self._targets[-1] if self._targets else SBTarget(self)

    def DeleteTarget(self, target):
        if target in self._targets:
            self._targets.remove(target)
        return True

    def HandleCommand(self, text):
        result = SBCommandReturnObject()
        self._handle(text, result)
        if result.GetOutput():
            sys.stdout.write(result.GetOutput())
        if result.GetError():
            sys.stderr.write(result.GetError())

    def _handle(self, text, result):
        words = text.split(None, 1)
        if not words:
            return
        rest = words[1] if len(words) > 1 else ""
        if text.startswith("settings set "):
            return
        if text.startswith("command script import "):
            path = rest[len("script import "):].strip().strip('"')
            name = os.path.splitext(os.path.basename(path))[0]
            spec = importlib.util.spec_from_file_location(name, path)
            if spec is None:
                result._fail("module importing failed: invalid path")
                return
            module = importlib.util.module_from_spec(spec)
            sys.modules[name] = module
            try:
                spec.loader.exec_module(module)
            except Exception as error:
                result._fail("module importing failed: %s" % error)
                return
            self._modules[name] = module
            if _world.get("fakeClock") and hasattr(module, "now"):
                module.now = clock.now
            initialise = getattr(module, "__lldb_init_module", None)
            if initialise is not None:
                initialise(self, {})
            return
        match = re.match(r"^command script add -f (\S+)\.(\w+) (\S+)$", text)
        if match:
            self._commands[match.group(3)] = getattr(self._modules[match.group(1)], match.group(2))
            return
        if words[0] == "device":
            result._fail("the device commands need a device the debugger can reach")
            return
        if words[0] in self._commands:
            try:
                self._commands[words[0]](self, rest, result, {})
            except Exception:
                result._fail(traceback.format_exc())
            return
        result._fail("'%s' is not a valid command." % words[0])


# ---- The support library's answers -------------------------------------

_CLASSES = {
    "AXButton": "UIButton", "AXStaticText": "UILabel", "AXTextField": "UITextField",
    "AXSecureTextField": "UITextField", "AXCheckBox": "UISwitch", "AXImage": "UIImageView",
    "AXCell": "UITableViewCell", "AXScrollArea": "UIScrollView", "AXSlider": "UISlider",
    "AXLink": "UIButton", "AXGroup": "UIView", "AXApplication": "UIWindow",
}


def _class_of(element):
    return element.get("className") or _CLASSES.get(element.get("role", ""), "UIView")


def _record(name, value, form=None):
    record = {"propertyName": name, "propertyValue": value}
    if form:
        record["propertyFormat"] = form
    return record


def _object_id(element):
    return "0x%x" % (0x7f0000000000 + int(element["id"]))


def _view(element, children_of, origin, app_entry):
    frame = element["frame"]
    class_name = _class_of(element)
    relative = [frame[0] - origin[0], frame[1] - origin[1], frame[2], frame[3]]
    properties = [
        _record("frame", relative, "CGRect"),
        _record("bounds", [0, 0, frame[2], frame[3]], "CGRect"),
        _record("alpha", 1.0, "CGf"),
        _record("hidden", False, "b"),
        _record("clipsToBounds", False, "b"),
        _record("layoutMargins", [8, 8, 8, 8], "UIEdgeInsets"),
    ]
    if element.get("label"):
        # The name the view debugger shows for a view is its text.
        properties.insert(0, _record("dbgFormattedDisplayName", element["label"], "NSString"))
        properties.append(_record("accessibilityLabel", element["label"], "NSString"))
        if class_name == "UIButton":
            properties.append(_record("currentTitle", element["label"], "NSString"))
        if class_name == "UILabel":
            properties.append(_record("text", element["label"], "NSString"))
    if element.get("identifier"):
        properties.append(_record("accessibilityIdentifier", element["identifier"], "NSString"))
    if element.get("value"):
        properties.append(_record("accessibilityValue", element["value"], "NSString"))
    view = {"objectID": _object_id(element), "className": class_name, "properties": properties}
    children = [_view(child, children_of, frame, app_entry) for child in children_of.get(element["id"], [])]
    if children:
        view["childGroup"] = {"groupingID": "com.apple.UIKit.UIView", "debugHierarchyObjects": children}
    return view


def _hierarchy(entry):
    elements = entry.get("elements") or []
    if not elements:
        return {"failureReason": "The app has no windows."}
    children_of = {}
    for element in elements[1:]:
        children_of.setdefault(element.get("parent"), []).append(element)
    root = elements[0]
    window = _view(root, children_of, [0, 0], entry)
    window["className"] = "UIWindow"
    screen = _world.get("screen") or {}
    return {
        "topLevelGroups": {
            "com.apple.UIKit.UIWindow": {"groupingID": "com.apple.UIKit.UIWindow", "debugHierarchyObjects": [window]},
            "com.apple.UIKit.UIScreen": {"groupingID": "com.apple.UIKit.UIScreen", "debugHierarchyObjects": [
                {"objectID": "0x7e0000000001", "className": "UIScreen",
                 "properties": [_record("scale", screen.get("scale", 1.0), "CGf")]}]},
        },
        "classInformation": [],
    }


def _png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def _picture(frame):
    """The view's part of the screen, as PNG bytes, or None."""
    screen = _world.get("screen") or {}
    path = screen.get("pixels")
    if not path:
        return None
    scale = float(screen.get("scale", 1.0))
    width, height, stride = screen["pixelWidth"], screen["pixelHeight"], screen["bytesPerRow"]
    left = max(0, int(frame[0] * scale))
    top = max(0, int(frame[1] * scale))
    right = min(width, int((frame[0] + frame[2]) * scale))
    bottom = min(height, int((frame[1] + frame[3]) * scale))
    if right <= left or bottom <= top:
        return None
    rows = []
    with open(path, "rb") as pixels:
        for y in range(top, bottom):
            pixels.seek(y * stride + left * 4)
            bgra = pixels.read((right - left) * 4)
            rgba = bytearray(len(bgra))
            rgba[0::4] = bgra[2::4]
            rgba[1::4] = bgra[1::4]
            rgba[2::4] = bgra[0::4]
            rgba[3::4] = bgra[3::4]
            rows.append(bytes(rgba))
    return _png(right - left, bottom - top, rows), right - left, bottom - top


def _drawings(entry, identifiers):
    by_id = {_object_id(element): element for element in entry.get("elements") or []}
    drawn = []
    for identifier in identifiers:
        element = by_id.get(identifier)
        if element is None:
            continue
        picture = _picture(element["frame"])
        record = {"objectID": identifier, "className": _class_of(element), "properties": []}
        if picture:
            data, width, height = picture
            record["properties"].append(_record("snapshotImage", {
                "imageData": base64.b64encode(data).decode("ascii"),
                "metadata": {"width": width, "height": height}}, "public.png"))
        drawn.append(record)
    return {"topLevelGroups": {"com.apple.UIKit.UIView": {"debugHierarchyObjects": drawn}}}


def _answer(request, entry):
    name = request.get("DBGHierarchyRequestName", "")
    identifiers = []
    for action in request.get("DBGHierarchyRequestActions") or []:
        identifiers.extend(action.get("objectIdentifiers") or [])
    if identifiers:
        document = _drawings(entry, identifiers)
    else:
        if name in (entry.get("failingRequests") or []):
            return None
        document = _hierarchy(entry)
    data = json.dumps(document).encode("utf-8")
    if request.get("DBGHierarchyRequestTransportCompression"):
        data = gzip.compress(data)
    return data


def _log_event(event):
    path = _world.get("log")
    if path:
        with open(path, "a") as log:
            log.write(json.dumps(event) + "\n")


def run_batch(world_path, commands):
    """Runs the commands as `lldb --batch -o ...` does; the exit status."""
    global _world, clock
    with open(world_path) as handle:
        _world = json.load(handle)
    try:
        return _run_commands(commands)
    finally:
        if _world.get("removeFolder"):
            shutil.rmtree(_world["removeFolder"], ignore_errors=True)


def _run_commands(commands):
    global clock
    clock = _Clock(bool(_world.get("fakeClock")))
    debugger = SBDebugger.Create()
    for text in commands:
        sys.stdout.write("(lldb) %s\n" % text)
        sys.stdout.flush()
        result = SBCommandReturnObject()
        debugger._handle(text, result)
        sys.stdout.write(result.GetOutput())
        sys.stdout.flush()
        if result.GetError():
            sys.stderr.write(result.GetError())
            sys.stderr.flush()
    return 0


if __name__ == "__main__":
    # Run as a program, this file is __main__; the scripts import it as
    # "lldb", which must be the one holding the world.
    import lldb as standin
    sys.exit(standin.run_batch(sys.argv[1], sys.argv[2:]))
