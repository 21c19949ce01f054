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
  - A printer answers no query about its stored logo, so a file with a logo always has its
    logo written (only the logo, when the settings are held) and the task reports
    C(changed=true).
  - In check mode the printer's settings are compared with the file's and nothing is written;
    the task reports whether the restore would change the printer.
  - In diff mode the settings that change are shown as before (the printer) and after (the
    file).
version_added: "0.1.0"
author:
  - kqstgsav contributors (@kqstgsav)
options:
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
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kqstgsav.printers.kqstgsav
  - kqstgsav.printers.kqstgsav.port
attributes:
  platform:
    platforms: posix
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
  - Check mode runs C(kqstgsav diff --port) (with C(--clone) for I(clone=true)) and counts a
    setting as kqstgsav restore --if-different does, when the file sets it and the printer
    reports another value. A printer cannot show which logo it holds, so a file with a logo
    is always restored, in check mode too; back up without a logo for idempotent restores.
seealso:
  - module: kqstgsav.printers.printer_backup
  - module: kqstgsav.printers.printer_facts
  - module: kqstgsav.printers.printer_fleet
'''

EXAMPLES = r'''
- name: Give a printer the template's behaviour, keeping its identity
  kqstgsav.printers.printer_restore:
    host: 10.0.0.21
    path: /var/lib/kqstgsav/template.BAK
    clone: true

- name: Put back the backup of a printer on a USB port
  kqstgsav.printers.printer_restore:
    port: file:/dev/usb/lp0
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
  sample: [{name: memory switch 05, printer: "00101000", file: "10000001"}]
  contains:
    name:
      description: The setting's name.
      type: str
      returned: always
      sample: memory switch 05
    printer:
      description: The printer's value, as kqstgsav gives it (a text, a number, or a list of
        them for a setting of several parts).
      type: raw
      returned: always
      sample: "00101000"
    file:
      description: The file's value, as I(printer).
      type: raw
      returned: always
      sample: "10000001"
message:
  description: kqstgsav's message.
  returned: always
  type: str
  sample: restored /var/lib/kqstgsav/template.BAK onto tcp:10.0.0.21:9100
cause:
  description: On failure, one stable word for the reason (for example C(refused),
    C(timeout), C(offline), C(bad_file), C(checksum), C(other_model)); null on success and
    when unknown.
  returned: always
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
waited_ms:
  description: How much of I(elapsed_ms) went on the waits the printer needs (its restart).
  returned: when a restore ran
  type: int
  sample: 10000
verify:
  description: With I(verify=true), what the check after the restore compared, as kqstgsav
    reports it (the settings sent and those the printer does not hold).
  returned: when I(verify=true) and a restore ran
  type: dict
  sample: {checked: 42, mismatches: []}
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils import (
    kqstgsav_report as report_of,
)
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    PORT_CONSTRAINTS,
    KqstgsavFailure,
    argument_spec,
    check_tcp_port,
    fail,
    port_name,
    run_json,
    settings_diff,
    succeed,
)


ARGUMENT_SPEC = argument_spec(dict(
    path=dict(type='path', required=True),
    clone=dict(type='bool', default=False),
    verify=dict(type='bool', default=False),
    force=dict(type='bool', default=False),
))


def compare(module, port, path, clone):
    """(would restore, differences) of the printer against the file, writing
    nothing, by the rules of restore --if-different: a setting counts when
    the file sets it and the printer holds another value (a setting the
    printer does not report, an optional function it lacks, cannot be set by
    any restore); a file with a logo is always restored, since a printer
    cannot show which logo it holds."""
    args = ['diff', '--port', port, path, '--json']
    if clone:
        args.append('--clone')
    _, report = run_json(module, args, 'comparing %s with %s' % (port, path), ok_codes=(0, 1))
    differences = report_of.settable(report_of.port_differences(report))
    _, facts = run_json(module, ['info', path, '--json'], 'reading %s' % path)
    return bool(differences) or bool(report_of.file_facts(facts)['logo_kind']), differences


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True,
                           **PORT_CONSTRAINTS)
    check_tcp_port(module, module.params)
    port = port_name(module.params)
    path = os.path.abspath(module.params['path'])
    clone = module.params['clone']
    header = dict(before_header=port, after_header=path)

    try:
        if module.check_mode:
            changed, differences = compare(module, port, path, clone)
            changed = changed or module.params['force']
            result = dict(changed=changed, outcome='restored' if changed else 'unchanged',
                          differences=differences, exit_code=0,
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
            result = report_of.restore_outcome(report)
            differences = result['differences']
    except KqstgsavFailure as failure:
        fail(module, failure)

    if module._diff:
        diff = settings_diff(differences, 'printer', 'file', **header)
        result['diff'] = diff
    succeed(module, **result)


if __name__ == '__main__':
    main()
