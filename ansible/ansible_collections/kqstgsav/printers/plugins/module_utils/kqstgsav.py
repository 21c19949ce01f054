# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

"""Running kqstgsav on the managed host for the printer modules.

Every module calls the program with an argument list (never through a
shell) and with --json, so that standard output holds exactly one JSON
object with `exit_code`, `message` and `cause`. A failed run becomes
fail_json with the program's message and its cause in `msg`, so that a
playbook's output names what went wrong with which printer.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import zlib

# The arguments that every module of the collection takes, and that of a
# module that works on one printer; doc_fragments/kqstgsav.py documents them.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type='str', default='kqstgsav'),
)
PORT_ARGUMENT_SPEC = dict(
    port=dict(type='str', required=True),
)


def argument_spec(own, port=True):
    """A module's argument spec: its `own` options, `executable`, and with
    `port` the printer's port."""
    spec = dict(own)
    spec.update(COMMON_ARGUMENT_SPEC)
    if port:
        spec.update(PORT_ARGUMENT_SPEC)
    return spec

# A backup file's data area starts after its header of this many bytes; a
# file whose header gives another size is not a usable backup (kqstgsav info
# refuses it), so a sound file's logo block always starts here.
HEADER_SIZE = 256


class KqstgsavFailure(Exception):
    """A run of kqstgsav that did not give the answer asked for."""

    def __init__(self, msg, cause=None, **details):
        super(KqstgsavFailure, self).__init__(msg)
        self.msg = msg
        self.cause = cause
        self.details = details


def find_executable(module):
    """The path of the kqstgsav program named by `executable`.

    A name with a path separator is used as given; a bare name is looked up
    in PATH (and the usual system folders). Fails the module when there is
    no such program.
    """
    name = module.params['executable']
    if os.sep in name or (os.altsep and os.altsep in name):
        if os.path.isfile(name) and os.access(name, os.X_OK):
            return name
        module.fail_json(msg='executable %s is not a program that can be run' % name,
                         cause=None)
    path = module.get_bin_path(name, required=False)
    if path is None:
        module.fail_json(msg='%s was not found in PATH on the managed host' % name, cause=None)
    return path


def failure_message(what, report, rc, stderr):
    """The one-line message of a failed run: what was done, the program's own
    message and its cause word."""
    message = None
    cause = None
    if isinstance(report, dict):
        message = report.get('message')
        cause = report.get('cause')
    if not message:
        message = first_line(stderr) or 'exit code %s' % rc
    text = '%s: %s' % (what, message)
    if cause:
        text += ' (cause: %s)' % cause
    return text, cause


def first_line(stderr):
    """kqstgsav's error line: the first line it writes to standard error
    (a hint on how to get help may follow)."""
    lines = [line.strip() for line in (stderr or '').splitlines() if line.strip()]
    return lines[0] if lines else ''


def run_json(module, args, what, ok_codes=(0,)):
    """Runs kqstgsav with `args` and returns (exit code, JSON object).

    Raises KqstgsavFailure when the exit code is not one of `ok_codes` or
    standard output does not hold one JSON object. `what` names the action
    for the message ("restore of tcp:10.0.0.5").
    """
    command = [find_executable(module)] + list(args)
    rc, stdout, stderr = module.run_command(command, check_rc=False)
    report = None
    try:
        report = json.loads(stdout) if stdout.strip() else None
    except ValueError:
        report = None
    if not isinstance(report, dict):
        text, cause = failure_message(what, None, rc, stderr)
        if rc in ok_codes:
            text = '%s: kqstgsav printed no JSON result (exit code %s)' % (what, rc)
            if first_line(stderr):
                text += ': ' + first_line(stderr)
        raise KqstgsavFailure(text, cause, exit_code=rc, cmd=command, stdout=stdout,
                              stderr=stderr)
    if rc not in ok_codes:
        text, cause = failure_message(what, report, rc, stderr)
        raise KqstgsavFailure(text, cause, exit_code=rc, cmd=command, report=report,
                              stderr=stderr)
    return rc, report


def fail(module, failure, **extra):
    """Ends the module with the failure's message, cause and details, and
    the `extra` results (the port or file it was about)."""
    result = dict(failure.details)
    result.update(extra)
    module.fail_json(msg=failure.msg, cause=failure.cause, **result)


def run_or_fail(module, args, what, ok_codes=(0,), **extra):
    """run_json for a module that has nothing to undo: a failed run ends
    the module through fail() with the `extra` results."""
    try:
        return run_json(module, args, what, ok_codes)
    except KqstgsavFailure as failure:
        fail(module, failure, **extra)


def succeed(module, **result):
    """Ends the module with its result; `cause` is null on success, so that
    a playbook reads it the same way whatever the outcome."""
    module.exit_json(cause=None, **result)


def printer_differences(entries, printer_key, file_key):
    """Setting differences as [{name, printer, file}], from a list whose
    entries name the two sides `printer_key` and `file_key` (diff's `left`
    and `right`, or a restore's `printer` and `file`)."""
    out = []
    for entry in entries or []:
        out.append(dict(name=entry.get('name'),
                        printer=entry.get(printer_key),
                        file=entry.get(file_key)))
    return out


def settings_diff(differences, before_key, after_key, before_header, after_header):
    """Ansible's diff-mode record of setting differences: one line
    "NAME: VALUE" per setting that a side holds, so that a setting only one
    side has shows as a line added or removed."""
    before = []
    after = []
    for d in differences:
        if d.get(before_key) is not None:
            before.append('%s: %s\n' % (d['name'], d[before_key]))
        if d.get(after_key) is not None:
            after.append('%s: %s\n' % (d['name'], d[after_key]))
    return dict(before=''.join(before), after=''.join(after),
                before_header=before_header, after_header=after_header)


def logo_block(path, facts):
    """The logo block of a sound backup file, from the facts that
    `kqstgsav info --json` (or a backup's `file` object) gives: b'' when it
    holds no logo."""
    size = facts.get('logo_size') or 0
    if not facts.get('logo_kind') or size <= 0:
        return b''
    with open(path, 'rb') as f:
        f.seek(HEADER_SIZE)
        return f.read(size)


def logo_summary(facts, block):
    """A logo as one line of diff-mode text."""
    if not block:
        return 'logo: none'
    return 'logo: kind %s, %d bytes, crc32 %08x' % (facts.get('logo_kind'), len(block),
                                                   zlib.crc32(block) & 0xffffffff)
