#!/usr/bin/env python3
"""Checks the Windows Event Forwarding subscription the release carries
(package/nvxcheck-forwarding.xml) and the sizing docs/event-forwarding.md gives:

    tests/forwarding_check.py SOURCE_ROOT

- the subscription is well-formed XML of the subscription schema, source-initiated,
  and its query a QueryList whose selects name the Application and System logs;
- every select is written in the XPath subset the event log evaluates (selectors that
  begin with * or Event, child and attribute steps, and, or, not(), the six
  comparisons, position(), Band() and timediff(), names of the event schema);
- evaluated here on made events as the event log evaluates it, the query takes
  nvxcheck's events of each identifier of common/event_list.def at each warning or
  error level its row has, none at the information level, and none of an identifier
  written only as information, from the source named in
  common/service_identity.h, and the service manager's 7000, 7009, 7023, 7024, 7031,
  7034 and 7036 of the display names of both services (the watched service's as an
  entry made by its key name alone has it), in the data field each event keeps the
  name in; 7040 by the key names (param4) and 7045 by ServiceName; Windows
  Installer's 1033 and 1034 of the product of that name, in any of their unnamed
  data; and nothing else;
- the guide's rewrite for another display name of the watched service, applied here
  as PowerShell's -replace would, leaves a query that takes that display name
  where the display name is compared, keeps the key name where that is, and
  still takes nothing else;
- the sizing in docs/event-forwarding.md is what follows from the monitor's hourly
  bound, the spacing of start requests and the restart delay in the code;
- every figure a text that ships or guides states (the READMEs, HACKING.md, dev/,
  docs/, package/, the message texts, the comments of the list of events and the
  service's description) is its constant's, by the table FIGURES: a changed constant
  fails at each text that states the old figure, by file and line; a duration that no
  row claims fails too, unless UNRELATED gives the reason it is no constant's;
- every event a text names by its ID is one common/event_list.def lists, with the
  type the text gives it, and a statement that an event is or is not written names
  the event's ID.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

failures = []


def fail(text):
    failures.append(text)


# --- the source's facts ---------------------------------------------------------------

def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def macros(root, names):
    """The values of macros of common/service_identity.h as the product is compiled with them."""
    source = '#include "common/service_identity.h"\n' + "".join(name + "\n" for name in names)
    cpp = os.environ.get("CPP", "cpp").split()
    out = subprocess.run(cpp + ["-P", "-undef", "-I", root, "-"], input=source,
                         capture_output=True, text=True, check=True).stdout
    values = [eval(line, {}) for line in out.splitlines() if line.strip()]  # C literals
    if len(values) != len(names):
        sys.exit("forwarding_check: cannot read common/service_identity.h: %r" % out)
    return values


def identity(root):
    """NVX_SERVICE_NAME and NVX_WATCHED_SERVICE_NAME as the product is compiled with them."""
    return macros(root, ["NVX_SERVICE_NAME", "NVX_WATCHED_SERVICE_NAME"])


def listed_events(root):
    """(identifier, set of levels) of every row of common/event_list.def."""
    levels = {"EVENTLOG_ERROR_TYPE": 2, "EVENTLOG_WARNING_TYPE": 3, "EVENTLOG_INFORMATION_TYPE": 4}
    rows = []
    for m in re.finditer(r"^NVX_EVENT\(\s*\w+\s*,\s*(\d+)\s*,\s*\w+\s*,\s*([\w |]+?)\s*,\s*\d+\s*\)",
                         read(root, "common/event_list.def"), re.M):
        rows.append((int(m.group(1)), {levels[t.strip()] for t in m.group(2).split("|")}))
    if not rows:
        sys.exit("forwarding_check: no rows in common/event_list.def")
    return rows


def constant(root, path, name):
    if path.endswith(".py"):
        # A figure of a Python table, "NAME": "120" (tools/release_scripts.py's FIGURES).
        m = re.search(r'"%s":\s*"([0-9]+)"' % name, read(root, path))
        if not m:
            sys.exit("forwarding_check: no %s in %s" % (name, path))
        return int(m.group(1))
    m = re.search(r"\b%s\s*=\s*([0-9][0-9ull* ]*);" % name, read(root, path))
    if not m:
        sys.exit("forwarding_check: no %s in %s" % (name, path))
    return eval(m.group(1).replace("ull", ""), {})


# --- the event log's XPath subset -----------------------------------------------------

# The names of the event schema a query may step through.
ELEMENTS = {"Event", "System", "Provider", "EventID", "Version", "Level", "Task", "Opcode",
            "Keywords", "TimeCreated", "EventRecordID", "Correlation", "Execution", "Channel",
            "Computer", "Security", "EventData", "Data", "UserData", "Binary"}
ATTRIBUTES = {"Name", "Guid", "EventSourceName", "Qualifiers", "SystemTime", "ProcessID",
              "ThreadID", "UserID", "ActivityID", "RelatedActivityID"}
FUNCTIONS = {"position", "Band", "timediff"}
TOKEN = re.compile(r"\s*(?:(?P<string>'[^']*'|\"[^\"]*\")|(?P<number>\d+)|(?P<op>!=|<=|>=|=|<|>)"
                   r"|(?P<punct>[\[\]()@/*,])|(?P<name>[A-Za-z_][\w.-]*))")


def tokens(text):
    out, at = [], 0
    text = text.strip()
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            raise SyntaxError("unexpected %r" % text[at:at + 20])
        kind = m.lastgroup
        out.append((kind, m.group(kind)))
        at = m.end()
    return out


class Parser:
    """Recursive descent over the subset; each node is a tuple."""

    def __init__(self, text):
        self.toks, self.at = tokens(text), 0

    def peek(self, value=None):
        if self.at >= len(self.toks):
            return None
        tok = self.toks[self.at]
        return tok if value is None or tok[1] == value else None

    def take(self, value=None, kind=None):
        tok = self.peek()
        if tok is None or (value is not None and tok[1] != value) or (kind and tok[0] != kind):
            raise SyntaxError("expected %s at %r" % (value or kind, tok))
        self.at += 1
        return tok[1]

    def query(self):
        node = self.selector()
        while self.peek("and") or self.peek("or"):
            node = (self.take(), node, self.selector())
        if self.peek():
            raise SyntaxError("left over: %r" % (self.toks[self.at:],))
        return node

    def selector(self):
        head = self.take()
        if head not in ("*", "Event"):
            raise SyntaxError("a selector begins with * or Event, not %r" % head)
        preds = []
        while self.peek("["):
            preds.append(self.predicate())
        if not preds:
            raise SyntaxError("a selector without a predicate")
        return ("select", preds)

    def predicate(self):
        self.take("[")
        node = self.expr()
        self.take("]")
        return node

    def expr(self):
        node = self.conj()
        while self.peek("or"):
            self.take()
            node = ("or", node, self.conj())
        return node

    def conj(self):
        node = self.unary()
        while self.peek("and"):
            self.take()
            node = ("and", node, self.unary())
        return node

    def unary(self):
        if self.peek("not"):
            self.take()
            self.take("(")
            node = self.expr()
            self.take(")")
            return ("not", node)
        if self.peek("("):
            self.take()
            node = self.expr()
            self.take(")")
            return node
        left = self.operand()
        tok = self.peek()
        if tok and tok[0] == "op":
            op = self.take()
            kind, value = self.toks[self.at]
            if kind not in ("string", "number"):
                raise SyntaxError("a comparison with %r, not a literal" % value)
            self.at += 1
            return ("cmp", op, left, value[1:-1] if kind == "string" else int(value))
        return ("exists", left)

    def operand(self):
        name = self.peek()
        if name and name[0] == "name" and name[1] in FUNCTIONS:
            fn = self.take()
            self.take("(")
            args = []
            while not self.peek(")"):
                args.append(self.path() if not self.peek()[0] == "number" else int(self.take()))
                if self.peek(","):
                    self.take()
            self.take(")")
            return ("fn", fn, args)
        return self.path()

    def path(self):
        steps = [self.step()]
        while self.peek("/"):
            self.take()
            steps.append(self.step())
        return ("path", steps)

    def step(self):
        if self.peek("@"):
            self.take()
            name = self.take(kind="name")
            if name not in ATTRIBUTES:
                raise SyntaxError("no attribute %r in the event schema" % name)
            return ("attr", name, [])
        name = self.take(kind="name")
        if name in ("and", "or", "not") or name not in ELEMENTS:
            raise SyntaxError("no element %r in the event schema" % name)
        preds = []
        while self.peek("["):
            preds.append(self.predicate())
        return ("elem", name, preds)


# --- evaluated on made events ---------------------------------------------------------

class Node:
    def __init__(self, name, attrs=None, text="", children=()):
        self.name, self.attrs, self.text, self.children = name, attrs or {}, text, list(children)


def made_event(provider, event_id, level, data=(), named=None):
    """An event whose data are param1, param2, ... (a list), fields of the names given
    (a dict, named), or unnamed, as a classic source's (named=False)."""
    system = Node("System", children=[Node("Provider", {"Name": provider}),
                                      Node("EventID", text=str(event_id)),
                                      Node("Level", text=str(level))])
    if isinstance(data, dict):
        fields = list(data.items())
    else:
        fields = [(None if named is False else "param%d" % (i + 1), value)
                  for i, value in enumerate(data)]
    event_data = Node("EventData", children=[Node("Data", {"Name": name} if name else {}, value)
                                             for name, value in fields])
    return Node("Event", children=[system, event_data])


def values(path, node):
    nodes = [node]
    for kind, name, preds in path[1]:
        if kind == "attr":
            return [n.attrs[name] for n in nodes if name in n.attrs]
        nodes = [c for n in nodes for c in n.children if c.name == name
                 and all(truth(p, c) for p in preds)]
    return [n.text for n in nodes]


def compare(op, a, b):
    if isinstance(b, int):
        try:
            a = int(a)
        except ValueError:
            return False
    return {"=": a == b, "!=": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def truth(node, context):
    kind = node[0]
    if kind == "and":
        return truth(node[1], context) and truth(node[2], context)
    if kind == "or":
        return truth(node[1], context) or truth(node[2], context)
    if kind == "not":
        return not truth(node[1], context)
    if kind == "select":
        return all(truth(p, context) for p in node[1])
    if kind == "exists":
        return bool(values(node[1], context)) if node[1][0] == "path" else True
    if kind == "cmp":
        if node[2][0] != "path":
            raise SyntaxError("functions are not evaluated here")
        return any(compare(node[1], v, node[3]) for v in values(node[2], context))
    raise SyntaxError("cannot evaluate %r" % (node,))


# --- the checks -----------------------------------------------------------------------

NS = "{http://schemas.microsoft.com/2006/03/windows/events/subscription}"
SCM = "Service Control Manager"
# The service manager's events of a service's trouble and state, and the data field
# that holds the service's display name in each (7009's first is the timeout).
SCM_EVENTS = {7000: 1, 7009: 2, 7023: 1, 7024: 1, 7031: 1, 7034: 1, 7036: 1}
# What tells of a watchdog disabled or replaced: 7040 (a start type changed) keeps the
# key name in param4, after the display name and the two start types; 7045 (a
# service installed) keeps the name in a field of its own.
KEY_NAME_FIELD = ("param4", 7040)
INSTALLED_FIELD = ("ServiceName", 7045)
# Windows Installer's events of a product installed and removed, which carry the
# product's name as one of their unnamed data; its other events name the product
# only inside a localized sentence.
MSI = "MsiInstaller"
MSI_EVENTS = (1033, 1034)
MSI_SENTENCES = (11707, 11708, 11724)


def check_subscription(text, what="package/nvxcheck-forwarding.xml"):
    try:
        top = ET.fromstring(text)
    except ET.ParseError as e:
        fail("%s is not well-formed: %s" % (what, e))
        return {}
    if top.tag != NS + "Subscription":
        fail("the root is %s, not a Subscription of the subscription schema" % top.tag)
    fields = {child.tag[len(NS):]: (child.text or "").strip() for child in top}
    for name, wanted in (("SubscriptionType", "SourceInitiated"), ("Enabled", "true"),
                         ("LogFile", "ForwardedEvents"),
                         ("Uri", "http://schemas.microsoft.com/wbem/wsman/1/windows/EventLog")):
        if fields.get(name) != wanted:
            fail("%s is %r, not %r" % (name, fields.get(name), wanted))
    if not fields.get("AllowedSourceDomainComputers", "").startswith("O:"):
        fail("no AllowedSourceDomainComputers in SDDL: no machine would be admitted")
    try:
        query_list = ET.fromstring(fields.get("Query", ""))
    except ET.ParseError as e:
        fail("the Query is not a well-formed QueryList: %s" % e)
        return {}
    selects = {}
    for select in query_list.iter("Select"):
        try:
            tree = Parser(select.text or "").query()
        except SyntaxError as e:
            fail("the %s select is outside the event log's XPath: %s" % (select.get("Path"), e))
            continue
        selects.setdefault(select.get("Path"), []).append(tree)
    if sorted(selects) != ["Application", "System"]:
        fail("the selects name the logs %s, not Application and System" % sorted(selects))
    return selects


def taken(selects, log, event):
    return any(truth(tree, event) for tree in selects.get(log, []))


def check_query(root, selects):
    source, watched = identity(root)
    for event_id, levels in listed_events(root):
        alerting = levels & {2, 3}
        for level in (2, 3, 4):
            # A warning or error level the row never has is never written: either way.
            if alerting and level in (2, 3) and level not in levels:
                continue
            want = level in alerting
            if taken(selects, "Application", made_event(source, event_id, level)) != want:
                fail("nvxcheck's event %d at level %d is %s" %
                     (event_id, level, "left out" if want else "forwarded"))
        if taken(selects, "Application", made_event("Another Source", event_id, 2)):
            fail("event %d of another source is forwarded" % event_id)
    if taken(selects, "Application", made_event(source, 99, 2)):
        fail("an identifier the list does not hold is forwarded")
    for event_id, field in SCM_EVENTS.items():
        for name in (source, watched, "Another Service"):
            data = ["x"] * 3
            data[field - 1] = name
            want = name != "Another Service"
            if taken(selects, "System", made_event(SCM, event_id, 4, data)) != want:
                fail("%d of %r in param%d is %s" % (event_id, name, field,
                                                   "left out" if want else "forwarded"))
            other = ["x"] * 3
            other[2 - field] = name  # the name in the other field only
            if taken(selects, "System", made_event(SCM, event_id, 4, other)):
                fail("%d with %r in the wrong field is forwarded" % (event_id, name))
        if taken(selects, "System", made_event("Another Provider", event_id, 4, [source, source])):
            fail("%d of another provider is forwarded" % event_id)
    if taken(selects, "System", made_event(SCM, 7035, 4, [watched, watched])):
        fail("a service manager's event not named is forwarded")
    check_named_fields(selects, source, watched, watched)
    for event_id in MSI_EVENTS:
        for data, want in (([source, "2.5.100", "1033", "Norvaxis", "0"], True),
                           ([source + " Tools", "2.5.100", "1033", "Norvaxis", "0"], False),
                           (["Another Product", "2.5.100", "1033", "Another Maker", "0"], False)):
            if taken(selects, "Application", made_event(MSI, event_id, 4, data, named=False)) != want:
                fail("Windows Installer's %d with the data %r is %s" %
                     (event_id, data, "left out" if want else "forwarded"))
        if taken(selects, "Application", made_event("Another Source", event_id, 4, [source], named=False)):
            fail("%d of another source is forwarded" % event_id)
    for event_id in MSI_SENTENCES + (1035,):
        if taken(selects, "Application", made_event(MSI, event_id, 4, [source], named=False)):
            fail("Windows Installer's %d is forwarded" % event_id)


def check_named_fields(selects, source, watched, display, also=()):
    """7040 by the key names in param4, 7045 by the display names (and the names in
    also) in ServiceName, and neither by a name in another field."""
    field, event_id = KEY_NAME_FIELD
    for name, want in ((source, True), (watched, True), ("Another Service", False)):
        event = made_event(SCM, event_id, 4, {"param1": "x", "param2": "auto start",
                                              "param3": "disabled", field: name})
        if taken(selects, "System", event) != want:
            fail("%d of the key name %r in %s is %s" % (event_id, name, field,
                                                       "left out" if want else "forwarded"))
        if taken(selects, "System", made_event(SCM, event_id, 4, [name, "a", "b", "x"])):
            fail("%d with %r in param1 only is forwarded" % (event_id, name))
    if display != watched and taken(selects, "System", made_event(
            SCM, event_id, 4, {"param1": display, "param2": "a", "param3": "b", field: display})):
        fail("%d of the display name %r in %s is forwarded" % (event_id, display, field))
    field, event_id = INSTALLED_FIELD
    for name, want in [(source, True), (display, True), ("Another Service", False)] + \
            [(name, True) for name in also]:
        if taken(selects, "System", made_event(SCM, event_id, 4, {field: name})) != want:
            fail("%d of %r in %s is %s" % (event_id, name, field, "left out" if want else "forwarded"))
        if taken(selects, "System", made_event(SCM, event_id, 4, [name])):
            fail("%d with %r in param1 is forwarded" % (event_id, name))


def sizing(root):
    """The rows docs/event-forwarding.md must give, from the code's constants."""
    bound = constant(root, "monitor/event_bound.h", "kMonitorEventsPerHour")
    window = constant(root, "monitor/event_bound.h", "kEventWindowMs")
    spacing = constant(root, "monitor/monitor.h", "kCheckCycleMs")
    restart = constant(root, "installer/service_settings.cc", "kRestartDelayMs")
    hour = 3600 * 1000
    if window != hour:
        sys.exit("forwarding_check: the monitor's window is no longer an hour: redo the sizing")
    starts = hour // spacing
    scm = 3 * starts  # per start request: 7036 running, 7036 stopped, one of the others
    machine = bound + scm
    restarts = hour // restart
    # nvxcheck failing at every start: each run a fresh hourly record and one error of
    # its own, three service-manager events of its own, and a first start request of
    # "Norvaxis" not spaced from the last run's.
    looping = restarts * (bound + 1 + 3) + 3 * (starts + restarts)
    # Each boot: both services enter the running state (7036 each). An install: the
    # product's 1033, the entry's 7045 and its start's 7036; an upgrade besides the
    # old product's 1034 and its service's stop (7036).
    boot = 2
    install = 3
    upgrade = install + 2
    return {
        "one machine, each boot": boot,
        "one machine, an install of the package": install,
        "one machine, an upgrade of the package": upgrade,
        "10,000 machines, each upgraded once": upgrade * 10000,
        "nvxcheck's own warnings and errors while it runs": bound,
        "start requests of a Norvaxis that fails at every start": starts,
        "service manager's events for that Norvaxis": scm,
        "one machine, nvxcheck running": machine,
        "restarts of an nvxcheck that fails at every start": restarts,
        "one machine, nvxcheck failing at every start": looping,
        "10,000 machines, nvxcheck running": machine * 10000,
        "10,000 machines, nvxcheck failing at every start": looping * 10000,
    }


def check_sizing(root):
    text = read(root, "docs/event-forwarding.md")
    m = re.search(r"\*\*About (\d[\d,]*) bytes an event\*\*", text)
    if not m:
        fail("docs/event-forwarding.md states no size of an event (**About N bytes an event**)")
        return
    size = int(m.group(1).replace(",", ""))
    rows = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 2:
            rows[cells[0]] = cells[1:]
    for label, events in sizing(root).items():
        cells = rows.get(label)
        if cells is None:
            fail("docs/event-forwarding.md has no row %r" % label)
            continue
        given = cells[0].replace(",", "")
        if given != str(events):
            fail("%r: the doc says %s, the code gives %d" % (label, cells[0], events))
        if label.startswith(("one machine", "10,000")):
            want = "{:,}".format(events * size)
            if len(cells) < 2 or cells[1] != want:
                fail("%r: bytes an hour %r, the code gives %s" % (label, cells[1:2], want))


def check_prose(root):
    """The figures the sizing's sentences give, beside the table's."""
    text = re.sub(r"\s+", " ", read(root, "docs/event-forwarding.md"))
    rows = sizing(root)
    size = int(re.search(r"About (\d[\d,]*) bytes an event", text).group(1).replace(",", ""))
    fleet = rows["10,000 machines, nvxcheck running"] * size
    log = re.search(r"/ms:(\d+)", text)
    wanted = [
        (r"The monitor writes at most (\d+) events in any hour",
         rows["nvxcheck's own warnings and errors while it runs"]),
        (r"(\d+) times an hour, and each start", rows["start requests of a Norvaxis that fails at every start"]),
        (r"(\d+) times an hour at most", rows["restarts of an nvxcheck that fails at every start"]),
        (r"for an hour give about ([\d.]+) GB", "%.1f" % (fleet / 1e9)),
        (r"then holds about (\d+) minutes", int(log.group(1)) * 60 // fleet if log else None),
    ]
    for pattern, value in wanted:
        m = re.search(pattern, text)
        if not m or m.group(1) != str(value):
            fail("docs/event-forwarding.md: %r gives %s, the code %s" %
                 (pattern, m.group(1) if m else "nothing", value))


def powershell_string(literal, variables):
    """The value of a PowerShell string literal: '...' as it stands ('' for a quote),
    "..." with `x escapes and $name variables expanded."""
    if literal.startswith("'"):
        return literal[1:-1].replace("''", "'")
    body = literal[1:-1]
    body = re.sub(r"(?<!`)\$(\w+)", lambda m: variables[m.group(1)], body)
    return re.sub(r"`(.)", r"\1", body)


STRING = r"""('(?:[^']|'')*'|"(?:[^"`]|`.)*")"""


def check_rewrite(root):
    """The guide's rewrite of the file for another display name of the watched
    service, with each -replace applied as .NET's Regex.Replace does (these patterns
    mean the same to Python's re; $1 in a replacement is the first group)."""
    text = read(root, "docs/event-forwarding.md")
    block = re.search(r"```powershell\n((?:(?!```).)*?-replace(?:(?!```).)*)```", text, re.S)
    if not block:
        fail("docs/event-forwarding.md has no rewrite of the subscription for a display name")
        return
    code = block.group(1)
    variables = {m.group(1): powershell_string(m.group(2), {})
                 for m in re.finditer(r"^\$(\w+) = " + STRING + r"\s*$", code, re.M)}
    if "-Encoding UTF8" not in code.split("Set-Content", 1)[-1]:
        fail("the rewrite's Set-Content writes without -Encoding UTF8")
    xml = read(root, "package/nvxcheck-forwarding.xml")
    for m in re.finditer(r"-replace\s+" + STRING + r"\s*,\s*" + STRING, code):
        pattern = powershell_string(m.group(1), variables)
        replacement = powershell_string(m.group(2), variables).replace("\\", "\\\\")
        xml, count = re.subn(pattern, re.sub(r"\$(\d)", r"\\\1", replacement), xml)
        if not count:
            fail("the rewrite's -replace %s changes nothing" % m.group(1))
    display = variables.get("name")
    if not display:
        fail("the rewrite sets no $name")
        return
    selects = check_subscription(xml, "the rewritten subscription")
    if not selects:
        return
    source, watched = identity(root)
    for event_id, field in SCM_EVENTS.items():
        for name, want in ((display, True), (watched, False), (source, True)):
            data = ["x"] * 3
            data[field - 1] = name
            if taken(selects, "System", made_event(SCM, event_id, 4, data)) != want:
                fail("rewritten: %d of %r in param%d is %s" % (
                    event_id, name, field, "left out" if want else "forwarded"))
    before = len(failures)
    check_named_fields(selects, source, watched, display, also=(watched,))
    failures[before:] = ["rewritten: " + f for f in failures[before:]]


# --- the figures the texts state ------------------------------------------------------

# Every text that ships or guides: the READMEs, HACKING.md and the references in dev/,
# the administrators' guides in docs/, the release's texts and scripts, the message
# texts and the comments of the list of events; the service's description is read
# through the preprocessor (DESCRIPTION).
TEXT_FILES = ["README.md", "HACKING.md", "package/README.txt", "package/CODES.txt",
              "host/messages.mc", "common/event_list.def"]
TEXT_FOLDERS = [("dev", ".md"), ("docs", ".md"), ("package", ".ps1"), ("package", ".cmd")]
DESCRIPTION = "the service's description (NVX_SERVICE_DESCRIPTION, common/service_identity.h)"

NUMBER = r"(?:\d[\d,]*|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|sixty)"
UNIT = r"(?:milliseconds?|ms|seconds?|s|minutes?|hours?|days?)"
# A duration as a text writes it: "15 seconds", "15-second", "10 minutes", "30 s"; not
# a part of a decimal ("7.46 ms", a measurement) nor an insert ("%4 milliseconds").
DURATION = r"(?<![\w.,%%])(?P<n>%s)[ -](?P<u>%s)\b" % (NUMBER, UNIT)
COUNT = r"(?<![\w.,%%])(?P<n>%s)\b" % NUMBER
WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
         "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "fifteen": 15, "twenty": 20,
         "thirty": 30, "sixty": 60}
MS = {"millisecond": 1, "ms": 1, "second": 1000, "s": 1000, "minute": 60000, "hour": 3600000,
      "day": 86400000}


class Figure:
    """A figure the texts state, held to the constant it comes from: what it is, the
    file and name of the constant (or `derived`, a function of `constant`, for a
    figure that follows from constants), its unit in the code ("ms" for a duration in
    milliseconds, "count" for a number), and the phrases that state it, each a
    pattern in which {d} stands for the duration and {n} for the number."""

    def __init__(self, what, path, name, unit, phrases, derived=None):
        self.what, self.path, self.name, self.unit = what, path, name, unit
        self.phrases = [re.compile(phrase.format(d=DURATION, n=COUNT), re.I) for phrase in phrases]
        self.derived = derived

    def value(self, root):
        if self.derived:
            return self.derived(lambda path, name: constant(root, path, name))
        return constant(root, self.path, self.name)

    def source(self):
        return "%s in %s" % (self.name, self.path)


def number_of(text):
    text = text.lower().replace(",", "")
    return WORDS[text] if text in WORDS else int(text)


def milliseconds(match):
    unit = match.group("u").lower()
    return number_of(match.group("n")) * MS[unit.rstrip("s") if unit not in ("s", "ms") else unit]


def spoken(ms):
    """A duration in milliseconds as the texts say it."""
    for unit, size in (("hour", 3600000), ("minute", 60000), ("second", 1000)):
        if ms % size == 0:
            count = ms // size
            return "%d %s%s" % (count, unit, "" if count == 1 else "s")
    return "%d milliseconds" % ms


# The rows, the more particular phrases first: a figure belongs to the first row
# whose phrase takes it. A constant that changes fails here at every text that still
# states the old figure; a figure a new text states is a phrase in its row, a new
# constant's a row.
FIGURES = [
    Figure("the repeated report of a pending state while a start request is under way",
           "host/service.cc", "kPendingReportMs", "ms", [r"pending again every {d}", r"pending, again every {d}"]),
    Figure("the spacing of start requests", "monitor/monitor.h", "kCheckCycleMs", "ms", [
        r"at least {d} apart", r"start requests {d} apart", r"one start request per {d} at most", r"more than {d} after the last start",
        r"at most once every {d}"]),
    Figure("the start requests a minute at most", "monitor/monitor.h", "60000 / kCheckCycleMs", "count", [
        r"makes up to {n} a minute"],
        derived=lambda c: 60000 // c("monitor/monitor.h", "kCheckCycleMs")),
    Figure("the cycle", "monitor/monitor.h", "kCheckCycleMs", "ms", [
        r"every {d}", r"{d} cycles?", r"up to {d} later", r"{d} at most later", r"within {d} of",
        r"undone within {d}", r"checks are {d} apart"]),
    Figure("the move script's wait for a removed entry to be gone", "tools/release_scripts.py",
           "MOVE_WAIT_SECONDS", "ms", [r"waits \({d} at most\) until", r"{d} at most,? until",
                                      r"after waiting {d} at most"],
           derived=lambda c: 1000 * c("tools/release_scripts.py", "MOVE_WAIT_SECONDS")),
    Figure("the move script's exit status for a machine left unwatched", "tools/release_scripts.py",
           "MOVE_UNWATCHED", "count", [r"{n}[\s,:(\"|]{{1,5}}left unwatched",
                                       r"left unwatched, with exit status {n}"]),
    Figure("the delayed-start bound after a boot", "monitor/delayed_start.h", "kDelayedStartBoundMs",
           "ms", [r"until {d} after the", r"{d} leave the", r"past the {d}"]),
    Figure("the installer wait's bound", "monitor/installer_wait.h", "kInstallerWaitMs", "ms", [
        r"installation \({d} at most\)", r"waits at most {d}", r"for up to {d}", r"waits up to {d} for an",
        r"for {d} at most", r"more than {d} apart", r"installation ends \({d} at most\)",
        r"the {d} had run out", r"at the latest {d} after this check"]),
    Figure("the monitor's hourly bound of events", "monitor/event_bound.h", "kMonitorEventsPerHour",
           "count", [r"at most {n} events (?:an|in any) hour", r"are {n} an hour at most",
                     r"a fresh {n} of the monitor's", r"at most {n} an hour"]),
    Figure("the service manager's start timeout", "monitor/stuck_pending.cc", "kManagerStartTimeoutMs",
           "ms", [r"held to at least {d}", r"start timeout, {d} by default",
                  r"longer than {d}, the manager's own start timeout",
                  r"the {d} are nvxcheck's own choice", r"longer than {d}, nvxcheck's own choice"]),
    Figure("the restart delay of the recovery actions", "installer/service_settings.cc",
           "kRestartDelayMs", "ms", [r"restart after {d}", r"restarts nvxcheck {d} after",
                                     r"restarts it {d}", r"after {d} at every failure"]),
    Figure("the wait for the monitor to let go", "monitor/monitor.cc", "kEndBoundMs", "ms", [
        r"waits up to {d} for the monitor", r"then up to {d} for the monitor"]),
]

# Durations the texts state that are no constant's, each with its reason.
UNRELATED = [
    (r"about {d} on \d+ cores", "the time tools/test was measured to take"),
    (r"with a {d} hint", "the service manager's own hint for a process it has started"),
    (r"A timeout \({d}\) was reached", "the service manager's message, its inserts as placeholders"),
    (r"a {d} idle stretch", "tools/bench's own default"),
    (r"idle {d}, read from", "tools/bench's output"),
    (r"checkpoint 1 and a {d} hint", "the stop pending report's hint, a figure of the status reports"),
    (r"as nvxcheck sends it \(1, {d}\)", "the same hint"),
    (r"holds about {d} of it", "the sizing of the forwarded log, which check_prose holds"),
    (r"next check took {d}", "a measurement of tools/bench"),
    (r"Wine about {d} of that", "the time the Debian 13 stages were measured to take"),
    (r"about {d} later by Microsoft's protocol", "the service manager's own delay of a delayed "
     "automatic start, which nvxcheck's bound leaves room for"),
]
UNRELATED = [(re.compile(pattern.format(d=DURATION), re.I), reason) for pattern, reason in UNRELATED]


def flattened(text):
    """The text with each run of white space made one space (a phrase may wrap), and
    the line of the text each of its characters comes from."""
    out, lines, line, space = [], [], 1, False
    for char in text:
        if char.isspace():
            if not space:
                out.append(" ")
                lines.append(line)
            space = True
            if char == "\n":
                line += 1
        else:
            out.append(char)
            lines.append(line)
            space = False
    return "".join(out), lines


def texts(root):
    """(name, text) of every text that ships or guides."""
    for path in TEXT_FILES:
        yield path, read(root, path)
    for folder, extension in TEXT_FOLDERS:
        for directory, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if name.endswith(extension):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    yield path, read(root, path)
    yield DESCRIPTION, macros(root, ["NVX_SERVICE_DESCRIPTION"])[0]


def figure_faults(values, path, text):
    """What is wrong with the figures of one text, given each figure's value."""
    faults = []
    flat, lines = flattened(text)
    claimed = set()
    for figure in FIGURES:
        value = values[figure.what]
        for phrase in figure.phrases:
            for m in phrase.finditer(flat):
                if m.start("n") in claimed:
                    continue
                claimed.add(m.start("n"))
                stated = milliseconds(m) if figure.unit == "ms" else number_of(m.group("n"))
                if stated != value:
                    faults.append("%s:%d: %r states %s, which is %s (%s)" % (
                        path, lines[m.start()], m.group(0), figure.what,
                        spoken(value) if figure.unit == "ms" else value, figure.source()))
    for pattern, _ in UNRELATED:
        claimed.update(m.start("n") for m in pattern.finditer(flat))
    for m in re.finditer(DURATION, flat, re.I):
        if m.start("n") not in claimed:
            faults.append("%s:%d: %r is held to no constant: add its phrase to its row of FIGURES in "
                          "tests/forwarding_check.py (or, if it is no constant's, to UNRELATED "
                          "with the reason)" % (path, lines[m.start()],
                                                flat[max(0, m.start() - 30):m.end() + 10]))
    return faults


# The rule held to texts whose figures are right or wrong for the values of
# CASE_VALUES (not the code's, so that a changed constant needs no change here), so
# that a phrase or a pattern that no longer catches anything fails too: (text,
# whether it passes).
CASE_VALUES = {"the cycle": 15000, "the spacing of start requests": 15000,
               "the installer wait's bound": 600000, "the monitor's hourly bound of events": 12,
               "the delayed-start bound after a boot": 300000,
               "the move script's wait for a removed entry to be gone": 120000,
               "the move script's exit status for a machine left unwatched": 2,
               "the repeated report of a pending state while a start request is under way": 2000}
FIGURE_CASES = [
    ("It checks it every 15 seconds.", True),
    ("It checks it every 20 seconds.", False),
    ("the 15-second cycle", True),
    ("start requests are at\n  least 15 seconds apart", True),
    ("start requests are at least 1 minute apart", False),
    ("It waits at most 10 minutes from the first", True),
    ("It waits at most ten minutes from the first", True),
    ("It waits at most 12 minutes from the first", False),
    ("at most 12 events in any hour", True),
    ("at most 11 events in any hour", False),
    ("an outage of 45 seconds", False),
    ("it waits until 5 minutes after the machine started", True),
    ("it waits until 6 minutes after the machine started", False),
    ("It waits (120 seconds at most) until the entry is gone", True),
    ("It waits (90 seconds at most) until the entry is gone", False),
    ("ends with 2 (left unwatched)", True),
    ("ends with 3 (left unwatched)", False),
    ("stop pending, again every two seconds", True),
    ("stop pending, again every 15 seconds", False),
    ("(with a 2-second hint)", True),
    ("it took 14.6 s, and 7.46 ms", True),
    ("a wait hint of %4 milliseconds", True),
]


def check_figures(root):
    """Every figure a text states is its constant's, and every duration a text states
    is a figure of FIGURES or in UNRELATED."""
    values = {figure.what: figure.value(root) for figure in FIGURES}
    case_values = dict(values, **CASE_VALUES)
    for text, passes in FIGURE_CASES:
        if (not figure_faults(case_values, "case", text)) != passes:
            fail("figure case %r should %s" % (text, "pass" if passes else "fail"))
    for path, text in texts(root):
        for fault in figure_faults(values, path, text):
            fail(fault)


# --- the events the texts name --------------------------------------------------------

# "ID 9", "IDs 0, 1 and 3", "event 0": an identifier of nvxcheck's, which the list of
# events has (the service manager's, 1000 and up, are its own).
NAMED_IDS = re.compile(r"\b(?:IDs?|events?) (\d+(?:(?:,? and |,? or |, )\d+)*)\b")
# "a warning event (ID 10)", "(ID 2 as a warning": the type a text gives it.
TYPED_ID = re.compile(r"\b(error|warning|information) events?,? \(IDs? (\d+)\)|\bID (\d+) (?:written )?as an? "
                      r"(error|warning|information)\b", re.I)
LEVEL = {"error": 2, "warning": 3, "information": 4}
# A statement that an event is, or is not, written for something: it names the event
# by its ID in the same sentence ("it writes an error event (ID 0) instead").
STATEMENT = re.compile(r"\b(?:writes?|records?|logs?) (?:an?|one|no) (?:(?:error|warning|information) )?"
                       r"events?\b", re.I)
NAMES_AN_ID = re.compile(r"\bIDs? \d+|\bevents? \d+")
# Statements about nvxcheck's events in general, which name none.
GENERAL = [
    (re.compile(r"writes no event of its own"), "a stopped or paused nvxcheck writes none at all"),
    (re.compile(r"writes an event when something happens"), "the opening of the table of all events"),
]


def check_named_events(root):
    listed = dict(listed_events(root))
    for path, text in texts(root):
        flat, lines = flattened(text)
        for m in NAMED_IDS.finditer(flat):
            for number in re.findall(r"\d+", m.group(1)):
                if int(number) < 1000 and int(number) not in listed:
                    fail("%s:%d: %r names event %s, which common/event_list.def does not list" %
                         (path, lines[m.start()], m.group(0), number))
        for m in STATEMENT.finditer(flat):
            begins = max(flat.rfind(". ", 0, m.start()), flat.rfind("- ", 0, m.start())) + 1
            ends = flat.find(". ", m.end())
            sentence = flat[begins:len(flat) if ends < 0 else ends]
            if NAMES_AN_ID.search(sentence) or any(p.search(sentence) for p, _ in GENERAL):
                continue
            fail("%s:%d: %r: a statement that an event is or is not written names the event's ID "
                 "(\"an error event (ID 0)\", \"no event (no ID 2)\")" % (path, lines[m.start()], m.group(0)))
        for m in TYPED_ID.finditer(flat):
            kind, number = (m.group(1), m.group(2)) if m.group(1) else (m.group(4), m.group(3))
            event = int(number)
            if event in listed and LEVEL[kind.lower()] not in listed[event]:
                fail("%s:%d: %r gives event %d a type its row in common/event_list.def does not "
                     "have" % (path, lines[m.start()], m.group(0), event))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    root = argv[1]
    selects = check_subscription(read(root, "package/nvxcheck-forwarding.xml"))
    if selects:
        check_query(root, selects)
    check_rewrite(root)
    check_sizing(root)
    check_prose(root)
    check_figures(root)
    check_named_events(root)
    for text in failures:
        print("FAILED: " + text)
    if not failures:
        print("ok: the subscription, its query and the sizing; every figure and event the texts state")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
