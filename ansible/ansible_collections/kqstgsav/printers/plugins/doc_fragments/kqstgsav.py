# -*- coding: utf-8 -*-
# Copyright: kqstgsav contributors
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """The options that the printer modules share; their argument specs are
    in module_utils/kqstgsav.py."""

    # Every module runs the kqstgsav program.
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The kqstgsav program on the managed host, a name looked up in C(PATH) or a path.
    type: str
    default: kqstgsav
'''

    # A module that works on one printer (kqstgsav.printers.kqstgsav.port).
    PORT = r'''
options:
  port:
    description:
      - The printer, as kqstgsav names ports, for example C(tcp:10.0.0.21),
        C(tcp:printer.shop.example:9100) or C(file:/dev/usb/lp0).
    type: str
    required: true
'''
