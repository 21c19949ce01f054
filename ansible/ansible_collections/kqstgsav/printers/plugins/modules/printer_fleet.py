#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: printer_fleet
short_description: Back up, restore, verify or compare many KQ-v42 printers in one task
description:
  - Runs C(kqstgsav fleet) once for a list of printers, several printers at once, and turns
    its report into one result per printer (C(changed), C(unchanged) or C(failed) with its
    cause). Meant for the printers of one shop, run on the shop's server.
  - I(action=backup) backs every printer up into a new file and replaces the printer's
    C(.BAK) only when its settings or logo differ from the file's, as
    M(kqstgsav.printers.printer_backup) does; the backup's date alone is no change.
  - I(action=restore) restores the printers whose settings differ from the file's
    (C(restore --if-different)); a second run writes to none. I(action=verify) does the same
    and then queries every setting sent.
  - I(action=diff) compares every printer with its file and writes nothing anywhere; it
    reports each printer C(equal), C(differs) or C(failed), and never C(changed).
  - One printer's failure never stops the others. When any printer failed the task fails
    after all are done, naming every failed printer with its cause, and still returns every
    printer's result.
version_added: "1.0.0"
author:
  - kqstgsav contributors (@kqstgsav)
options:
  action:
    description:
      - What to do with every printer.
    type: str
    required: true
    choices: [backup, restore, verify, diff]
  printers:
    description:
      - The printers. The output of M(kqstgsav.printers.printer_discover) (C(printers)) fits
        as it is.
    type: list
    elements: dict
    required: true
    suboptions:
      name:
        description:
          - The printer's name, unique in the list. Its file is C(NAME.BAK), every character
            other than letters, digits, C(.), C(-) and C(_) made C(_), without a leading dot.
        type: str
        required: true
      host:
        description:
          - The printer's host name or address, reached over TCP on I(tcp_port).
          - Exactly one of I(host) and I(port) names the printer.
        type: str
      tcp_port:
        description:
          - The printer's TCP port, with I(host).
        type: int
        default: 9100
      port:
        description:
          - The printer as kqstgsav names ports (C(tcp:HOST[:PORT]), C(file:PATH),
            C(serial:PATH)).
          - Exactly one of I(host) and I(port) names the printer.
        type: str
      file:
        description:
          - This printer's backup file, in place of C(NAME.BAK) in I(backup_dir).
        type: path
      flags:
        description:
          - I(action=backup), host filter fields C(OFFSET=VALUE) as C(kqstgsav backup --flags)
            takes them.
        type: list
        elements: str
        default: []
      address:
        description:
          - Ignored; accepted so that the printers of M(kqstgsav.printers.printer_discover)
            can be passed as they are.
        type: str
      model:
        description:
          - Ignored, as I(address).
        type: str
      firmware:
        description:
          - Ignored, as I(address).
        type: str
      serial:
        description:
          - Ignored, as I(address).
        type: str
      supported:
        description:
          - Ignored, as I(address).
        type: bool
  backup_dir:
    description:
      - The folder of the printers' C(NAME.BAK) files on the managed host. I(action=backup)
        writes them there (the folder is made, mode 0750, when missing); the other actions
        read them there, unless I(path) or the printer's I(file) names another file.
    type: path
  path:
    description:
      - I(action=restore), I(verify) or I(diff), one backup file on the managed host for
        every printer, for example a template printer's backup with I(clone=true).
      - Mutually exclusive with I(src).
    type: path
  src:
    description:
      - As I(path), a backup file on the control node (found as M(ansible.builtin.copy) finds
        its C(src)). It is put in the task's temporary folder on the managed host for the
        task alone and removed when the task ends, also in check mode.
    type: path
  clone:
    description:
      - Leave the interface settings (each printer's own names and addresses) out of the
        restores and the comparisons.
    type: bool
    default: false
  force:
    description:
      - I(action=restore) or I(verify), restore every printer, also those that already hold
        the file's settings.
    type: bool
    default: false
  logo:
    description:
      - I(action=backup), a logo file (C(.klg)) on the managed host to store in every backup.
        The printers are then backed up one after another.
    type: path
  jobs:
    description:
      - How many printers at once; kqstgsav's default when not given.
    type: int
  timeout_s:
    description:
      - Stop a printer's run after this many seconds, and report it failed.
    type: int
    default: 3600
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
  - kqstgsav.printers.kqstgsav
  - ansible.builtin.files
attributes:
  action:
    support: full
    details: Puts I(src) on the managed host.
  async:
    support: none
  bypass_host_loop:
    support: none
  platform:
    platforms: posix
  check_mode:
    support: full
    details:
      - I(action=restore) and I(verify) compare every printer with its file (C(kqstgsav fleet
        diff)) and report what a restore would change; nothing is written to any printer.
      - I(action=backup) backs up into a temporary folder and reports which files would
        change; no backup file is written.
  diff_mode:
    support: full
    details: Shows each printer's differing settings, before and after.
notes:
  - Counts a setting as C(kqstgsav restore --if-different) does, when the file sets it and
    the printer reports another value. A printer cannot show which logo it holds, so a file
    with a logo is always restored, in check mode too.
seealso:
  - module: kqstgsav.printers.printer_backup
  - module: kqstgsav.printers.printer_restore
  - module: kqstgsav.printers.printer_discover
'''

EXAMPLES = r'''
- name: Back up every printer of the shop
  kqstgsav.printers.printer_fleet:
    action: backup
    printers:
      - {name: front-desk, host: 192.168.10.21}
      - {name: kitchen, host: 192.168.10.22, tcp_port: 9101}
      - {name: office, port: "file:/dev/usb/lp0"}
    backup_dir: /var/lib/kqstgsav/backups
    mode: "0640"

- name: Give every printer the template's behaviour where it differs
  kqstgsav.printers.printer_fleet:
    action: restore
    printers: "{{ shop_printers }}"
    src: templates/front-desk.BAK
    clone: true
  register: restored

- name: Report the printers that drifted from the template
  kqstgsav.printers.printer_fleet:
    action: diff
    printers: "{{ shop_printers }}"
    path: /var/lib/kqstgsav/template.BAK
    clone: true
  register: drift
'''

RETURN = r'''
printers:
  description: One result per printer, in the order given.
  returned: when kqstgsav fleet ran
  type: list
  elements: dict
  sample:
    - name: kitchen
      port: tcp:192.168.10.22:9101
      file: /var/lib/kqstgsav/template.BAK
      status: changed
      changed: true
      failed: false
      message: restored /var/lib/kqstgsav/template.BAK onto tcp:192.168.10.22:9101
      cause: null
      exit_code: 0
      differences: [{name: memory switch 05, printer: "00101000", file: "10000001"}]
      elapsed_ms: 10278
      waited_ms: 10000
  contains:
    name:
      description: The printer's name.
      type: str
      returned: always
      sample: kitchen
    port:
      description: The printer's port, as kqstgsav names it.
      type: str
      returned: always
      sample: tcp:192.168.10.22:9101
    file:
      description: The printer's backup file on the managed host (I(action=backup) the file
        kept, written or not).
      type: str
      returned: always
      sample: /var/lib/kqstgsav/backups/kitchen.BAK
    status:
      description: C(changed), C(unchanged) or C(failed); for I(action=diff) C(equal),
        C(differs) or C(failed). In check mode what the action would do.
      type: str
      returned: always
      sample: changed
    changed:
      description: The printer (restore, verify) or its backup file (backup) was written, or
        would be in check mode. Always false for I(action=diff).
      type: bool
      returned: always
      sample: true
    failed:
      description: This printer failed.
      type: bool
      returned: always
      sample: false
    message:
      description: kqstgsav's message for this printer.
      type: str
      returned: always
      sample: restored /var/lib/kqstgsav/template.BAK onto tcp:192.168.10.22:9101
    cause:
      description: Why this printer failed, one stable word (C(refused), C(timeout),
        C(offline), C(bad_file), ...); null when it did not fail or the reason is unknown.
      type: str
      returned: always
      sample: refused
    exit_code:
      description: The exit code of kqstgsav for this printer; null when its run was stopped.
      type: int
      returned: always
      sample: 0
    differences:
      description: The settings that differ, C(printer) the printer's value and C(file) the
        file's (for I(action=backup) C(file) the existing file's, C(printer) the new
        backup's). A side that lacks the setting holds null.
      type: list
      elements: dict
      returned: always
      sample: [{name: memory switch 05, printer: "00101000", file: "10000001"}]
    equal:
      description: I(action=diff), the printer holds its file's settings.
      type: bool
      returned: for I(action=diff)
      sample: false
    previous:
      description: I(action=backup), what was at the printer's file before, C(none),
        C(usable) or C(unusable).
      type: str
      returned: for I(action=backup), when the backup succeeded
      sample: usable
    elapsed_ms:
      description: This printer's time in milliseconds.
      type: int
      returned: always
      sample: 10278
    waited_ms:
      description: How much of I(elapsed_ms) went on the waits the printer needs (its
        restart); null for a comparison.
      type: int
      returned: always
      sample: 10000
    diff:
      description: In diff mode, this printer's record of Ansible's diff (C(before),
        C(after) and their headers), when anything differs.
      type: dict
      returned: in diff mode
      sample: {before: "memory switch 05: 00101000\n", after: "memory switch 05: 10000001\n"}
summary:
  description: How many printers have each I(status).
  returned: when kqstgsav fleet ran
  type: dict
  sample: {changed: 3, unchanged: 1, failed: 0}
failed_printers:
  description: The names of the printers that failed.
  returned: when kqstgsav fleet ran
  type: list
  elements: str
  sample: [kitchen]
message:
  description: What happened, or on failure every failed printer with its message.
  returned: always
  type: str
  sample: 4 printers, 3 changed, 1 unchanged
exit_code:
  description: The exit code of C(kqstgsav fleet).
  returned: when kqstgsav fleet ran
  type: int
  sample: 0
cause:
  description: When kqstgsav fleet could not run at all (a bad inventory, a missing
    file), one stable word for the reason; null otherwise. Each printer has its own.
  returned: always
  type: str
  sample: null
'''

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils import (
    kqstgsav_report as report_of,
)
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    COMMON_ARGUMENT_SPEC,
    DEFAULT_TCP_PORT,
    PORT_CHOICE,
    KqstgsavFailure,
    backup_diff,
    compare_backups,
    fail,
    port_name,
    remove,
    run_json,
    settings_diff,
    succeed,
)

PRINTER_SPEC = dict(
    name=dict(type='str', required=True),
    host=dict(type='str'),
    tcp_port=dict(type='int', default=DEFAULT_TCP_PORT),
    port=dict(type='str'),
    file=dict(type='path'),
    flags=dict(type='list', elements='str', default=[]),
    # What printer_discover lists beside name and port.
    address=dict(type='str'),
    model=dict(type='str'),
    firmware=dict(type='str'),
    serial=dict(type='str'),
    supported=dict(type='bool'),
)

ARGUMENT_SPEC = dict(
    action=dict(type='str', required=True, choices=['backup', 'restore', 'verify', 'diff']),
    printers=dict(type='list', elements='dict', required=True, options=PRINTER_SPEC,
                  mutually_exclusive=[PORT_CHOICE], required_one_of=[PORT_CHOICE]),
    backup_dir=dict(type='path'),
    path=dict(type='path'),
    # Handled by the action plugin, which hands the module `path`.
    src=dict(type='path'),
    clone=dict(type='bool', default=False),
    force=dict(type='bool', default=False),
    logo=dict(type='path'),
    jobs=dict(type='int'),
    timeout_s=dict(type='int', default=3600),
)
ARGUMENT_SPEC.update(COMMON_ARGUMENT_SPEC)

# The exit codes of kqstgsav fleet that come with a report of every printer.
FLEET_REPORTED = (0, 1, 11)


def usage(module, msg):
    module.fail_json(msg=msg, cause='usage')


def check_params(module):
    params = module.params
    action = params['action']
    printers = params['printers']
    if not printers:
        usage(module, 'printers is empty: name at least one printer')
    seen = {}
    for p in printers:
        if p['host'] and not 0 < p['tcp_port'] < 65536:
            usage(module, 'printer %s: tcp_port %d is not a TCP port (1-65535)'
                  % (p['name'], p['tcp_port']))
        key = p['name'].lower()
        if key in seen:
            usage(module, 'printer %s is named twice' % p['name'])
        seen[key] = True
    if params['src']:
        usage(module, 'src is put on the managed host by the action of the same name; '
              'give path here')
    if action == 'backup':
        if params['path']:
            usage(module, 'path names one file for every printer; backup writes one each: '
                  'use backup_dir or each printer\'s file')
        if params['force']:
            usage(module, 'force is for restore and verify')
        if params['clone']:
            usage(module, 'clone is for restore, verify and diff')
    else:
        if params['logo']:
            usage(module, 'logo is for backup')
    if not params['path'] and not params['backup_dir'] and not all(p['file'] for p in printers):
        usage(module, 'backup_dir is needed where a printer has no file%s'
              % ('' if action == 'backup' else ' and no path is given'))
    if params['jobs'] is not None and params['jobs'] < 1:
        usage(module, 'jobs must be at least 1')
    if params['timeout_s'] < 1:
        usage(module, 'timeout_s must be at least 1')


def write_inventory(module, printers, with_files):
    """The printers as kqstgsav fleet's JSON inventory, in the module's
    temporary folder. With `with_files` each printer that has a file of its
    own names it (see source_args)."""
    entries = []
    for p in printers:
        entry = dict(name=p['name'], port=port_name(p))
        if with_files:
            own = own_file(module, p, printers)
            if own:
                entry['file'] = own
        if p['flags']:
            entry['flags'] = p['flags']
        entries.append(entry)
    path = os.path.join(module.tmpdir, 'fleet-inventory.json')
    with open(path, 'w') as f:
        json.dump(entries, f)
    return path


def own_file(module, printer, printers):
    """The file a restore, verify or diff reads for `printer`, where the
    inventory names it: none with `path` (one file for all, --file); else
    when any printer has a file of its own, every printer's file, its own or
    NAME.BAK in backup_dir, so that neither wins over the other by
    kqstgsav's rules; else none (NAME.BAK in --out)."""
    params = module.params
    if params['path'] or not any(p['file'] for p in printers):
        return None
    if printer['file']:
        return os.path.abspath(printer['file'])
    return os.path.join(os.path.abspath(params['backup_dir']), safe_file_name(printer['name']))


def run_fleet(module, action, inventory, extra):
    """Runs kqstgsav fleet ACTION; returns (exit code, report). A fleet that
    could not run at all fails the module."""
    params = module.params
    args = ['fleet', action, '--inventory', inventory, '--json', '--quiet',
            '--timeout-s', str(params['timeout_s'])]
    if params['jobs'] is not None:
        args += ['--jobs', str(params['jobs'])]
    args += extra
    try:
        return run_json(module, args, 'kqstgsav fleet %s' % action, ok_codes=FLEET_REPORTED)
    except KqstgsavFailure as failure:
        fail(module, failure)


def source_args(module):
    """Where restore, verify and diff read each printer's file: `path` for
    all, else NAME.BAK in backup_dir, unless the inventory names the files
    (own_file)."""
    params = module.params
    args = []
    if params['path']:
        args += ['--file', os.path.abspath(params['path'])]
    elif not any(p['file'] for p in params['printers']):
        args += ['--out', os.path.abspath(params['backup_dir'])]
    if params['clone']:
        args.append('--clone')
    return args


def printer_result(entry, status, **extra):
    result = dict(name=entry['name'], port=entry['port'], file=entry['file'], status=status,
                  changed=status == 'changed', failed=status == 'failed',
                  message=entry['message'], cause=entry['cause'] if status == 'failed' else None,
                  exit_code=entry['exit_code'], differences=entry['differences'],
                  elapsed_ms=entry['elapsed_ms'], waited_ms=entry['waited_ms'])
    result.update(extra)
    return result


def failed_message(entry):
    """A failed printer's message, with its cause word; a printer stopped by
    the time-out or an interrupt says so."""
    message = entry['message'] or 'failed'
    if entry['interrupted']:
        message += ' (interrupted)'
    if entry['cause']:
        message += ' (cause: %s)' % entry['cause']
    return message


def file_logo(module, path, cache):
    """Whether the backup file at `path` holds a logo (read once a file)."""
    if path not in cache:
        try:
            _, facts = run_json(module, ['info', path, '--json'], 'reading %s' % path)
            cache[path] = bool(report_of.file_facts(facts)['logo_kind'])
        except KqstgsavFailure:
            # kqstgsav diff has already read the file; a file it could not use
            # fails that printer there.
            cache[path] = False
    return cache[path]


def compare(module, printers):
    """diff, and check mode of restore and verify: kqstgsav fleet diff."""
    params = module.params
    action = params['action']
    rc, report = run_fleet(module, 'diff', write_inventory(module, printers, True),
                           source_args(module))
    results = []
    logos = {}
    for entry in report_of.fleet_printers(report):
        if not entry['ok']:
            entry['message'] = failed_message(entry)
            results.append(printer_result(entry, 'failed'))
        elif action == 'diff':
            status = 'equal' if entry.get('equal') else 'differs'
            results.append(printer_result(entry, status, equal=bool(entry.get('equal'))))
        else:
            entry['differences'] = report_of.settable(entry['differences'])
            would = (params['force'] or bool(entry['differences'])
                     or file_logo(module, entry['file'], logos))
            entry['message'] = '%s would be %s' % (
                entry['port'], 'restored from %s' % entry['file'] if would else 'left unchanged')
            entry['waited_ms'] = None
            results.append(printer_result(entry, 'changed' if would else 'unchanged'))
    return rc, results


def restore(module, printers):
    params = module.params
    extra = source_args(module)
    if not params['force']:
        extra.append('--if-different')
    rc, report = run_fleet(module, params['action'], write_inventory(module, printers, True),
                           extra)
    results = []
    for entry in report_of.fleet_printers(report):
        if not entry['ok']:
            entry['message'] = failed_message(entry)
            results.append(printer_result(entry, 'failed'))
            continue
        changed = entry.get('changed')
        if not isinstance(changed, bool):
            changed = (entry.get('outcome') or 'restored') != 'unchanged'
        verify = {'verify': entry['verify']} if 'verify' in entry else {}
        results.append(printer_result(entry, 'changed' if changed else 'unchanged', **verify))
    return rc, results


def target_of(module, printer, staged):
    """Where a printer's backup is kept: its own file, else NAME.BAK in
    backup_dir (the name kqstgsav gave the staged file)."""
    if printer['file']:
        return os.path.abspath(printer['file'])
    return os.path.join(os.path.abspath(module.params['backup_dir']), os.path.basename(staged))


def staged_backups(module, printers, staging):
    """Backs every printer up into `staging`: kqstgsav fleet backup, or with a
    logo one kqstgsav backup after another (fleet backups store none).
    Returns (exit code, [printer entry as kqstgsav_report.fleet_printers
    gives them])."""
    params = module.params
    if not params['logo']:
        rc, report = run_fleet(module, 'backup', write_inventory(module, printers, False),
                               ['--out', staging])
        return rc, report_of.fleet_printers(report)
    entries = []
    failed = False
    for p in printers:
        port = port_name(p)
        # The same safe name as kqstgsav fleet gives its files.
        staged = os.path.join(staging, safe_file_name(p['name']))
        args = ['backup', '--port', port, '-o', staged, '--logo', params['logo'], '--json',
                '--quiet']
        if p['flags']:
            args += ['--flags', ','.join(p['flags'])]
        entry = dict(name=p['name'], port=port, file=staged, ok=True, exit_code=0,
                     message=None, cause=None, step=None, elapsed_ms=None, waited_ms=None,
                     interrupted=False, differences=[])
        try:
            _, report = run_json(module, args, 'backup of %s' % port)
            exit_code, message, _ = report_of.status(report)
            elapsed_ms, waited_ms = report_of.timing(report)
            entry.update(exit_code=exit_code, message=message, elapsed_ms=elapsed_ms,
                         waited_ms=waited_ms)
        except KqstgsavFailure as failure:
            failed = True
            entry.update(ok=False, exit_code=failure.details.get('exit_code'),
                         message=failure.msg, cause=failure.cause)
        entries.append(entry)
    return (11 if failed else 0), entries


def safe_file_name(name):
    """NAME.BAK as kqstgsav fleet names a printer's file."""
    safe = ''.join(c if c.isalnum() and c.isascii() or c in '.-_' else '_' for c in name)
    if safe.startswith('.'):
        safe = '_' + safe[1:]
    return safe[:100] + '.BAK'


def backup(module, printers):
    params = module.params
    backup_dir = os.path.abspath(params['backup_dir']) if params['backup_dir'] else None
    made_dir = False
    if backup_dir and not os.path.isdir(backup_dir):
        if os.path.lexists(backup_dir):
            module.fail_json(msg='backup_dir %s is not a folder; nothing was written'
                             % backup_dir, cause='file')
        if not module.check_mode:
            try:
                os.makedirs(backup_dir, 0o750)
            except OSError as e:
                module.fail_json(msg='cannot make backup_dir %s: %s' % (backup_dir, e),
                                 cause='file')
        made_dir = True
    # The new backups go into a folder beside the kept ones, so that each is
    # renamed into place within one file system; in check mode into the
    # module's own temporary folder, so that nothing appears on the host.
    if module.check_mode or not backup_dir:
        staging = tempfile.mkdtemp(prefix='fleet-', dir=module.tmpdir)
    else:
        staging = tempfile.mkdtemp(prefix='.kqstgsav-fleet-', dir=backup_dir)
    try:
        return backup_into(module, printers, staging, made_dir)
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def backup_into(module, printers, staging, made_dir):
    rc, entries = staged_backups(module, printers, staging)
    by_name = dict((p['name'], p) for p in printers)
    results = []
    for entry in entries:
        staged = entry['file']
        path = target_of(module, by_name[entry['name']], staged)
        entry['file'] = path
        if not entry['ok']:
            entry['message'] = failed_message(entry)
            results.append(printer_result(entry, 'failed'))
            continue
        folder = os.path.dirname(path)
        if not os.path.isdir(folder) and not (module.check_mode and path.startswith(
                os.path.abspath(module.params['backup_dir'] or '') + os.sep)):
            entry.update(message='the folder %s of %s does not exist; nothing was written'
                         % (folder, path), cause='file')
            results.append(printer_result(entry, 'failed'))
            continue
        try:
            _, facts = run_json(module, ['info', staged, '--json'], 'reading %s' % staged)
            new_facts = report_of.file_facts(facts)
            comparison = compare_backups(module, path, staged, new_facts)
        except KqstgsavFailure as failure:
            entry.update(message=failure.msg, cause=failure.cause)
            results.append(printer_result(entry, 'failed'))
            continue
        changed = comparison['changed']
        entry['differences'] = comparison['differences']
        if not changed:
            entry['message'] = '%s already holds the settings and logo of %s' % (
                path, entry['port'])
        elif module.check_mode:
            entry['message'] = '%s would be written from %s' % (path, entry['port'])
        else:
            try:
                module.atomic_move(staged, path)
            except Exception as e:  # atomic_move fails the module itself on most errors
                entry.update(message='cannot write %s: %s' % (path, e), cause='file')
                results.append(printer_result(entry, 'failed'))
                continue
            entry['message'] = 'wrote %s from %s' % (path, entry['port'])
        if os.path.exists(path):
            file_args = module.load_file_common_arguments(module.params, path=path)
            changed = module.set_fs_attributes_if_different(file_args, changed)
        result = printer_result(entry, 'changed' if changed else 'unchanged',
                                previous=comparison['previous'])
        if module._diff and comparison['changed']:
            result['diff'] = backup_diff(comparison, new_facts, path,
                                         '%s (%s)' % (entry['name'], entry['port']))
        results.append(result)
    return rc, results, made_dir


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True,
                           add_file_common_args=True)
    check_params(module)
    params = module.params
    action = params['action']
    printers = params['printers']

    made_dir = False
    if action == 'backup':
        rc, results, made_dir = backup(module, printers)
    elif action == 'diff' or module.check_mode:
        rc, results = compare(module, printers)
    else:
        rc, results = restore(module, printers)

    # Diff mode: each printer's differences under its own `diff`, and all of
    # them as the task's diff, one record per printer.
    if module._diff and action != 'backup':
        for r in results:
            if r['differences']:
                r['diff'] = settings_diff(r['differences'], 'printer', 'file',
                                          '%s (%s)' % (r['name'], r['port']), r['file'])
    diffs = [r['diff'] for r in results if 'diff' in r]

    statuses = ('equal', 'differs', 'failed') if action == 'diff' else (
        'changed', 'unchanged', 'failed')
    summary = dict((s, sum(1 for r in results if r['status'] == s)) for s in statuses)
    failed = [r for r in results if r['failed']]
    changed = made_dir or any(r['changed'] for r in results)
    result = dict(changed=changed, printers=results, summary=summary,
                  failed_printers=[r['name'] for r in failed], exit_code=rc)
    if module._diff:
        result['diff'] = diffs
    counts = ', '.join('%d %s' % (summary[s], s) for s in statuses if summary[s])
    if failed:
        result['msg'] = '%d of %d printers failed: %s' % (
            len(failed), len(results),
            '; '.join('%s (%s): %s' % (r['name'], r['port'], r['message']) for r in failed))
        module.fail_json(cause=None, message=result['msg'], **result)
    succeed(module, message='%d printers, %s' % (len(results), counts), **result)


if __name__ == '__main__':
    main()
