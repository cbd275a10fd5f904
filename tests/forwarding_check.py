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
  name in, and nothing else;
- the sizing in docs/event-forwarding.md is what follows from the monitor's hourly
  bound, the spacing of start requests and the restart delay in the code.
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


def identity(root):
    """NVX_SERVICE_NAME and NVX_WATCHED_SERVICE_NAME as the product is compiled with them."""
    source = '#include "common/service_identity.h"\nNVX_SERVICE_NAME\nNVX_WATCHED_SERVICE_NAME\n'
    cpp = os.environ.get("CPP", "cpp").split()
    out = subprocess.run(cpp + ["-P", "-undef", "-I", root, "-"], input=source,
                         capture_output=True, text=True, check=True).stdout
    values = [eval(line, {}) for line in out.splitlines() if line.strip()]  # C literals
    if len(values) != 2:
        sys.exit("forwarding_check: cannot read common/service_identity.h: %r" % out)
    return values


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


def made_event(provider, event_id, level, data=()):
    system = Node("System", children=[Node("Provider", {"Name": provider}),
                                      Node("EventID", text=str(event_id)),
                                      Node("Level", text=str(level))])
    event_data = Node("EventData", children=[Node("Data", {"Name": "param%d" % (i + 1)}, value)
                                             for i, value in enumerate(data)])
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


def check_subscription(root):
    try:
        tree = ET.parse(os.path.join(root, "package/nvxcheck-forwarding.xml"))
    except ET.ParseError as e:
        fail("package/nvxcheck-forwarding.xml is not well-formed: %s" % e)
        return {}
    top = tree.getroot()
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
    if taken(selects, "System", made_event(SCM, 7040, 4, [watched, watched])):
        fail("a service manager's event not named is forwarded")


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
    return {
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


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    root = argv[1]
    selects = check_subscription(root)
    if selects:
        check_query(root, selects)
    check_sizing(root)
    check_prose(root)
    for text in failures:
        print("FAILED: " + text)
    if not failures:
        print("ok: the subscription, its query and the sizing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
