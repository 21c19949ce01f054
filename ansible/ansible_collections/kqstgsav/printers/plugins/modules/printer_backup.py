#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: printer_backup
short_description: Back up a KQ-v42 printer's settings and logo into a backup file
description:
  - Backs up one printer into a C(.BAK) file on the managed host with C(kqstgsav backup).
  - The backup is written to a new file beside I(path) and compared with the file already
    there (its settings with C(kqstgsav diff), and its logo block). Only when the settings or
    the logo differ, or there is no usable file yet, is I(path) replaced, in one atomic
    rename; otherwise the new file is removed and the task reports C(changed=false). The
    backup's date alone never counts as a change.
  - In check mode the backup is made into a temporary folder and compared the same way, so
    the task reports whether the file would change; I(path) is not written.
  - In diff mode the settings that change are shown as before (the existing file) and after
    (the printer now).
version_added: "0.1.0"
author:
  - kqstgsav contributors (@kqstgsav)
options:
  path:
    description:
      - The backup file to write on the managed host. Its folder must exist.
    type: path
    required: true
  logo:
    description:
      - A logo file (C(.klg)) on the managed host to store in the backup. Without it the
        backup holds no logo.
    type: path
  settings:
    description:
      - Store the printer's settings. C(false) needs I(logo).
    type: bool
    default: true
  flags:
    description:
      - Host filter fields to set, each C(OFFSET=VALUE) as kqstgsav backup's C(--flags)
        takes them, for example C(0x2fa0=0) to leave out the interface values.
    type: list
    elements: str
    default: []
  verify:
    description:
      - Read the written backup back and check its settings against the printer.
    type: bool
    default: false
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kqstgsav.printers.kqstgsav
  - kqstgsav.printers.kqstgsav.port
  - ansible.builtin.files
attributes:
  platform:
    platforms: posix
  check_mode:
    support: full
    details: Backs up into a temporary folder, compares, and leaves I(path) as it is.
  diff_mode:
    support: full
    details: Shows the settings and logo that change, the old file before and the printer after.
seealso:
  - module: kqstgsav.printers.printer_restore
  - module: kqstgsav.printers.printer_fleet
  - module: ansible.builtin.fetch
'''

EXAMPLES = r'''
- name: Back up the front desk's printer
  kqstgsav.printers.printer_backup:
    host: 10.0.0.21
    path: /var/lib/kqstgsav/backups/front-desk.BAK
    mode: "0640"

- name: Back up a printer on a USB port with the shop's logo
  kqstgsav.printers.printer_backup:
    port: file:/dev/usb/lp0
    path: /var/lib/kqstgsav/backups/front-desk.BAK
    logo: /var/lib/kqstgsav/shop-logo.klg
'''

RETURN = r'''
path:
  description: The backup file.
  returned: always
  type: str
  sample: /var/lib/kqstgsav/backups/front-desk.BAK
settings_changed:
  description: The printer's settings differ from those of the existing file (true when
    there was no usable file).
  returned: success
  type: bool
  sample: true
logo_changed:
  description: The logo differs from that of the existing file (true when there was no
    usable file).
  returned: success
  type: bool
  sample: false
previous:
  description: What was at I(path) before, C(none), C(usable) or C(unusable) (a file that
    kqstgsav does not accept as a backup, which the new backup replaces).
  returned: success
  type: str
  sample: usable
differences:
  description: The settings that differ, C(file) the existing file's value, C(printer) the
    new backup's; null for a side that lacks the setting. Empty when there was no usable file.
  returned: success
  type: list
  elements: dict
  sample: [{name: memory switch 05, file: "00101000", printer: "10000001"}]
  contains:
    name:
      description: The setting's name.
      type: str
      returned: always
      sample: memory switch 05
    file:
      description: The existing file's value, as kqstgsav gives it (a text, a number, or a
        list of them for a setting of several parts).
      type: raw
      returned: always
      sample: "00101000"
    printer:
      description: The printer's value now, as I(file).
      type: raw
      returned: always
      sample: "10000001"
file:
  description: The facts of the new backup as C(kqstgsav info --json) gives them (model,
    identities, date, logo kind and size, settings size, checksum, commands).
  returned: success
  type: dict
  sample:
    model: KQ-v42
    firmware: "1.00"
    information: 80mm thermal
    date_iso: "2027-01-03T19:43"
    logo_kind: 0
    logo_size: 0
    has_settings: true
    settings_size: 570
    checksum_ok: true
    commands: [{name: memory switch 01, value: "01111011"}]
message:
  description: kqstgsav's message, or why nothing was written.
  returned: always
  type: str
  sample: wrote /var/lib/kqstgsav/backups/front-desk.BAK from tcp:10.0.0.21:9100
cause:
  description: On failure, one stable word for the reason (for example C(refused),
    C(timeout), C(file)); null on success and when unknown.
  returned: always
  type: str
  sample: timeout
exit_code:
  description: On failure, kqstgsav's exit code.
  returned: failure
  type: int
  sample: 6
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
    backup_diff,
    check_tcp_port,
    compare_backups,
    fail,
    port_name,
    remove,
    run_json,
    succeed,
)


ARGUMENT_SPEC = argument_spec(dict(
    path=dict(type='path', required=True),
    logo=dict(type='path'),
    settings=dict(type='bool', default=True),
    flags=dict(type='list', elements='str', default=[]),
    verify=dict(type='bool', default=False),
))


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True,
                           add_file_common_args=True, **PORT_CONSTRAINTS)
    params = module.params
    check_tcp_port(module, params)
    port = port_name(params)
    path = os.path.abspath(params['path'])
    if not params['settings'] and not params['logo']:
        module.fail_json(msg='settings=false needs a logo: the backup would be empty',
                         cause='usage', path=path)
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        module.fail_json(msg='the folder %s of %s does not exist; nothing was written'
                         % (folder, path), cause='file', path=path)
    if os.path.lexists(path) and not os.path.isfile(path):
        module.fail_json(msg='%s is not a regular file; nothing was written' % path,
                         cause='file', path=path)

    # The new backup goes beside the target, so that replacing the target is a
    # rename within one file system; in check mode into the module's own
    # temporary folder, so that nothing appears beside the target.
    if module.check_mode:
        new = os.path.join(module.tmpdir, 'new.BAK')
    else:
        new = os.path.join(folder, '.%s.%d.new' % (os.path.basename(path), os.getpid()))

    try:
        result = backup_and_compare(module, port, path, new)
    except KqstgsavFailure as failure:
        remove(new)
        fail(module, failure, path=path)
    except Exception:
        remove(new)
        raise

    if result['changed'] and not module.check_mode:
        module.atomic_move(new, path)
    else:
        remove(new)
    if os.path.exists(path):
        file_args = module.load_file_common_arguments(params, path=path)
        result['changed'] = module.set_fs_attributes_if_different(file_args, result['changed'])
    succeed(module, **result)


def backup_and_compare(module, port, path, new):
    params = module.params
    args = ['backup', '--port', port, '-o', new, '--json', '--quiet']
    if params['logo']:
        args += ['--logo', params['logo']]
    else:
        args.append('--no-logo')
    if not params['settings']:
        args.append('--no-settings')
    if params['flags']:
        args += ['--flags', ','.join(params['flags'])]
    if params['verify']:
        args.append('--verify')
    _, report = run_json(module, args, 'backup of %s' % port)
    new_facts = report_of.backup_file(report)
    comparison = compare_backups(module, path, new, new_facts)
    changed = comparison['changed']

    if not changed:
        message = '%s already holds the settings and logo of %s' % (path, port)
    elif module.check_mode:
        message = '%s would be written from %s' % (path, port)
    else:
        message = 'wrote %s from %s' % (path, port)
    result = dict(changed=changed, path=path, previous=comparison['previous'],
                  settings_changed=comparison['settings_changed'],
                  logo_changed=comparison['logo_changed'],
                  differences=comparison['differences'], file=new_facts, message=message)
    if module._diff:
        result['diff'] = backup_diff(comparison, new_facts, path, port)
    return result


if __name__ == '__main__':
    main()
