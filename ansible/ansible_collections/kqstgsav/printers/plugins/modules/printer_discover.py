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
version_added: "0.1.0"
author:
  - kqstgsav contributors
options:
  targets:
    description:
      - Address ranges in CIDR form (C(10.0.0.0/24)), host names or addresses.
    type: list
    elements: str
    required: true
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
  - kqstgsav.printers.kqstgsav
attributes:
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
  kqstgsav.printers.printer_backup:
    port: "{{ item.port }}"
    path: "/var/lib/kqstgsav/backups/{{ item.name }}.BAK"
  loop: "{{ found.printers | selectattr('supported') }}"
'''

RETURN = r'''
printers:
  description: The printers found, in address order.
  returned: success
  type: list
  elements: dict
  contains:
    name:
      description: A name for the inventory, from the serial number, else from the address.
      type: str
    port:
      description: The port name to use with the other modules.
      type: str
      sample: tcp:192.168.10.21:9100
    address:
      description: The address that answered.
      type: str
    model:
      description: The model name the printer reports.
      type: str
    firmware:
      description: The firmware version.
      type: str
    serial:
      description: The serial number; null when the printer gives none.
      type: str
    supported:
      description: The printer is a KQ-v42.
      type: bool
inventory:
  description: The inventory file, when one was asked for.
  returned: when I(inventory) is given
  type: str
cause:
  description: On failure, one stable word for the reason (for example C(host_not_found),
    C(usage)); null when unknown.
  returned: failure
  type: str
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    argument_spec,
    run_or_fail,
    succeed,
)


ARGUMENT_SPEC = argument_spec(dict(
    targets=dict(type='list', elements='str', required=True),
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
    if not params['targets']:
        module.fail_json(msg='targets is empty: name at least one address range, host or address',
                         cause='usage')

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

    _, report = run_or_fail(module, args, 'discovery of %s' % ' '.join(params['targets']))

    result = dict(changed=False, printers=report.get('printers') or [],
                  message=report.get('message'))
    if inventory:
        result['inventory'] = inventory
        if not same_contents(written, inventory):
            result['changed'] = True
            if not module.check_mode:
                module.atomic_move(written, inventory)
    succeed(module, **result)


if __name__ == '__main__':
    main()
