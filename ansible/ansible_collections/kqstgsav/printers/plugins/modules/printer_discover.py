#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: printer_discover
short_description: Find the printers on the managed host's network
description:
  - Runs C(kqstgsav discover) on the managed host. It connects to every address of the
    targets in parallel with a short time-out, asks those that accept for their model and
    identities, and lists each printer. An address that does not answer is left out; a
    printer of another model is listed with C(supported=false).
  - Returns the printers as data for later tasks, and can write them as a fleet inventory
    (C(name,port)) on the managed host; only writing that file counts as a change.
  - Finding no printer of our model is no failure; the task then returns the printers it did
    find (of other models), and leaves I(inventory) as it was.
version_added: "0.1.0"
author:
  - kqstgsav contributors (@kqstgsav)
options:
  targets:
    description:
      - Address ranges in CIDR form (C(10.0.0.0/24)), host names or addresses.
      - Needed unless I(local=true); with both, the printers of both are listed.
    type: list
    elements: str
    default: []
  tcp_port:
    description:
      - The TCP port to try on each address.
    type: int
    default: 9100
  timeout_ms:
    description:
      - How long to wait for each address, in milliseconds; kqstgsav's default when not given.
    type: int
  jobs:
    description:
      - How many addresses to try at once; kqstgsav's default when not given.
    type: int
  local:
    description:
      - Also list the printers attached to the managed host itself.
    type: bool
    default: false
  inventory:
    description:
      - Write the printers found as a fleet inventory CSV to this file on the managed host
        (names from the serial numbers, else from the addresses, made unique). Replaced only
        when its contents change.
    type: path
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kqstgsav.printers.kqstgsav
attributes:
  platform:
    platforms: posix
  check_mode:
    support: full
    details: Discovers as usual; does not write I(inventory).
  diff_mode:
    support: none
seealso:
  - module: kqstgsav.printers.printer_facts
'''

EXAMPLES = r'''
- name: Find the shop's printers
  kqstgsav.printers.printer_discover:
    targets:
      - 192.168.10.0/24
    timeout_ms: 300
  register: found

- name: Back up the printers of our model
  kqstgsav.printers.printer_fleet:
    action: backup
    printers: "{{ found.printers | selectattr('supported') | list }}"
    backup_dir: /var/lib/kqstgsav/backups

- name: List the printers attached to the shop's server
  kqstgsav.printers.printer_discover:
    local: true
'''

RETURN = r'''
printers:
  description: The printers found, in address order.
  returned: success
  type: list
  elements: dict
  sample:
    - name: KQ42-S0000000
      port: tcp:192.168.10.21:9100
      address: 192.168.10.21
      model: KQ-v42
      firmware: "1.00"
      serial: KQ42-S0000000
      supported: true
  contains:
    name:
      description: A name for the inventory, from the serial number, else from the address.
      type: str
      returned: always
      sample: KQ42-S0000000
    port:
      description: The port name to use with the other modules.
      type: str
      returned: always
      sample: tcp:192.168.10.21:9100
    address:
      description: The address that answered; null for a printer attached to the managed host.
      type: str
      returned: always
      sample: 192.168.10.21
    model:
      description: The model name the printer reports.
      type: str
      returned: always
      sample: KQ-v42
    firmware:
      description: The firmware version.
      type: str
      returned: always
      sample: "1.00"
    serial:
      description: The serial number; null when the printer gives none.
      type: str
      returned: always
      sample: KQ42-S0000000
    supported:
      description: The printer is a KQ-v42.
      type: bool
      returned: always
      sample: true
inventory:
  description: The inventory file, when one was asked for.
  returned: when I(inventory) is given
  type: str
  sample: /var/lib/kqstgsav/inventory.csv
message:
  description: kqstgsav's message.
  returned: always
  type: str
  sample: found 3 printers, 2 of them KQ-v42
exit_code:
  description: On failure, kqstgsav's exit code.
  returned: failure
  type: int
  sample: 6
cause:
  description: On failure, one stable word for the reason (for example C(host_not_found),
    C(usage)); null on success and when unknown.
  returned: always
  type: str
  sample: host_not_found
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils import (
    kqstgsav_report as report_of,
)
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    KqstgsavFailure,
    argument_spec,
    fail,
    failure_message,
    run_or_fail,
    succeed,
)


ARGUMENT_SPEC = argument_spec(dict(
    targets=dict(type='list', elements='str', default=[]),
    tcp_port=dict(type='int', default=9100),
    timeout_ms=dict(type='int'),
    jobs=dict(type='int'),
    local=dict(type='bool', default=False),
    inventory=dict(type='path'),
), port=False)


def same_contents(a, b):
    if not os.path.isfile(b):
        return False
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        return fa.read() == fb.read()


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    params = module.params
    if not params['targets'] and not params['local']:
        module.fail_json(msg='targets is empty: name at least one address range, host or '
                         'address, or set local=true', cause='usage')

    args = ['discover'] + params['targets'] + ['--port', str(params['tcp_port']), '--json']
    if params['timeout_ms'] is not None:
        args += ['--timeout-ms', str(params['timeout_ms'])]
    if params['jobs'] is not None:
        args += ['--jobs', str(params['jobs'])]
    if params['local']:
        args.append('--local')
    inventory = os.path.abspath(params['inventory']) if params['inventory'] else None
    written = None
    if inventory:
        written = os.path.join(module.tmpdir, 'inventory.csv')
        args += ['-o', written]

    where = ' '.join(params['targets'] + (["the managed host's devices"] if params['local'] else []))
    what = 'discovery of %s' % where
    rc, report = run_or_fail(module, args, what, ok_codes=(0, 6))
    if rc != 0 and not report_of.found_none(rc, report):
        fail(module, KqstgsavFailure(failure_message(what, report, rc, '')[0],
                                     report_of.status(report)[2], exit_code=rc))

    result = dict(changed=False, printers=report_of.discovered(report),
                  message=report_of.status(report)[1])
    if inventory:
        result['inventory'] = inventory
        # With no printer of our model found the inventory is left as it was.
        if os.path.exists(written) and not same_contents(written, inventory):
            result['changed'] = True
            if not module.check_mode:
                module.atomic_move(written, inventory)
    succeed(module, **result)


if __name__ == '__main__':
    main()
