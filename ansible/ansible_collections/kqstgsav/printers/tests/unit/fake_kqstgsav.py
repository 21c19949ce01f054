"""A stand-in kqstgsav for the module tests, run through the small program
that conftest.py writes (the interpreter running the tests and this file).

It answers from a scenario that the test writes into the folder named by
FAKE_KQSTGSAV_DIR (scenario.json), and appends each command line to
calls.jsonl there, so that a test can tell what a module ran.

scenario.json maps a command ("restore", "diff", "info", "fleet diff", ...)
to one answer or a list of answers (one per call, the last repeated):

  {"rc": 0, "json": {...}, "stdout": "raw text", "stderr": "...",
   "copy": "FILE"}      copy FILE to the path given with -o (a backup)
  {"write_text": "..."} write this text to the path given with -o
  {"header": true}      info: the facts read from the named file's header
  {"compare": true}     diff FILE FILE: equal when the settings blocks are
  {"fleet": {NAME: {...}}}
                        fleet ACTION: a report with an entry for every printer
                        of the --inventory (JSON), as kqstgsav fleet gives it:
                        ok unless the printer's answer says "ok": false, its
                        file as the fleet resolves it (--file, the entry's
                        file, else NAME.BAK in --out), the printer's other
                        keys as given; "copy": FILE copies FILE there (backup).
                        The exit code is 11 when a printer failed, for diff 1
                        when one is not equal, else 0, unless "rc" is given.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import shutil
import struct
import sys


def header_facts(path):
    """What `kqstgsav info --json` reports, from the header fields it reads."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 256 or struct.unpack_from('<H', data, 0)[0] != 256:
        return 4, {'exit_code': 4, 'message': 'not a usable backup file', 'cause': 'bad_file'}
    logo_size, settings_size = struct.unpack_from('<II', data, 0x7c)
    return 0, {'model': 'KQ-v42', 'logo_kind': data[0x78], 'logo_size': logo_size,
               'has_settings': data[0x79] != 0, 'settings_size': settings_size,
               'commands': [{'name': 'settings block', 'value': settings(data).hex()}]}


def settings(data):
    logo_size, settings_size = struct.unpack_from('<II', data, 0x7c)
    return data[256 + logo_size:256 + logo_size + settings_size]


def compare(left, right):
    with open(left, 'rb') as f:
        a = settings(f.read())
    with open(right, 'rb') as f:
        b = settings(f.read())
    differences = [] if a == b else [{'name': 'settings block', 'left': a.hex(),
                                      'right': b.hex()}]
    rc = 0 if a == b else 1
    return rc, {'exit_code': rc, 'equal': a == b, 'differences': differences}


def option(argv, name):
    return argv[argv.index(name) + 1] if name in argv else None


def fleet(argv, printers):
    """A kqstgsav fleet report for the printers of the --inventory."""
    action = argv[1]
    with open(option(argv, '--inventory')) as f:
        inventory = json.load(f)
    out = option(argv, '--out')
    entries = []
    for p in inventory:
        given = dict(printers.get(p['name'], {}))
        if action == 'backup' or not (option(argv, '--file') or p.get('file')):
            path = os.path.join(out or '.', p['name'] + '.BAK')
        else:
            path = option(argv, '--file') or p['file']
        if 'copy' in given:
            shutil.copyfile(given.pop('copy'), path)
        ok = given.pop('ok', True)
        entry = {'name': p['name'], 'port': p['port'], 'file': path, 'ok': ok,
                 'result': 0 if ok else -13, 'exit_code': 0 if ok else 6,
                 'message': 'done' if ok else 'failed', 'cause': None if ok else 'refused',
                 'step': 'done', 'elapsed_ms': 150, 'waited_ms': 0, 'interrupted': False}
        if action == 'diff':
            entry.update(equal=True, differences=[])
        entry.update(given)
        entries.append(entry)
    failed = sum(1 for e in entries if not e['ok'])
    differing = sum(1 for e in entries if e['ok'] and e.get('equal') is False)
    rc = 11 if failed else 1 if differing else 0
    return rc, {'action': action, 'inventory': option(argv, '--inventory'), 'jobs': 4,
                'printers': entries, 'succeeded': len(entries) - failed, 'failed': failed,
                'interrupted': False, 'elapsed_ms': 200, 'exit_code': rc,
                'message': '%d of %d printers succeeded' % (len(entries) - failed, len(entries)),
                'cause': None}


def main(argv):
    folder = os.environ['FAKE_KQSTGSAV_DIR']
    command = ' '.join(argv[:2]) if argv[:1] == ['fleet'] else (argv[0] if argv else '')
    log = os.path.join(folder, 'calls.jsonl')
    earlier = 0
    if os.path.exists(log):
        with open(log) as f:
            earlier = sum(1 for line in f if json.loads(line)[:len(command.split())]
                          == command.split())
    with open(log, 'a') as f:
        f.write(json.dumps(argv) + '\n')

    with open(os.path.join(folder, 'scenario.json')) as f:
        scenario = json.load(f)
    answers = scenario.get(command)
    if answers is None:
        sys.stderr.write('kqstgsav: fake: no answer for %r\n' % command)
        return 2
    if isinstance(answers, list):
        answer = answers[min(earlier, len(answers) - 1)]
    else:
        answer = answers

    rc = answer.get('rc', 0)
    report = answer.get('json')
    if 'fleet' in answer:
        rc, report = fleet(argv, answer['fleet'])
        rc = answer.get('rc', rc)
    if answer.get('header'):
        rc, report = header_facts(argv[1])
    if answer.get('compare'):
        files = [a for a in argv[1:] if not a.startswith('--')]
        rc, report = compare(files[0], files[1])
    if 'copy' in answer:
        output = argv[argv.index('-o') + 1]
        shutil.copyfile(answer['copy'], output)
        # A backup's result holds the facts of the file it wrote.
        report = dict(report or {'exit_code': 0, 'message': 'wrote ' + output, 'cause': None})
        report.setdefault('file', header_facts(output)[1])
    if 'write_text' in answer:
        with open(argv[argv.index('-o') + 1], 'w') as f:
            f.write(answer['write_text'])
    if 'stdout' in answer:
        sys.stdout.write(answer['stdout'])
    elif report is not None:
        sys.stdout.write(json.dumps(report, indent=2) + '\n')
    sys.stderr.write(answer.get('stderr', ''))
    return rc


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
