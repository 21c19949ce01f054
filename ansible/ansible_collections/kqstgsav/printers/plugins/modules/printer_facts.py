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
  - The facts are returned and also set as the host fact C(kqstgsav_printer).
version_added: "0.1.0"
author:
  - kqstgsav contributors
options:
  clone:
    description:
      - Leave the interface settings (names and addresses) out of the digest.
    type: bool
    default: false
extends_documentation_fragment:
  - kqstgsav.printers.kqstgsav
  - kqstgsav.printers.kqstgsav.port
attributes:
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
- name: Read the printer's facts
  kqstgsav.printers.printer_facts:
    port: tcp:10.0.0.21
  register: front_desk

- name: Show its firmware version
  ansible.builtin.debug:
    msg: "{{ front_desk.firmware }} ({{ ansible_facts.kqstgsav_printer.serial }})"
'''

RETURN = r'''
port:
  description: The printer's port.
  returned: success
  type: str
  sample: tcp:10.0.0.21
model:
  description: The model name the printer reports.
  returned: success
  type: str
  sample: KQ-v42
firmware:
  description: The firmware version.
  returned: success
  type: str
serial:
  description: The serial number; null when the printer gives none.
  returned: success
  type: str
information:
  description: The printer information text.
  returned: success
  type: str
settings_digest:
  description: A digest of the settings, as hex text.
  returned: success
  type: str
settings_count:
  description: How many settings the digest covers.
  returned: success
  type: int
ansible_facts:
  description: The same facts under C(kqstgsav_printer).
  returned: success
  type: dict
cause:
  description: On failure, one stable word for the reason (for example C(refused),
    C(timeout), C(offline)); null when unknown.
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kqstgsav.printers.plugins.module_utils.kqstgsav import (
    argument_spec,
    run_or_fail,
    succeed,
)

FACT_KEYS = ('port', 'model', 'firmware', 'serial', 'information', 'settings_digest',
             'settings_count')

ARGUMENT_SPEC = argument_spec(dict(
    clone=dict(type='bool', default=False),
))


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    port = module.params['port']
    args = ['facts', '--port', port, '--json']
    if module.params['clone']:
        args.append('--clone')
    _, report = run_or_fail(module, args, 'facts of %s' % port, port=port)
    facts = dict((key, report.get(key)) for key in FACT_KEYS)
    facts['port'] = facts['port'] or port
    succeed(module, changed=False, ansible_facts=dict(kqstgsav_printer=facts), **facts)


if __name__ == '__main__':
    main()
