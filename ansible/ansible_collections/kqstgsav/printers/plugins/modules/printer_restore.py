#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: printer_restore
short_description: Restore a KQ-v42 printer from a backup file, only where it differs
description:
  - Restores the settings (and logo) of a C(.BAK) backup file on the managed host onto one
    printer, with C(kqstgsav restore --if-different).
  - kqstgsav first reads the printer's settings and compares them with the file's. When they
    are equal nothing is written to the printer, whose non-volatile memory wears with every
    rewrite, and the task reports C(changed=false). A second run of the same task is
    therefore idempotent.
  - Whether a logo is written although the settings are equal is decided by kqstgsav from
    what the printer can report; the task reports whatever kqstgsav did.
  - In check mode the printer's settings are compared with the file's and nothing is written;
    the task reports whether the restore would change the printer.
  - In diff mode the settings that change are shown as before (the printer) and after (the
    file).
version_added: "0.1.0"
author:
  - kqstgsav contributors
options:
  port:
    description:
      - The printer, as kqstgsav names ports, for example C(tcp:10.0.0.21),
        C(tcp:printer.shop.example:9100) or C(file:/dev/usb/lp0).
    type: str
    required: true
  path:
    description:
      - The backup file (C(.BAK)) on the managed host.
    type: path
    required: true
  clone:
    description:
      - Leave the interface settings (the printer's own names and addresses) out of the
        restore and out of the comparison, so that a template printer's backup gives every
        printer its behaviour while each keeps its identity.
    type: bool
    default: false
  verify:
    description:
      - Once the printer is back after a restore, query every setting that was sent and fail
        when the printer does not hold it.
    type: bool
    default: false
  force:
    description:
      - Restore even when the printer already holds the file's settings.
    type: bool
    default: false
  executable:
    description:
      - The kqstgsav program on the managed host, a name looked up in C(PATH) or a path.
    type: str
    default: kqstgsav
attributes:
  check_mode:
    support: full
    details: Compares the printer with the file and writes nothing.
  diff_mode:
    support: full
    details: Shows the differing settings, the printer's values before and the file's after.
notes:
  - A restore ends only when the printer answers again after its restart, about 10 seconds
    of waits that the printer needs. A run that finds nothing to change takes about as long
    as one backup.
  - With I(clone=true), check mode runs C(kqstgsav fleet diff --clone) on a one-printer
    inventory; without it C(kqstgsav diff --port).
seealso:
  - module: kqstgsav.printers.printer_backup
  - module: kqstgsav.printers.printer_facts
'''

EXAMPLES = r'''
- name: Give every printer the template's behaviour, keeping its identity
  kqstgsav.printers.printer_restore:
    port: "{{ item.port }}"
    path: /var/lib/kqstgsav/template.BAK
    clone: true
  loop: "{{ printers }}"

- name: Put back a printer's own backup
  kqstgsav.printers.printer_restore:
    port: tcp:10.0.0.21
    path: /var/lib/kqstgsav/backups/front-desk.BAK
    verify: true
'''

RETURN = r'''
outcome:
  description: C(restored) when the file was written to the printer, C(unchanged) when
    nothing was written. In check mode what a restore would do.
  returned: success
  type: str
  sample: unchanged
differences:
  description: The settings in which the printer differed from the file, before the restore.
    A side that lacks a setting holds null.
  returned: success
  type: list
  elements: dict
  contains:
    name:
      description: The setting's name.
      type: str
      sample: memory switch 05
    printer:
      description: The printer's value, as text.
      type: str
      sample: "00101000"
    file:
      description: The file's value, as text.
      type: str
      sample: "10000001"
message:
  description: kqstgsav's message.
  returned: always
  type: str
  sample: restored /var/lib/kqstgsav/template.BAK onto tcp:10.0.0.21
cause:
  description: On failure, one stable word for the reason (for example C(refused),
    C(timeout), C(offline), C(bad_file), C(checksum), C(other_model)); null when unknown.
  returned: failure
  type: str
  sample: refused
exit_code:
  description: kqstgsav's exit code.
  returned: always
  type: int
  sample: 0
elapsed_ms:
  description: The restore's time in milliseconds.
  returned: when a restore ran
  type: int
  sample: 10153
'''

import csv
import io
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    COMMON_ARGUMENT_SPEC,
    KqstgsavFailure,
    fail,
    printer_differences,
    run_json,
    settings_diff,
)


ARGUMENT_SPEC = dict(
    port=dict(type='str', required=True),
    path=dict(type='path', required=True),
    clone=dict(type='bool', default=False),
    verify=dict(type='bool', default=False),
    force=dict(type='bool', default=False),
)
ARGUMENT_SPEC.update(COMMON_ARGUMENT_SPEC)


def one_printer_inventory(module, port):
    """A fleet inventory holding only this printer, in the module's temporary folder."""
    path = os.path.join(module.tmpdir, 'printer.csv')
    text = io.StringIO()
    writer = csv.writer(text, lineterminator='\n')
    writer.writerow(['name', 'port'])
    writer.writerow(['printer', port])
    with open(path, 'w') as f:
        f.write(text.getvalue())
    return path


def compare(module, port, path, clone):
    """(equal, differences) of the printer against the file, writing nothing."""
    what = 'comparing %s with %s' % (port, path)
    if not clone:
        rc, report = run_json(module, ['diff', '--port', port, path, '--json'], what,
                              ok_codes=(0, 1))
        return rc == 0, printer_differences(report.get('differences'), 'left', 'right')
    inventory = one_printer_inventory(module, port)
    rc, report = run_json(module, ['fleet', 'diff', '--inventory', inventory, '--file', path,
                                   '--clone', '--json', '--quiet'],
                          what, ok_codes=range(0, 256))
    printers = report.get('printers') or []
    entry = printers[0] if printers else report
    if not isinstance(entry.get('equal'), bool):
        raise KqstgsavFailure(*failure_of(what, entry, report, rc))
    return entry['equal'], printer_differences(entry.get('differences'), 'printer', 'file')


def failure_of(what, entry, report, rc):
    message = entry.get('message') or report.get('message') or 'exit code %s' % rc
    cause = entry.get('cause') or report.get('cause')
    text = '%s: %s' % (what, message)
    if cause:
        text += ' (cause: %s)' % cause
    return text, cause


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    port = module.params['port']
    path = os.path.abspath(module.params['path'])
    clone = module.params['clone']
    header = dict(before_header=port, after_header=path)

    try:
        if module.check_mode:
            equal, differences = compare(module, port, path, clone)
            changed = module.params['force'] or not equal
            result = dict(changed=changed, outcome='restored' if changed else 'unchanged',
                          differences=differences, exit_code=0, cause=None,
                          message='%s would be %s' % (
                              port, 'restored' if changed else 'left unchanged'))
        else:
            args = ['restore', '--port', port, path, '--json', '--quiet']
            if not module.params['force']:
                args.append('--if-different')
            if clone:
                args.append('--clone')
            if module.params['verify']:
                args.append('--verify')
            _, report = run_json(module, args, 'restore of %s onto %s' % (path, port))
            changed = report.get('changed')
            if not isinstance(changed, bool):
                # An unconditional restore always writes.
                changed = report.get('outcome', 'restored') != 'unchanged'
            differences = printer_differences(report.get('differences'), 'printer', 'file')
            result = dict(changed=changed,
                          outcome=report.get('outcome') or ('restored' if changed else 'unchanged'),
                          differences=differences, exit_code=report.get('exit_code', 0),
                          cause=None, message=report.get('message'),
                          elapsed_ms=report.get('elapsed_ms'), waited_ms=report.get('waited_ms'))
            if 'verify' in report:
                result['verify'] = report['verify']
    except KqstgsavFailure as failure:
        fail(module, failure)

    if module._diff:
        diff = settings_diff(differences, 'printer', 'file', **header)
        result['diff'] = diff
    module.exit_json(**result)


if __name__ == '__main__':
    main()
