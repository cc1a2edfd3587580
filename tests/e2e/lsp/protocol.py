"""Protocol cases for zephyr-elk --lsp, driven over pipes byte by byte where
it matters: framing split across reads, several messages in one write,
malformed frames and messages, wrong parameters, places that name nothing,
a deleted file, tags files replaced under the running server, the rebuild
after a save with its progress, and how the server ends.
usage: protocol.py PROGRAM TREE   (TREE: a copy of the example tree, no tags)"""
import json
import os
import select
import shutil
import subprocess
import sys
import time

program, tree = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []


def check(name, ok, detail=''):
    print(('ok   ' if ok else 'FAIL ') + name + ('' if ok else ': ' + str(detail)))
    if not ok:
        failures.append(name)


def frame(obj):
    body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


class Server:
    def __init__(self, cwd=tree):
        self.p = subprocess.Popen([program, '--lsp'], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b''
        self.next_id = 100

    def write(self, data, pause=0):
        self.p.stdin.write(data)
        self.p.stdin.flush()
        if pause:
            time.sleep(pause)

    def read(self, timeout=10):
        """The next message, or None when none comes in time."""
        deadline = time.time() + timeout
        while True:
            head, sep, rest = self.buffer.partition(b'\r\n\r\n')
            if sep:
                length = int(head.split(b':')[1])
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.time()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                return None
            data = os.read(self.p.stdout.fileno(), 65536)
            if not data:
                return None
            self.buffer += data

    def answer(self, id, timeout=10):
        """The response to id; requests of the server are answered on the way."""
        while True:
            message = self.read(timeout)
            if message is None or ('id' in message and 'method' not in message and message['id'] == id):
                return message
            if 'method' in message and 'id' in message:
                self.write(frame({'jsonrpc': '2.0', 'id': message['id'], 'result': None}))

    def request(self, method, params=None):
        self.next_id += 1
        message = {'jsonrpc': '2.0', 'id': self.next_id, 'method': method}
        if params is not None:
            message['params'] = params
        self.write(frame(message))
        return self.answer(self.next_id)

    def notify(self, method, params=None):
        message = {'jsonrpc': '2.0', 'method': method}
        if params is not None:
            message['params'] = params
        self.write(frame(message))

    def start(self, capabilities=None, options=None):
        params = {'rootUri': 'file://' + tree, 'capabilities': capabilities or {}}
        if options:
            params['initializationOptions'] = options
        answer = self.request('initialize', params)
        self.notify('initialized', {})
        return answer

    def stop(self):
        self.request('shutdown')
        self.notify('exit')
        return self.p.wait(10)


def uri(name):
    return 'file://' + tree + '/' + name


def at(name, line, character):
    return {'textDocument': {'uri': name if name.startswith(('file:', 'http')) else uri(name)},
            'position': {'line': line, 'character': character}}


def error_code(message):
    return message and message.get('error', {}).get('code')


def wait_for(condition, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def tags_ready():
    return os.path.exists(os.path.join(tree, 'tags')) and os.path.exists(os.path.join(tree, 'call_tags'))


# Before initialize, and the tags files written at start with progress.
s = Server()
check('request before initialize', error_code(s.request('workspace/symbol', {'query': 'x'})) == -32002)
s.notify('textDocument/didSave', {'textDocument': {'uri': uri('main.c')}})
s.start({'window': {'workDoneProgress': True}})
create = s.read()
check('progress token asked for', create and create.get('method') == 'window/workDoneProgress/create', create)
if create:
    s.write(frame({'jsonrpc': '2.0', 'id': create['id'], 'result': None}))
kinds = []
while True:
    message = s.read()
    if message is None or message.get('method') != '$/progress':
        break
    kinds.append(message['params']['value']['kind'])
    if kinds[-1] == 'end':
        break
check('progress begins and ends', kinds[:1] == ['begin'] and kinds[-1:] == ['end'], kinds)
check('tags files written at start', tags_ready())
check('initialize twice', error_code(s.request('initialize', {'capabilities': {}})) == -32600)

# Framing: one message in pieces, several in one write.
s.next_id += 1
message = frame({'jsonrpc': '2.0', 'id': s.next_id, 'method': 'workspace/symbol', 'params': {'query': 'area'}})
for piece in (message[:7], message[7:19], message[19:20], message[20:45], message[45:]):
    s.write(piece, 0.05)
answer = s.answer(s.next_id)
check('message split across reads', answer and [x['name'] for x in answer['result']] == ['area_sum'], answer)
many = b''.join(frame({'jsonrpc': '2.0', 'id': 900 + k, 'method': 'workspace/symbol', 'params': {'query': 'ma'}})
                for k in range(3))
s.write(many + b'\r\n')
ids = [(s.read() or {}).get('id') for _ in range(3)]
check('several messages in one write', ids == [900, 901, 902], ids)

# Malformed frames and messages: each its error, and the next message is answered.
bad_frames = [
    ('malformed JSON', frame(b'{"jsonrpc": "2.0", "id": 1, "method":'), -32700),
    ('body not an object', frame(b'[1, 2, 3]'), -32600),
    ('a string body', frame(b'"initialize"'), -32600),
    ('method not a string', frame({'jsonrpc': '2.0', 'id': 5, 'method': 7}), -32600),
    ('no Content-Length', b'Content-Type: application/json\r\n\r\n{}', -32600),
    ('Content-Length not a number', b'Content-Length: twelve\r\n\r\n{"a": 1}', -32600),
    ('Content-Length too long', b'Content-Length: 200\r\n\r\n{"jsonrpc": "2.0", "method": "x"}', -32600),
    ('Content-Length too short', b'Content-Length: 5\r\n\r\n{"jsonrpc": "2.0", "method": "x"}', -32600),
    ('header garbage', b'hello there\r\n\r\n', -32600),
]
for name, data, code in bad_frames:
    s.next_id += 1
    follow = frame({'jsonrpc': '2.0', 'id': s.next_id, 'method': 'workspace/symbol', 'params': {'query': 'clamp'}})
    s.write(data + follow)
    got = s.read()
    answer = s.answer(s.next_id)
    check(name, error_code(got) == code and answer and len(answer.get('result', [])) == 1, (got, answer))

check('unknown method', error_code(s.request('textDocument/rename', {})) == -32601)
s.notify('$/cancelRequest', {'id': 1})
s.notify('workspace/unknownNotification', {'x': 1})
check('unknown notifications ignored', s.request('workspace/symbol', {'query': 'main'})['result'][0]['name'] == 'main')

wrong_params = [
    ('definition', {'textDocument': {'uri': uri('main.c')}, 'position': {'line': '3', 'character': 1}}),
    ('definition', {'textDocument': {'uri': uri('main.c')}, 'position': {'line': -1, 'character': 1}}),
    ('definition', {'textDocument': {'uri': uri('main.c')}, 'position': {'line': 1.5, 'character': 1}}),
    ('definition', {'position': {'line': 1, 'character': 1}}),
    ('definition', {'textDocument': {'uri': 5}, 'position': {'line': 1, 'character': 1}}),
    ('references', dict(at('main.c', 16, 10), context={'includeDeclaration': 'yes'})),
    ('hover', {'textDocument': uri('main.c')}),
    ('documentSymbol', {'textDocument': {}}),
    ('workspace/symbol', {'query': 5}),
    ('callHierarchy/incomingCalls', {'item': {'uri': uri('main.c')}}),
    ('callHierarchy/outgoingCalls', {}),
    ('definition', [1, 2]),
]
for method, params in wrong_params:
    full = method if '/' in method else 'textDocument/' + method
    got = s.request(full, params)
    check('invalid params to %s: %s' % (method, json.dumps(params)[:60]), error_code(got) == -32602, got)

# Places that name nothing: an empty result, and the server goes on.
empty_places = [
    ('past the last line', at('main.c', 400, 0)),
    ('past the end of a line', at('main.c', 6, 300)),
    ('on no word', at('main.c', 7, 0)),
    ('outside the root', at('file:///etc/passwd', 0, 0)),
    ('above the root through ..', at(uri('../outside.c'), 0, 0)),
    ('not a file URI', at('http://example.com/main.c', 0, 0)),
    ('a bad escape', at(uri('main%2.c'), 0, 0)),
    ('an encoded zero byte', at(uri('main%00.c'), 0, 0)),
]
for name, params in empty_places:
    got = s.request('textDocument/definition', params)
    check('definition ' + name, got and got.get('result') == [], got)
    got = s.request('textDocument/hover', params)
    check('hover ' + name, got and 'result' in got and got['result'] is None, got)

check('percent-decoded URI', s.request('textDocument/definition', at(uri('m%61in.c'), 16, 10))['result'][0]['range']
      ['start'] == {'line': 6, 'character': 11})
shutil.copy(os.path.join(tree, 'main.c'), os.path.join(tree, 'my file.c'))
symbols = s.request('textDocument/documentSymbol', {'textDocument': {'uri': uri('my%20file.c')}})['result']
check('file name with a blank', [x['name'] for x in symbols] == ['MAX', 'clamp', 'area_sum', 'main'], symbols)
os.remove(os.path.join(tree, 'my file.c'))

# A file deleted after the tags were written: empty results, no error.
os.rename(os.path.join(tree, 'shapes.c'), os.path.join(tree, 'gone.c'))
got = s.request('textDocument/documentSymbol', {'textDocument': {'uri': uri('shapes.c')}})
check('symbols of a deleted file', got.get('result') == [], got)
got = s.request('textDocument/definition', at('shapes.c', 2, 6))
check('definition in a deleted file', got.get('result') == [], got)
got = s.request('textDocument/definition', at('main.c', 15, 13))
check('definition into a deleted file', got['result'] and got['result'][0]['uri'].endswith('/shapes.c'), got)
os.rename(os.path.join(tree, 'gone.c'), os.path.join(tree, 'shapes.c'))

# The tags files replaced while the server runs: renamed into place, and
# rewritten in place.
tags_path = os.path.join(tree, 'tags')
original = open(tags_path).read()
moved = original.replace('clamp\t./main.c\t7\t', 'clamp\t./main.c\t21\t')
with open(tags_path + '.new', 'w') as out:
    out.write(moved)
os.rename(tags_path + '.new', tags_path)
got = s.request('textDocument/definition', at('main.c', 16, 10))
check('tags renamed into place', got['result'][0]['range']['start']['line'] == 20, got)
with open(tags_path, 'w') as out:
    out.write(original.replace('clamp\t./main.c\t7\t', 'clamp\t./main.c\t23\t') + 'zz_new\t./main.c\t2\t; f\n')
got = s.request('textDocument/definition', at('main.c', 16, 10))
check('tags rewritten in place', got['result'][0]['range']['start']['line'] == 22, got)
with open(tags_path, 'w') as out:
    out.write(original.replace('clamp\t./main.c\t7\t', 'clamp\t./main.c\t999\t'))
got = s.request('textDocument/definition', at('main.c', 16, 10))
check('a tag past the end of its file', got['result'][0]['range']['start']['line'] == 998, got)
got = s.request('textDocument/hover', at('main.c', 16, 10))
check('hover of a tag past the end', got['result']['contents']['value'].endswith('main.c:999'), got)
got = s.request('textDocument/prepareCallHierarchy', at('main.c', 16, 10))
got = s.request('callHierarchy/outgoingCalls', {'item': got['result'][0]})
check('callees of a tag past the end', got.get('result') == [], got)
with open(tags_path, 'w') as out:
    out.write(original.replace('clamp\t./main.c\t7\t', 'clamp\t./main.c\t99999999999\t'))
got = s.request('textDocument/definition', at('main.c', 16, 10))
check('a line number too large for any file', got['result'][0]['range']['start']['line'] == 2147483646, got)
got = s.request('textDocument/prepareCallHierarchy', at('main.c', 16, 10))
check('an item of a line number too large', got['result'][0]['data']['line'] == 2147483647, got)
os.remove(tags_path)
got = s.request('textDocument/definition', at('main.c', 16, 10))
check('tags removed', got.get('result') == [], got)
calls_path = os.path.join(tree, 'call_tags')
os.rename(calls_path, calls_path + '.old')
got = s.request('callHierarchy/incomingCalls', {'item': {'name': 'clamp'}})
check('call_tags removed', got.get('result') == [], got)
os.rename(calls_path + '.old', calls_path)

# A save brings the tags files up to date in the background.
with open(os.path.join(tree, 'main.c'), 'a') as out:
    out.write('\nint added_later(void)\n{\n\treturn clamp(1,\n\t             2);\n}\n')
with open(os.path.join(tree, 'other.c'), 'w') as out:
    out.write('static int clamp(int v, int limit)\n{\n\treturn v < limit ? v : limit;\n}\n'
              'int other_user(void)\n{\n\treturn clamp(3, 4);\n}\n')
s.notify('textDocument/didSave', {'textDocument': {'uri': uri('main.c')}})
check('tags written again after a save', wait_for(lambda: 'added_later' in open(tags_path).read()
                                                  if os.path.exists(tags_path) else False))
check('call_tags brought up to date', wait_for(lambda: 'by\tadded_later' in open(calls_path).read()))
got = s.request('workspace/symbol', {'query': 'added'})
check('answers from the new tags', [x['name'] for x in got['result']] == ['added_later'], got)
got = s.request('callHierarchy/incomingCalls', {'item': {'name': 'clamp'}})
check('answers from the new call_tags',
      sorted(x['from']['name'] for x in got['result']) == ['added_later', 'area_sum', 'other_user'], got)
# call_tags gives the line of the statement's end; the call stands above it.
ranges = [x['fromRanges'] for x in got['result'] if x['from']['name'] == 'added_later']
check('a call found above its statement\'s end',
      ranges == [[{'start': {'line': 28, 'character': 8}, 'end': {'line': 28, 'character': 13}}]], ranges)
# Two static functions of one name: each item has the callers of its own file.
for name, position, callers in (('main.c', (6, 13), ['added_later', 'area_sum']), ('other.c', (0, 12), ['other_user'])):
    item = s.request('textDocument/prepareCallHierarchy', at(name, *position))['result'][0]
    got = s.request('callHierarchy/incomingCalls', {'item': item})
    check('callers of the clamp of ' + name, sorted(x['from']['name'] for x in got['result']) == callers, got)

check('shutdown then exit: status 0', s.stop() == 0)

# A limit on call sites, for names called from everywhere.
s = Server()
s.start(options={'callSiteLimit': 1})
got = s.request('callHierarchy/incomingCalls', {'item': {'name': 'clamp'}})
check('callers up to the limit', len(got['result']) == 1, got)
got = s.request('textDocument/references', dict(at('main.c', 6, 13), context={'includeDeclaration': False}))
check('references up to the limit', len(got['result']) == 1, got)
s.stop()

s = Server()
s.start()
s.notify('exit')
check('exit without shutdown: status 1', s.p.wait(10) == 1)
s = Server()
s.start()
check('request after shutdown', s.request('shutdown') and error_code(s.request('workspace/symbol', {'query': 'a'})) == -32600)
s.p.stdin.close()
check('end of input: status 0', s.p.wait(10) == 0)
s = Server()
s.write(b'Content-Length: 10\r\n\r\n{"a"')
s.p.stdin.close()
check('end of input inside a message: status 0', s.p.wait(10) == 0)

sys.exit(1 if failures else 0)
