#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: printer_facts
short_description: Model, identities and a digest of the settings of a KQ-v42 printer
description:
  - Reads one printer's model name, firmware version, serial number, printer information and
    a digest of its settings with C(kqstgsav facts). The settings are read as a backup reads
    them; nothing is written to the printer.
  - Two printers with equal digests hold the same settings; with I(clone=true) the digest
    leaves out the interface settings, so printers cloned from one template share it.
  - The facts are returned as the module's result, for C(register), and set as the host fact
    C(kqstgsav_printer_NAME), one fact per printer, so that a loop over printers keeps the
    facts of every one.
version_added: "0.1.0"
author:
  - kqstgsav contributors (@kqstgsav)
options:
  name:
    description:
      - The printer's name in the host fact C(kqstgsav_printer_NAME). Every character other
        than a letter, digit or C(_) becomes C(_).
      - Without it the name is made the same way from the port name (C(tcp_10_0_0_21_9100)).
    type: str
  clone:
    description:
      - Leave the interface settings (names and addresses) out of the digest.
    type: bool
    default: false
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.facts
  - kqstgsav.printers.kqstgsav
  - kqstgsav.printers.kqstgsav.port
attributes:
  platform:
    platforms: posix
  check_mode:
    support: full
    details: Reads only; runs the same in check mode.
  diff_mode:
    support: none
  facts:
    support: full
seealso:
  - module: kqstgsav.printers.printer_discover
'''

EXAMPLES = r'''
- name: Read the facts of each printer
  kqstgsav.printers.printer_facts:
    host: "{{ item.host }}"
    name: "{{ item.name }}"
  loop:
    - {name: front_desk, host: 10.0.0.21}
    - {name: kitchen, host: 10.0.0.22}
  register: printers

- name: Show each printer's firmware version
  ansible.builtin.debug:
    msg: "{{ item.item.name }}: {{ item.firmware }}"
  loop: "{{ printers.results }}"

- name: Use the kitchen printer's serial number from the host facts
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kqstgsav_printer_kitchen.serial }}"
'''

RETURN = r'''
port:
  description: The printer's port, as kqstgsav names it.
  returned: success
  type: str
  sample: tcp:10.0.0.21:9100
model:
  description: The model name the printer reports.
  returned: success
  type: str
  sample: KQ-v42
firmware:
  description: The firmware version.
  returned: success
  type: str
  sample: "1.00"
serial:
  description: The serial number; null when the printer gives none.
  returned: success
  type: str
  sample: KQ42-S0000000
information:
  description: The printer information text.
  returned: success
  type: str
  sample: 80mm thermal
settings_digest:
  description: A digest of the settings, as hex text.
  returned: success
  type: str
  sample: 58aadcebc0a68bc9426cd33bc4548c57650afba2ce06ebfd602e6203f324fb1a
settings_count:
  description: How many settings the digest covers.
  returned: success
  type: int
  sample: 53
fact_name:
  description: The name of the host fact that holds these facts.
  returned: success
  type: str
  sample: kqstgsav_printer_front_desk
ansible_facts:
  description: The same facts under I(fact_name).
  returned: success
  type: dict
  sample:
    kqstgsav_printer_front_desk:
      port: tcp:10.0.0.21:9100
      model: KQ-v42
      firmware: "1.00"
      serial: KQ42-S0000000
      information: 80mm thermal
      settings_digest: 58aadcebc0a68bc9426cd33bc4548c57650afba2ce06ebfd602e6203f324fb1a
      settings_count: 53
message:
  description: kqstgsav's message.
  returned: always
  type: str
  sample: read the facts of the printer on 'tcp:10.0.0.21:9100'
exit_code:
  description: kqstgsav's exit code.
  returned: always
  type: int
  sample: 0
cause:
  description: On failure, one stable word for the reason (for example C(refused),
    C(timeout), C(offline)); null on success and when unknown.
  returned: always
  type: str
  sample: refused
'''

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils import (
    kqstgsav_report as report_of,
)
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    PORT_CONSTRAINTS,
    argument_spec,
    check_tcp_port,
    port_name,
    run_or_fail,
    succeed,
)

ARGUMENT_SPEC = argument_spec(dict(
    name=dict(type='str'),
    clone=dict(type='bool', default=False),
))


def fact_name(name):
    """The host fact of a printer: kqstgsav_printer_ and the name with every
    character that cannot stand in a variable name made "_"."""
    return 'kqstgsav_printer_' + re.sub(r'[^A-Za-z0-9_]', '_', name)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True,
                           **PORT_CONSTRAINTS)
    check_tcp_port(module, module.params)
    port = port_name(module.params)
    args = ['facts', '--port', port, '--json']
    if module.params['clone']:
        args.append('--clone')
    _, report = run_or_fail(module, args, 'facts of %s' % port, port=port)
    facts = report_of.printer_facts(report)
    facts['port'] = facts['port'] or port
    fact = fact_name(module.params['name'] or port)
    exit_code, message, _ = report_of.status(report)
    succeed(module, changed=False, ansible_facts={fact: facts}, fact_name=fact,
            message=message, exit_code=exit_code, **facts)


if __name__ == '__main__':
    main()
