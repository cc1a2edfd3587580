"""One timed session of zephyr-elk --lsp in a tree that has its tags files.
usage: lsp_session.py PROGRAM TREE RUNS"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

program, root, runs = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
server = subprocess.Popen([program, '--lsp'], cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
pending = b''
next_id = 0


def request(method, params):
    """The result and the milliseconds from the write to the whole answer."""
    global pending, next_id
    next_id += 1
    body = json.dumps({'jsonrpc': '2.0', 'id': next_id, 'method': method, 'params': params}).encode()
    start = time.perf_counter()
    server.stdin.write(b'Content-Length: %d\r\n\r\n' % len(body) + body)
    server.stdin.flush()
    while True:
        head, sep, rest = pending.partition(b'\r\n\r\n')
        if sep:
            length = int(head.split(b':')[1])
            if len(rest) >= length:
                pending = rest[length:]
                message = json.loads(rest[:length])
                if message.get('id') == next_id and 'method' not in message:
                    return message.get('result'), (time.perf_counter() - start) * 1000
                continue
        data = os.read(server.stdout.fileno(), 1 << 20)
        if not data:
            sys.exit('the server ended')
        pending += data


def server_cpu_ms():
    """User and system time of the server so far: on a busy machine the
    wall time of a request holds the waits of other programs too."""
    fields = open('/proc/%d/stat' % server.pid).read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf('SC_CLK_TCK')


cpu_mark = 0


def report(label, times, note=''):
    global cpu_mark
    times = sorted(times)
    cpu = server_cpu_ms()
    print('%-34s n=%-4d median %8.2f ms  worst %8.2f ms  server cpu %6.2f ms each  %s' %
          (label, len(times), statistics.median(times), times[-1], (cpu - cpu_mark) / len(times), note))
    cpu_mark = cpu


def uri(path):
    return 'file://' + os.path.join(root, path)


def position(path, line, column):
    return {'textDocument': {'uri': uri(path)}, 'position': {'line': line, 'character': column}}


request('initialize', {'rootUri': 'file://' + root, 'capabilities': {}})
# The C file of at least 10,000 lines (or the longest) with the most
# function bodies, closing braces at the start of a line counting as bodies.
listed = subprocess.run(['find', '-L', '.', '-name', '*.c', '-size', '+100k'], cwd=root, capture_output=True,
                        text=True).stdout.split()
candidates = []
for path in listed:
    with open(os.path.join(root, path), 'rb') as source:
        data = source.read()
    candidates.append((data.count(b'\n') >= 10000, data.count(b'\n}\n'), data.count(b'\n'), path))
if not candidates:
    sys.exit('no C file above 100 KB in the tree')
_, bodies, lines_count, big = max(candidates)
print('C file: %s (%d lines, %d bodies)' % (big, lines_count, bodies))
cpu_mark = server_cpu_ms()
text = open(os.path.join(root, big), encoding='utf-8', errors='replace').read().split('\n')
calls = [(n, m.start()) for n, line in enumerate(text) for m in re.finditer(r'\b[a-z_]\w{3,}(?=\()', line)]
kfree = next(((n, c) for n, c in calls if text[n].startswith('kfree(', c)), None)

times = []
step = max(1, len(calls) // (runs * 5))
for n, c in calls[::step][:runs * 5]:
    times.append(request('textDocument/definition', position(big, n, c + 1))[1])
report('definition', times)

symbols, times = None, []
for _ in range(runs):
    symbols, ms = request('textDocument/documentSymbol', {'textDocument': {'uri': uri(big)}})
    times.append(ms)
report('document symbols of %s' % os.path.basename(big), times, '%d symbols' % len(symbols))

queries = ['kmal', 'sched_', 'Kfr', 'x', 'dev_get', 'pci_en', 'EXT4_', 'spin_lock', 'mutex_', 'a', 'usb_sub', 'IRQ']
times, counts = [], []
for _ in range(max(1, runs // 4)):
    for query in queries:
        result, ms = request('workspace/symbol', {'query': query})
        times.append(ms)
        counts.append(len(result))
report('workspace symbol prefixes', times, 'up to %d answers' % max(counts))

if kfree:
    times, found = [], 0
    for _ in range(runs):
        result, ms = request('textDocument/references',
                             dict(position(big, kfree[0], kfree[1] + 1), context={'includeDeclaration': False}))
        times.append(ms)
        found = len(result)
    report('references of kfree', times, '%d call sites' % found)
    items, _ = request('textDocument/prepareCallHierarchy', position(big, kfree[0], kfree[1] + 1))
    times, found = [], 0
    for _ in range(runs):
        result, ms = request('callHierarchy/incomingCalls', {'item': items[0]})
        times.append(ms)
        found = len(result)
    report('incoming calls of kfree', times, '%d callers' % found)
else:
    print('no call of kfree in %s: references and incoming calls not measured' % big)


def flat(list_):
    for symbol in list_ or []:
        yield symbol
        yield from flat(symbol.get('children'))


functions = [s for s in flat(symbols) if s['kind'] == 12]
longest = max(functions, key=lambda s: s['range']['end']['line'] - s['range']['start']['line'])
start = longest['selectionRange']['start']
items, _ = request('textDocument/prepareCallHierarchy', position(big, start['line'], start['character']))
times, found = [], 0
for _ in range(runs):
    result, ms = request('callHierarchy/outgoingCalls', {'item': items[0]})
    times.append(ms)
    found = len(result)
span = longest['range']['end']['line'] - longest['range']['start']['line'] + 1
report('outgoing calls of %s' % longest['name'], times, '%d lines, %d callees' % (span, found))

status = open('/proc/%d/status' % server.pid).read()
memory = {key: int(value.split()[0]) for key, value in re.findall(r'^(Rss\w+|VmRSS):\s+(.*)$', status, re.M)}
print('server resident memory: %d KiB, of which %d KiB anonymous (%d KiB mapped files)' %
      (memory.get('VmRSS', 0), memory.get('RssAnon', 0), memory.get('RssFile', 0)))
request('shutdown', None)
server.stdin.write(b'Content-Length: 33\r\n\r\n{"jsonrpc":"2.0","method":"exit"}')
server.stdin.flush()
server.wait()
