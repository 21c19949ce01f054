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

from ansible_collections.kqstgsav.printers.plugins.module_utils import kqstgsav_report as report_of

# The arguments that every module of the collection takes, and those of a
# module that works on one printer; doc_fragments/kqstgsav.py documents them.
COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type='str', default='kqstgsav'),
)
DEFAULT_TCP_PORT = 9100
PORT_ARGUMENT_SPEC = dict(
    port=dict(type='str'),
    host=dict(type='str'),
    tcp_port=dict(type='int', default=DEFAULT_TCP_PORT),
)
# A printer is named by exactly one of these.
PORT_CHOICE = ('port', 'host')
PORT_CONSTRAINTS = dict(mutually_exclusive=[PORT_CHOICE], required_one_of=[PORT_CHOICE])


def argument_spec(own, port=True):
    """A module's argument spec: its `own` options, `executable`, and with
    `port` the printer's port (`port`, or `host` with `tcp_port`)."""
    spec = dict(own)
    spec.update(COMMON_ARGUMENT_SPEC)
    if port:
        spec.update(PORT_ARGUMENT_SPEC)
    return spec


def port_name(params):
    """The kqstgsav port name of a printer given as `port`, or as `host` and
    `tcp_port` (an IPv6 address in brackets, so that its colons are not read
    as the port's)."""
    if params.get('port'):
        return params['port']
    host = params['host']
    if ':' in host and not host.startswith('['):
        host = '[%s]' % host
    return 'tcp:%s:%d' % (host, params.get('tcp_port') or DEFAULT_TCP_PORT)


def check_tcp_port(module, params, where=''):
    """Fails the module for a TCP port outside 1-65535."""
    tcp_port = params.get('tcp_port')
    if params.get('host') and tcp_port is not None and not 0 < tcp_port < 65536:
        module.fail_json(msg='%stcp_port %d is not a TCP port (1-65535)' % (where, tcp_port),
                         cause='usage')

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
        _, message, cause = report_of.status(report)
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


def settings_diff(differences, before_key, after_key, before_header, after_header):
    """Ansible's diff-mode record of setting differences: one line
    "NAME: VALUE" per setting that a side holds, so that a setting only one
    side has shows as a line added or removed."""
    before = []
    after = []
    for d in differences:
        if d.get(before_key) is not None:
            before.append('%s: %s\n' % (d['name'], report_of.value_text(d[before_key])))
        if d.get(after_key) is not None:
            after.append('%s: %s\n' % (d['name'], report_of.value_text(d[after_key])))
    return dict(before=''.join(before), after=''.join(after),
                before_header=before_header, after_header=after_header)


def logo_block(path, facts):
    """The logo block of a sound backup file, from its facts
    (kqstgsav_report.file_facts): b'' when it holds no logo."""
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


def existing_backup(module, path):
    """('none' | 'usable' | 'unusable', facts of the backup file at `path` or
    None)."""
    if not os.path.lexists(path):
        return 'none', None
    try:
        _, report = run_json(module, ['info', path, '--json'], 'reading %s' % path)
    except KqstgsavFailure:
        return 'unusable', None
    return 'usable', report_of.file_facts(report)


def compare_backups(module, path, new, new_facts):
    """How the new backup `new` (its facts `new_facts`) differs from the file
    at `path`: a dict of previous ('none', 'usable' or 'unusable'),
    settings_changed, logo_changed, changed, differences ([{name, file,
    printer}], the old file's values and the new backup's) and, for diff
    mode, old_facts, old_logo and new_logo. The backup's date alone is no
    change. Raises KqstgsavFailure when the comparison cannot be made."""
    new_logo = logo_block(new, new_facts)
    previous, old_facts = existing_backup(module, path)
    differences = []
    old_logo = b''
    if previous == 'usable':
        rc, diff = run_json(module, ['diff', path, new, '--json'],
                            'comparing %s with the new backup' % path, ok_codes=(0, 1))
        differences = report_of.file_differences(diff)
        settings_changed = rc == 1
        old_logo = logo_block(path, old_facts)
        logo_changed = (old_facts['logo_kind'] != new_facts['logo_kind']
                        or old_logo != new_logo)
    else:
        settings_changed = logo_changed = True
    return dict(previous=previous, settings_changed=settings_changed,
                logo_changed=logo_changed, changed=settings_changed or logo_changed,
                differences=differences, old_facts=old_facts, old_logo=old_logo,
                new_logo=new_logo)


def command_lines(facts):
    """Every setting of a backup file as diff-mode text."""
    return ''.join('%s: %s\n' % (c.get('name'), report_of.value_text(c.get('value')))
                   for c in facts.get('commands') or [] if c.get('value') is not None)


def backup_diff(comparison, new_facts, path, source):
    """Ansible's diff-mode record of a backup compared with the file it
    would replace: the old file before, the printer (`source`) after."""
    if comparison['previous'] == 'usable':
        diff = settings_diff(comparison['differences'], 'file', 'printer', path, source)
        if comparison['logo_changed']:
            diff['before'] += logo_summary(comparison['old_facts'], comparison['old_logo']) + '\n'
            diff['after'] += logo_summary(new_facts, comparison['new_logo']) + '\n'
        return diff
    before = '' if comparison['previous'] == 'none' else '(not a usable backup file)\n'
    return dict(before=before,
                after=command_lines(new_facts) + logo_summary(new_facts, comparison['new_logo'])
                + '\n',
                before_header=path, after_header=source)


def remove(path):
    """Removes a file if it is there."""
    try:
        os.unlink(path)
    except OSError:
        pass
